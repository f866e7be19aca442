// Fuzzes the PKCS#7 reader with the SM content types and the operations run on what it reads.
// The reader never moves past the input; what it accepts is written again, and when those bytes
// read back they are written to the same bytes. (The library's AlgorithmIdentifier keeps odd
// parameters, such as a constructed element of tag 0, as read and writes them as an
// end-of-contents that no reader takes: so reading back is not required, as with the library's
// own PKCS7 item.) The signer look-ups, the detached test, the content reader and the
// verification (without the chain) run on the message, and afterwards it is still written to
// the same bytes: the operations leave the SM types as they found them.
// The same bytes also go to the PKCS#12 reader that takes an SM data authenticated safe; its
// safes are read with the SM item and every data or SM data safe is unpacked.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <memory>
#include <vector>

#include "sm_pkcs12.h"
#include "sm_pkcs7.h"

namespace {

using cryptoext::SmPkcs7Ptr;

std::vector<unsigned char> Encode(const PKCS7 *p7) {
  unsigned char *der = nullptr;
  const int len = cryptoext::i2d_SM_PKCS7(p7, &der);
  if (len <= 0) abort();
  std::vector<unsigned char> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

void RunOperations(PKCS7 *p7) {
  cryptoext::Pkcs7Ctrl(p7, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr);
  STACK_OF(PKCS7_SIGNER_INFO) *infos = cryptoext::Pkcs7GetSignerInfo(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos) && i < 4; ++i) {
    cryptoext::Pkcs7CertFromSignerInfo(p7, sk_PKCS7_SIGNER_INFO_value(infos, i));
  }
  sk_X509_free(cryptoext::Pkcs7Get0Signers(p7, nullptr, 0));

  if (BIO *bio = cryptoext::Pkcs7DataInit(p7, nullptr)) {
    char buf[256];
    while (BIO_read(bio, buf, sizeof buf) > 0) {
    }
    BIO_free_all(bio);
  }

  static const char kDetachedContent[] = "detached content";
  cryptoext::BioPtr indata(BIO_new_mem_buf(kDetachedContent, sizeof kDetachedContent - 1));
  cryptoext::BioPtr out(BIO_new(BIO_s_mem()));
  const bool detached = cryptoext::Pkcs7Ctrl(p7, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr) == 1;
  cryptoext::Pkcs7Verify(p7, nullptr, nullptr, detached ? indata.get() : nullptr, out.get(),
                         PKCS7_NOVERIFY | PKCS7_BINARY);
}

void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) *bags) {
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

void RunPkcs12(const unsigned char *input, size_t size) {
  const unsigned char *p = input;
  cryptoext::OsslPtr<PKCS12, PKCS12_free> p12(
      cryptoext::D2iPkcs12(nullptr, &p, static_cast<long>(size)));
  if (!p12) {
    if (p != input) abort();
    return;
  }
  if (p <= input || p > input + size) abort();
  cryptoext::SmPkcs7StackPtr safes(cryptoext::Pkcs12UnpackAuthsafes(p12.get()));
  for (int i = 0; i < sk_PKCS7_num(safes.get()) && i < 8; ++i) {
    FreeSafeBags(cryptoext::Pkcs12UnpackP7data(sk_PKCS7_value(safes.get(), i)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> input(new unsigned char[size]);
  memcpy(input.get(), data, size);

  RunPkcs12(input.get(), size);
  ERR_clear_error();

  const unsigned char *p = input.get();
  SmPkcs7Ptr p7(cryptoext::d2i_SM_PKCS7(nullptr, &p, static_cast<long>(size)));
  if (!p7) {
    if (p != input.get()) abort();
    ERR_clear_error();
    return 0;
  }
  if (p <= input.get() || p > input.get() + size) abort();

  const std::vector<unsigned char> der = Encode(p7.get());
  const unsigned char *q = der.data();
  SmPkcs7Ptr again(cryptoext::d2i_SM_PKCS7(nullptr, &q, static_cast<long>(der.size())));
  if (again && (q != der.data() + der.size() || Encode(again.get()) != der)) abort();

  RunOperations(p7.get());
  if (Encode(p7.get()) != der) abort();
  ERR_clear_error();
  return 0;
}
