// FreedMemoryWatch: while one is alive, every block the program gives back with operator
// delete is searched for the watched byte strings before it returns to the allocator, so a
// test can show that a secret is wiped from every copy before the copy is released.
//
// The search needs the replaced global operators new and delete of freed_memory_watch.cpp,
// which a test program that uses this header links in. Make the secrets the test itself
// holds outlive the watch (or keep them out of the heap): their release would be found too.
#ifndef VESK_TESTS_FREED_MEMORY_WATCH_H
#define VESK_TESTS_FREED_MEMORY_WATCH_H

#include <string>
#include <utility>
#include <vector>

namespace vesk_test {

class FreedMemoryWatch {
 public:
  using Needles = std::vector<std::pair<std::string, std::string>>;  // name, bytes

  explicit FreedMemoryWatch(Needles needles);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch &) = delete;
  FreedMemoryWatch &operator=(const FreedMemoryWatch &) = delete;

  // One line per released block that held a watched string: its name and the block's size.
  std::string Found() const;

 private:
  friend void InspectReleasedBlock(const void *block);
  void Inspect(const unsigned char *block, size_t size);

  Needles needles_;
  std::string found_;
};

// UTF16 is the text's ASCII characters as UTF-16 code units in memory order (for copies held
// as UTF-16 strings).
std::string UTF16(const std::string &ascii);

}  // namespace vesk_test

#endif  // VESK_TESTS_FREED_MEMORY_WATCH_H
