// Fuzzes the expression check with page-written expressions: the input up to its first NUL is
// the expression, the rest the text (40 times "a" when there is no NUL). Every check must end,
// within the work bound, with an answer or SIP_ERR_REGEX, and give the same result again; an
// expression the grammar scanner refuses must never reach the matcher.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "SIPCryptoUtility.h"
#include "SIPRegexGrammar.h"
#include "SIPRegexMatch.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(begin, 0, size));
  std::string reg(begin, nul != nullptr ? nul : begin + size);
  std::string text = nul != nullptr ? std::string(nul + 1, begin + size) : std::string(40, 'a');

  bool match = false;
  const unsigned int result = CheckRegexMatch(&reg[0], &text[0], &match);
  if (result != VESK_OK && result != SIP_ERR_REGEX) abort();
  bool again = !match;
  if (CheckRegexMatch(&reg[0], &text[0], &again) != result) abort();
  if (result == VESK_OK && again != match) abort();

  SIPRegexTranslation translation;
  if (!translation.Scan(reg.c_str(), reg.size()) && result != SIP_ERR_REGEX) abort();
  SIPRegexMatcher matcher;
  if (matcher.Compile(reg.c_str()) == VESK_OK) {
    // The bound stops the match within one item of the limit.
    if (matcher.Match(text.c_str(), &match) != result) abort();
    if (matcher.Work() > SIP_REGEX_WORK_LIMIT + 8 + 4ULL * SIP_REGEX_MAX_TEXT_LENGTH) abort();
  }
  return 0;
}
