// The RSA public-key calls that the toolkit and the input core share (declared in
// RSADataEncryption.h and RSADataSigning.h). They sit in a file of their own because the input
// core's shared library compiles this file in as well: they are not part of the toolkit
// library's exported surface.
#include <stddef.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "RSADataEncryption.h"
#include "RSADataSigning.h"
#include "ossl_ptr.h"

using cryptoext::PkeyCtxPtr;

EVP_PKEY* RSAPublicKeyFromDER(const unsigned char* pbyDER, int nDERSize) {
  if (NULL == pbyDER || nDERSize < 1) return NULL;
  const unsigned char* pbyCursor = pbyDER;
  return d2i_PublicKey(EVP_PKEY_RSA, NULL, &pbyCursor, nDERSize);
}

int RSAPublicKeyEncrypt(EVP_PKEY* pEvpKey, int nPadding, const unsigned char* pbyIn, int nInSize,
                        unsigned char* pbyOut) {
  if (NULL == pEvpKey || NULL == pbyIn || nInSize < 0 || NULL == pbyOut ||
      EVP_PKEY_RSA != EVP_PKEY_get_base_id(pEvpKey)) {
    return -1;
  }
  const int nKeyBytes = EVP_PKEY_get_size(pEvpKey);
  PkeyCtxPtr pCtx(EVP_PKEY_CTX_new_from_pkey(NULL, pEvpKey, NULL));
  size_t nOutSize = nKeyBytes > 0 ? static_cast<size_t>(nKeyBytes) : 0;
  if (NULL == pCtx || 1 != EVP_PKEY_encrypt_init(pCtx.get()) ||
      EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), nPadding) <= 0 ||
      1 != EVP_PKEY_encrypt(pCtx.get(), pbyOut, &nOutSize, pbyIn, static_cast<size_t>(nInSize))) {
    return -1;
  }
  return static_cast<int>(nOutSize);
}

int RSAVerifyDigestPKCS1(EVP_PKEY* pEvpKey, int nHashNID, const unsigned char* pbyDigest,
                         size_t nDigestSize, const unsigned char* pbySignature,
                         size_t nSignatureSize) {
  if (NULL == pEvpKey || NULL == pbyDigest || NULL == pbySignature ||
      EVP_PKEY_RSA != EVP_PKEY_get_base_id(pEvpKey)) {
    return 0;
  }
  const EVP_MD* pMd = EVP_get_digestbynid(nHashNID);
  if (NULL == pMd) {
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  // The signature's DigestInfo names the hash; the digest is compared, not recomputed.
  PkeyCtxPtr pCtx(EVP_PKEY_CTX_new_from_pkey(NULL, pEvpKey, NULL));
  return NULL != pCtx && 1 == EVP_PKEY_verify_init(pCtx.get()) &&
                 EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), RSA_PKCS1_PADDING) > 0 &&
                 EVP_PKEY_CTX_set_signature_md(pCtx.get(), pMd) > 0 &&
                 1 == EVP_PKEY_verify(pCtx.get(), pbySignature, nSignatureSize, pbyDigest,
                                      nDigestSize)
             ? 1
             : 0;
}
