// Fuzzes the revocation service's reply reader on arbitrary bytes, read only within their
// length (an exact-size copy without NUL, so that any read past it is caught), and the
// marker search on the same bytes as text. A status is only given for a reply that holds
// "<result>1001</result>" and that status.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "revocation_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::unique_ptr<char[]> reply(new char[size ? size : 1]);
  if (size) memcpy(reply.get(), data, size);

  const cryptoext::CrlQueryStatus status =
      cryptoext::ReadCrlQueryReply(reply.get(), static_cast<int>(size));
  const std::string text(reply.get(), size);
  if (status != cryptoext::CrlQueryStatus::kFailed) {
    const char* expected = status == cryptoext::CrlQueryStatus::kGood ? "<status>0001</status>"
                                                                        : "<status>0000</status>";
    if (text.find("<result>1001</result>") == std::string::npos ||
        text.find(expected) == std::string::npos) {
      abort();
    }
  }

  // The same search on the text up to its first NUL.
  char* between = nullptr;
  const int found = cryptoext::Get_SpecifiedStrFromStrData(text.c_str(), "<status>", "</status>",
                                                           &between);
  if ((found == 0) != (between != nullptr)) abort();
  if (between != nullptr && strlen(between) > strlen(text.c_str())) abort();
  free(between);
  return 0;
}
