// The worst case of one expression check: page-written expressions that make the backtracking
// matcher work as long as its work bound lets it, each compiled and matched as a box does it for
// one counted check (SIPRegexMatcher, no fixed duration). The slowest of them is the worst case
// that the fixed duration of a counted answer (SIP_REGEX_ANSWER_MILLISECONDS, SIPHandle.h) must
// cover with room to spare, and what SIP_REGEX_WORK_LIMIT was chosen by.
//
// Each benchmark reports the time of one check and, as counters, the work units it counted
// (work) and whether it ended at the bound (bound = 1). The table holds the input-safety work's
// hostile expressions and those of the timing attack (ECMAScript only: PCRE2's own syntax is
// refused before anything runs), on texts up to the longest a check accepts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SIPRegexMatch.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"

namespace {

std::string Repeat(const std::string &s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

struct HostileCase {
  std::string name, reg, text;
};

std::vector<HostileCase> HostileCases() {
  const std::string a40(40, 'a'), longest(SIP_REGEX_MAX_TEXT_LENGTH, 'a');
  std::string accents;  // the longest text of two-byte characters
  for (size_t i = 0; i < SIP_REGEX_MAX_TEXT_LENGTH / 2; ++i) accents += "\xC3\xA9";
  std::string wideClass = "[";  // 80 code points above U+00FF, then é
  for (int i = 0; i < 80; ++i) {
    char code[8];
    snprintf(code, sizeof code, "\\u%04X", 0x100 + 2 * i);
    wideClass += code;
  }
  wideClass += "\\u00E9]";
  const std::string paths = "(?:|){20}";  // a million ways through nothing
  return {
      // Exponential backtracking.
      {"BackReferenceAlternation", "(x?)\\1(a|a)*[bc]", a40},
      {"NestedAlternation", "((a|a)|(a|a))*", a40 + "b"},
      {"NestedAlternationDeeper", "(((a|a)|(a|a))|((a|a)|(a|a)))*", std::string(26, 'a') + "!"},
      {"NestedRepeat", "(a+)+$", a40 + "!"},
      {"NestedStar", "(a*)*[bc]", a40},
      {"OptionalOrNot", "^(a|a?)+$", a40 + "!"},
      {"DeepNesting", Repeat("(", 240) + "a" + Repeat(")", 240) + "*", longest},
      {"ManyCaptures", Repeat("()", 235) + "(?:(a)|a)*[bc]", a40},
      // Many paths through nothing, each ending in work the engine does in one item.
      {"OptionalItems", "(?:|){16}(?:\\x01?){1000}[\\x01\\x02]", a40},
      {"CountedRepeatFails", paths + "(?:.{1024}b|x)", longest},
      {"CountedRepeatTooLong", paths + "(?:[^\\x01]{1024}[\\x01\\x02]|x)", longest},
      {"GreedyScan", paths + "(?:\\w*\\W)", longest},
      {"LookAheadScan", paths + "(?=.*[xy])", longest},
      {"BackReferenceCompare", "(.*)" + paths + "\\1\\1", longest},
      {"RepeatedBackReference", "(a{0,1000})" + paths + "\\1{5}[bc]", longest},
      {"WideClass", paths + wideClass + "*[xy]", accents},
      {"WideClassCounted", paths + "(?:" + wideClass + "{511}[xy]|z)", accents},
  };
}

void BM_HostileCheck(benchmark::State &state, const HostileCase &c) {
  unsigned long long work = 0;
  unsigned int result = VESK_OK;
  for (auto _ : state) {
    SIPRegexMatcher matcher;
    bool match = false;
    result = matcher.Compile(c.reg.c_str());
    if (result == VESK_OK) result = matcher.Match(c.text.c_str(), &match);
    work = matcher.Work();
    benchmark::DoNotOptimize(match);
  }
  if (work == 0) state.SkipWithError("the expression was refused before it ran");
  state.counters["work"] = static_cast<double>(work);
  state.counters["bound"] = result == SIP_ERR_REGEX ? 1 : 0;
}

const bool kRegistered = [] {
  for (const HostileCase &c : HostileCases()) {
    benchmark::RegisterBenchmark(("BM_RegexHostile/" + c.name).c_str(), BM_HostileCheck, c)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
