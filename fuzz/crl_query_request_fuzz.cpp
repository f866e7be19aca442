// Fuzzes the request written from a certificate's CRL distribution points: arbitrary DER for
// the extension, decoded by the library, then the name texts, the LDAP URI cut, the name
// reversal and the request. A request is at most 1023 characters, has the fixed frame, and
// its name cannot change the XML (no '<', '>' or '&').
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "revocation_query.h"

namespace {

struct Freer {
  void operator()(CRL_DIST_POINTS* p) const { CRL_DIST_POINTS_free(p); }
  void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16) || size < 1) return 0;
  // The first byte chooses the serial; the rest is the extension's DER.
  std::unique_ptr<ASN1_INTEGER, Freer> serial(ASN1_INTEGER_new());
  ASN1_INTEGER_set(serial.get(), static_cast<long>(data[0]) - 128);
  const unsigned char* der = data + 1;
  std::unique_ptr<CRL_DIST_POINTS, Freer> dps(
      d2i_CRL_DIST_POINTS(nullptr, &der, static_cast<long>(size - 1)));
  if (dps == nullptr) return 0;

  for (int i = 0; i < sk_DIST_POINT_num(dps.get()); ++i) {
    const DIST_POINT* dp = sk_DIST_POINT_value(dps.get(), i);
    if (dp->distpoint == nullptr) continue;
    char* text = nullptr;
    int length = -1;
    if (cryptoext::GetDP(dp->distpoint, &text, &length) == 1 && text != nullptr) {
      if (length < 0 || static_cast<size_t>(length) != strlen(text) ||
          length + 2 > cryptoext::kMaxDistributionPointText) {
        abort();
      }
    } else if (text != nullptr) {
      abort();
    }
    free(text);
  }

  std::string request;
  if (cryptoext::MakeCrlQueryRequest(dps.get(), serial.get(), &request) != X509_V_OK) return 0;
  static const std::string head = "<request><head><type>3001</type></head><body><crldpn>";
  static const std::string tail = "</sn></body></request>";
  if (request.size() > 1023 || request.compare(0, head.size(), head) != 0 ||
      request.compare(request.size() - tail.size(), tail.size(), tail) != 0) {
    abort();
  }
  const std::string name = request.substr(head.size(), request.find("</crldpn>") - head.size());
  if (name.empty() || name.find_first_of("<>&") != std::string::npos) abort();
  return 0;
}
