// The wipe-on-free owners: whichever way a WipedBuffer was filled, and wherever it was moved,
// what it held is wiped before the memory goes back; release() hands the memory over instead.
#include "wiped_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "freed_memory_watch.h"

namespace cryptoext {
namespace {

const char kSecret[] = "a secret of 28 bytes, 7d2Fq";
constexpr size_t kSecretSize = sizeof kSecret - 1;

// An operation that hands over a new array and its count, as the toolkit's do. Not inlined:
// the compiler may drop an allocation whose whole life it sees, and the secret with it.
__attribute__((noinline)) int HandOver(unsigned char **data, int *size) {
  *data = new unsigned char[kSecretSize];
  std::memcpy(*data, kSecret, kSecretSize);
  *size = static_cast<int>(kSecretSize);
  return 0;
}

__attribute__((noinline)) char *NewText() {
  char *text = new char[sizeof kSecret];
  std::memcpy(text, kSecret, sizeof kSecret);
  return text;
}

TEST(WipedBuffer, WipesWhatItHeldHoweverItWasFilled) {
  struct Case {
    const char *name;
    std::function<void()> run;  // fills a buffer and lets it go
  };
  const Case cases[] = {
      {"zero-filled, then written",
       [] {
         WipedBuffer buffer(kSecretSize);
         std::memcpy(buffer.get(), kSecret, kSecretSize);
       }},
      {"a copy", [] { WipedBuffer<char> text(kSecret, sizeof kSecret); }},
      {"taken over with its count",
       [] {
         WipedBuffer<unsigned int> words;
         unsigned int *data = new unsigned int[8];
         std::memcpy(data, kSecret, kSecretSize);
         words.reset(data, 8);
       }},
      {"handed over with its count",
       [] {
         WipedBuffer buffer;
         HandOver(buffer.out(), buffer.size_out());
       }},
      {"handed over as a text",
       [] {
         WipedBuffer<char> text;
         *text.text_out() = NewText();
       }},
      {"refilled: the first contents go at once",
       [] {
         WipedBuffer buffer;
         HandOver(buffer.out(), buffer.size_out());
         HandOver(buffer.out(), buffer.size_out());
       }},
      {"handed over, then moved into another",
       [] {
         WipedBuffer first;
         HandOver(first.out(), first.size_out());
         WipedBuffer second(std::move(first));
       }},
      {"assigned over a filled one",
       [] {
         WipedBuffer<char> first(kSecret, sizeof kSecret);
         WipedBuffer<char> second;
         *second.text_out() = NewText();
         second = std::move(first);
       }},
  };
  const vesk_test::FreedMemoryWatch::Needles needles = {{"the secret", kSecret}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vesk_test::FreedMemoryWatch watch(needles);
    c.run();
    EXPECT_EQ(watch.Found(), "");
  }

  // The watch itself finds a copy released unwiped.
  vesk_test::FreedMemoryWatch watch(needles);
  delete[] NewText();
  EXPECT_NE(watch.Found(), "");
}

TEST(WipedBuffer, SizesAndHandingOver) {
  WipedBuffer empty(0);
  ASSERT_NE(empty, nullptr);  // even an empty result is a valid buffer
  EXPECT_EQ(empty.size(), 0u);

  WipedBuffer handed;
  HandOver(handed.out(), handed.size_out());
  EXPECT_EQ(handed.size(), kSecretSize);
  unsigned char *data = handed.release();
  EXPECT_EQ(handed, nullptr);
  EXPECT_EQ(handed.size(), 0u);
  EXPECT_EQ(std::memcmp(data, kSecret, kSecretSize), 0);  // handed over as it was
  delete[] data;

  WipedBuffer<char> text;
  *text.text_out() = NewText();
  EXPECT_EQ(text.size(), kSecretSize);
  WipedBuffer<char> moved(std::move(text));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(moved.size(), kSecretSize);
  EXPECT_STREQ(moved.get(), kSecret);

  WipedBuffer odd;
  *odd.out() = new unsigned char[1];
  *odd.size_out() = -1;  // an operation that wrote a negative count holds no bytes
  EXPECT_EQ(odd.size(), 0u);
}

}  // namespace
}  // namespace cryptoext
