// Fuzzes the expression check with page-written expressions: the input up to its first NUL is
// the expression, the rest the text (40 times "a" when there is no NUL). Every check must end,
// within the work bound, with an answer or SIP_ERR_REGEX, and give the same result again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "SIPCryptoUtility.h"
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
  return 0;
}
