// The replaced global operators new and delete behind FreedMemoryWatch.
#include "freed_memory_watch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace vesk_test {

void InspectReleasedBlock(const void *block);

namespace {

std::atomic<FreedMemoryWatch *> g_watch{nullptr};
std::mutex g_mutex;
// Set while a block is searched, so that what the search itself releases is not searched.
thread_local bool t_inspecting = false;

void *Allocate(size_t size) {
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void *block) {
  if (block == nullptr) return;
  InspectReleasedBlock(block);
  std::free(block);
}

}  // namespace

void InspectReleasedBlock(const void *block) {
  if (t_inspecting || g_watch.load() == nullptr) return;
  t_inspecting = true;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FreedMemoryWatch *watch = g_watch.load())
      watch->Inspect(static_cast<const unsigned char *>(block),
                     malloc_usable_size(const_cast<void *>(block)));
  }
  t_inspecting = false;
}

FreedMemoryWatch::FreedMemoryWatch(Needles needles) : needles_(std::move(needles)) {
  found_.reserve(4096);  // so that recording a find rarely allocates
  g_watch.store(this);
}

FreedMemoryWatch::~FreedMemoryWatch() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_watch.store(nullptr);
}

std::string FreedMemoryWatch::Found() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return found_;
}

void FreedMemoryWatch::Inspect(const unsigned char *block, size_t size) {
  for (const auto &[name, bytes] : needles_) {
    const unsigned char *needle = reinterpret_cast<const unsigned char *>(bytes.data());
    if (std::search(block, block + size, needle, needle + bytes.size()) != block + size)
      found_ += name + " in a released block of " + std::to_string(size) + " bytes\n";
  }
}

std::string UTF16(const std::string &ascii) {
  std::string units;
  for (char c : ascii) {
    units.push_back(c);
    units.push_back('\0');
  }
  return units;
}

}  // namespace vesk_test

void *operator new(size_t size) { return vesk_test::Allocate(size); }
void *operator new[](size_t size) { return vesk_test::Allocate(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void *block) noexcept { vesk_test::Release(block); }
void operator delete[](void *block) noexcept { vesk_test::Release(block); }
void operator delete(void *block, size_t) noexcept { vesk_test::Release(block); }
void operator delete[](void *block, size_t) noexcept { vesk_test::Release(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { vesk_test::Release(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept {
  vesk_test::Release(block);
}
