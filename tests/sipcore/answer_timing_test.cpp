// The time of a counted expression check tells nothing about the value.
//
// A page times its synchronous checks. Each expression below never matches (every answer is
// false), but does 2^k page-chosen steps, with k chosen by the range the value's first
// character falls in: 4 ranges, 2 bits per check if the time showed the work. The checks run on
// fresh boxes with values in different ranges, against a control whose value stays the same;
// a decoder that knows every other sample's range (leave-one-out, nearest median) must do no
// better than chance on either. Chance is 25%; the test fails at 60%, which such a decoder
// reaches by chance less than once in 20,000 runs of this size (simulated with noise as heavy
// as a loaded machine's), while the match alone, timed without a box, decodes at about 90%.
// Timing enters no other pass/fail condition: the work each expression does, which the decoder
// would read without the fixed duration, is checked by its count, and the durations only from
// below.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "SIPHandle.h"
#include "SIPInterface.h"
#include "SIPRegexMatch.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRanges = 4;
// The first characters of the values, one per range: up to "@", "A" to "Z", "[" to "`", "a"
// up.
const char *const kRangeClasses[kRanges] = {"[\\x00-\\x40]", "[\\x41-\\x5a]", "[\\x5b-\\x60]",
                                            "[\\x61-\\x7f]"};
const char *const kValues[kRanges] = {"7bcdefghijkl", "Kbcdefghijkl", "_bcdefghijkl",
                                      "qbcdefghijkl"};

// One attack expression: per range, a look-ahead on the first character and a piece repeated
// (or nested) k times whose ways through the value number 2^k; then a class that matches
// nothing, so that every way is tried and the answer is false.
std::string Attack(const std::string &piece, const int (&k)[kRanges]) {
  std::string reg = "^(?:";
  for (int r = 0; r < kRanges; ++r) {
    if (r > 0) reg += "|";
    reg += "(?=" + std::string(kRangeClasses[r]) + ")(?:" + piece + "){" + std::to_string(k[r]) +
           "}";
  }
  return reg + ")[^\\s\\S]";
}

const std::vector<std::string> &Attacks() {
  static const std::vector<std::string> attacks = {
      Attack("|", {3, 7, 10, 13}),   // ways through nothing
      Attack(".?", {2, 5, 8, 11}),   // nested optional characters over the value
  };
  return attacks;
}

struct Sample {
  int range;   // the range the decoder must tell
  int attack;  // which expression
  double ms;   // the check's duration
};

// The share of samples whose range a leave-one-out nearest-median decoder tells right, per
// expression.
double DecodedShare(const std::vector<Sample> &samples) {
  int right = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    double best = 0;
    int guess = -1;
    for (int r = 0; r < kRanges; ++r) {
      std::vector<double> others;
      for (size_t j = 0; j < samples.size(); ++j) {
        if (j != i && samples[j].range == r && samples[j].attack == samples[i].attack)
          others.push_back(samples[j].ms);
      }
      std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
      const double distance = std::abs(others[others.size() / 2] - samples[i].ms);
      if (guess < 0 || distance < best) {
        best = distance;
        guess = r;
      }
    }
    if (guess == samples[i].range) ++right;
  }
  return static_cast<double>(right) / static_cast<double>(samples.size());
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void Report(const char *name, const std::vector<Sample> &samples) {
  std::printf("%-26s", name);
  for (int r = 0; r < kRanges; ++r) {
    std::vector<double> ms;
    for (const Sample &s : samples)
      if (s.range == r) ms.push_back(s.ms);
    std::printf("  range %d: %8.3f ms", r, Median(ms));
  }
  std::printf("  decoded: %3.0f%%\n", 100 * DecodedShare(samples));
}

// One counted check on a fresh box holding the value: its duration as the page sees it.
double TimedCheck(const char *pszValue, const std::string &reg) {
  void *handle = nullptr;
  EXPECT_EQ(InitializeSIPHandle(&handle), VESK_OK);
  std::string value = pszValue, copy = reg;
  EXPECT_EQ(InsertCharacter(handle, reinterpret_cast<unsigned char *>(&value[0]),
                            static_cast<int>(value.size())),
            VESK_OK);
  bool match = true;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(CheckCharactersMatchReg(handle, &copy[0], &match), VESK_OK);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_FALSE(match);
  EXPECT_EQ(UninitializeSIPHadle(handle), VESK_OK);
  return ms;
}

TEST(AnswerTimingTest, DurationTellsNotTheFirstCharactersRange) {
  // Without the fixed duration the work would tell the range: it grows 2^k with the range.
  for (const std::string &reg : Attacks()) {
    SCOPED_TRACE(reg);
    unsigned long long work[kRanges] = {};
    for (int r = 0; r < kRanges; ++r) {
      SIPRegexMatcher matcher;
      ASSERT_EQ(matcher.Compile(reg.c_str()), VESK_OK);
      bool match = true;
      ASSERT_EQ(matcher.Match(kValues[r], &match), VESK_OK);  // within the work bound
      EXPECT_FALSE(match);
      work[r] = matcher.Work();
    }
    for (int r = 1; r < kRanges; ++r) EXPECT_GE(work[r], 4 * work[r - 1]);
    EXPECT_GE(work[kRanges - 1], 100 * work[0]);
  }

  // Interleaved, in an order that turns from trial to trial (each range in each place, for
  // each expression), so that a slow spell of the machine falls on every range alike.
  const int kTrials = 16;
  std::vector<Sample> attack, control, unpadded;
  for (int t = 0; t < kTrials; ++t) {
    const int a = (t / kRanges) % static_cast<int>(Attacks().size());
    const std::string &reg = Attacks()[a];
    for (int i = 0; i < kRanges; ++i) {
      const int r = (i + t) % kRanges;
      attack.push_back({r, a, TimedCheck(kValues[r], reg)});
      control.push_back({r, a, TimedCheck(kValues[kRanges - 1], reg)});
      // The same work without a box: what the page would time if answers left at once.
      SIPRegexMatcher matcher;
      bool match = true;
      const Clock::time_point start = Clock::now();
      EXPECT_EQ(matcher.Compile(reg.c_str()), VESK_OK);
      EXPECT_EQ(matcher.Match(kValues[r], &match), VESK_OK);
      unpadded.push_back(
          {r, a, std::chrono::duration<double, std::milli>(Clock::now() - start).count()});
    }
  }
  for (const Sample &s : attack) EXPECT_GE(s.ms, SIP_REGEX_ANSWER_MILLISECONDS);
  for (const Sample &s : control) EXPECT_GE(s.ms, SIP_REGEX_ANSWER_MILLISECONDS);
  Report("counted checks", attack);
  Report("control (one value)", control);
  Report("the match alone (no box)", unpadded);
  EXPECT_LT(DecodedShare(attack), 0.6);
  EXPECT_LT(DecodedShare(control), 0.6);
}

}  // namespace
