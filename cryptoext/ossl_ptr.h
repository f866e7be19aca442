// Owners of libcrypto objects: std::unique_ptr with the library's own free function, so that
// every path out of a function releases what it allocated. The "Secret" owners use the
// clearing free functions, for numbers and points that hold keys or intermediate secrets.
//
//   cryptoext::BnPtr n(BN_new());
//   cryptoext::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
#ifndef VESK_CRYPTOEXT_OSSL_PTR_H
#define VESK_CRYPTOEXT_OSSL_PTR_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace cryptoext {

// FreeWith<F> deletes through the library function F.
template <auto FreeFn>
struct FreeWith {
  template <class T>
  void operator()(T *p) const {
    FreeFn(p);
  }
};

template <class T, auto FreeFn>
using OsslPtr = std::unique_ptr<T, FreeWith<FreeFn>>;

using BnPtr = OsslPtr<BIGNUM, BN_free>;
using SecretBnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using EcGroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
using SecretEcPointPtr = OsslPtr<EC_POINT, EC_POINT_clear_free>;
using EcdsaSigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using CipherPtr = OsslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdPtr = OsslPtr<EVP_MD, EVP_MD_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using RsaPtr = OsslPtr<RSA, RSA_free>;
using EcKeyPtr = OsslPtr<EC_KEY, EC_KEY_free>;
using Asn1OctetStringPtr = OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509CrlPtr = OsslPtr<X509_CRL, X509_CRL_free>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
// Pkcs7Ptr owns messages read or made by the library's own PKCS7 item. Messages read by the SM
// item or built with SM content types are owned by SmPkcs7Ptr (sm_pkcs7.h).
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;

// FreeX509Stack frees a stack of certificates together with every certificate on it.
inline void FreeX509Stack(STACK_OF(X509) *certs) { sk_X509_pop_free(certs, X509_free); }
using X509StackPtr = OsslPtr<STACK_OF(X509), FreeX509Stack>;

// BnFromHex gives the number written in hexadecimal text, or an empty owner when the text does
// not parse.
inline BnPtr BnFromHex(const char *hex) {
  BIGNUM *bn = nullptr;
  if (BN_hex2bn(&bn, hex) == 0) return BnPtr();
  return BnPtr(bn);
}

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_OSSL_PTR_H
