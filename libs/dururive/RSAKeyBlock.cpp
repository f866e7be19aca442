// RSAKeyBlock.cpp: the content key of an RSA envelope's key block, with implicit rejection.
#include "RSAKeyBlock.h"

#include <limits.h>
#include <string.h>

#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "TraceStep.h"
#include "ossl_ptr.h"

namespace dururive {

namespace {

using cryptoext::PkeyCtxPtr;
using cryptoext::WipedBuffer;

constexpr size_t kHashSize = SHA256_DIGEST_LENGTH;
constexpr unsigned char kMessageLabel[] = {'m', 'e', 's', 's', 'a', 'g', 'e'};

[[nodiscard]] bool HmacSha256(const unsigned char* pbyKey, size_t nKeySize,
                              const unsigned char* pbyData, size_t nDataSize,
                              unsigned char byOut[kHashSize]) {
  unsigned int nOutSize = 0;
  return nKeySize <= INT_MAX &&
         NULL != HMAC(EVP_sha256(), pbyKey, static_cast<int>(nKeySize), pbyData, nDataSize, byOut,
                      &nOutSize) &&
         kHashSize == nOutSize;
}

// The key derivation key of a block: HMAC-SHA256 keyed with SHA-256 of the private exponent
// (as many octets as the modulus) over the block (as many octets as the modulus).
[[nodiscard]] bool KeyDerivationKey(EVP_PKEY* pEvpPriKey, const unsigned char* pbyBlock,
                                    size_t nModulusSize, unsigned char byKdk[kHashSize]) {
  BIGNUM* pD = NULL;
  if (1 != EVP_PKEY_get_bn_param(pEvpPriKey, OSSL_PKEY_PARAM_RSA_D, &pD)) return false;
  WipedBuffer exponent(nModulusSize);
  const bool bEncoded =
      NULL != exponent.get() &&
      BN_bn2binpad(pD, exponent.get(), static_cast<int>(nModulusSize)) ==
          static_cast<int>(nModulusSize);
  BN_clear_free(pD);
  if (!bEncoded) return false;

  unsigned char byExponentHash[kHashSize];
  cryptoext::ScopedCleanse wipeHash(byExponentHash, sizeof(byExponentHash));
  if (NULL == SHA256(exponent.get(), nModulusSize, byExponentHash)) return false;
  return HmacSha256(byExponentHash, sizeof(byExponentHash), pbyBlock, nModulusSize, byKdk);
}

// The last nKeyLength octets of the nModulusSize-octet synthetic message: the pseudo-random
// function's output for the label "message", whose block i is
// HMAC-SHA256(KDK, I2OSP(i, 2) || label || I2OSP(bit length, 2)).
[[nodiscard]] bool SyntheticKey(const unsigned char byKdk[kHashSize], size_t nModulusSize,
                                size_t nKeyLength, unsigned char* pbyOut) {
  WipedBuffer message(nModulusSize);
  if (NULL == message.get()) return false;
  const size_t nBits = nModulusSize * 8;
  unsigned char byInput[2 + sizeof(kMessageLabel) + 2];
  memcpy(byInput + 2, kMessageLabel, sizeof(kMessageLabel));
  byInput[2 + sizeof(kMessageLabel)] = static_cast<unsigned char>(nBits >> 8);
  byInput[3 + sizeof(kMessageLabel)] = static_cast<unsigned char>(nBits);
  unsigned char byBlock[kHashSize];
  cryptoext::ScopedCleanse wipeBlock(byBlock, sizeof(byBlock));
  for (size_t nOffset = 0, i = 0; nOffset < nModulusSize; nOffset += kHashSize, ++i) {
    byInput[0] = static_cast<unsigned char>(i >> 8);
    byInput[1] = static_cast<unsigned char>(i);
    if (!HmacSha256(byKdk, kHashSize, byInput, sizeof(byInput), byBlock)) return false;
    const size_t nPart = nModulusSize - nOffset < kHashSize ? nModulusSize - nOffset : kHashSize;
    memcpy(message.get() + nOffset, byBlock, nPart);
  }
  memcpy(pbyOut, message.get() + nModulusSize - nKeyLength, nKeyLength);
  return true;
}

}  // namespace

VESK_RESULT RSADecryptKeyBlock(EVP_PKEY* pEvpPriKey, const unsigned char* pbyBlock,
                               int nBlockSize, size_t nKeyLength, WipedBuffer<>* pKey) {
  VESK_CHECK_STEP(NULL == pEvpPriKey || NULL == pbyBlock || NULL == pKey || nBlockSize < 1 ||
                      0 == nKeyLength,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  if (EVP_PKEY_RSA != EVP_PKEY_get_base_id(pEvpPriKey)) {
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return VESK_STEP_FAILED_SSL("EVP_PKEY_get1_RSA", VESK_ERR_DECRYPT_FAILED, "NULL == pRSAKey");
  }
  const int nKeyBytes = EVP_PKEY_get_size(pEvpPriKey);
  // As for every RSA key of the toolkit: nothing below 1024 bits.
  VESK_CHECK_STEP_SSL(nKeyBytes < 128, "RSA_size", VESK_ERR_DECRYPT_FAILED);
  const size_t nModulusSize = static_cast<size_t>(nKeyBytes);
  VESK_CHECK_STEP(nBlockSize > nKeyBytes, "Check cipher data size", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(nModulusSize < 2 + kPkcs1MinPaddingLength + 1 + nKeyLength,
                  "Check key length", VESK_ERR_INVALID_ARG);

  // The block as a number of the modulus' size: a shorter block has leading zero octets.
  WipedBuffer block(nModulusSize);
  WipedBuffer decoded(nModulusSize);
  WipedBuffer synthetic(nKeyLength);
  WipedBuffer key(nKeyLength);
  VESK_CHECK_STEP(NULL == block.get() || NULL == decoded.get() || NULL == synthetic.get() ||
                      NULL == key.get(),
                  "New memory", VESK_ERR_FAILED);
  memcpy(block.get() + nModulusSize - static_cast<size_t>(nBlockSize), pbyBlock,
         static_cast<size_t>(nBlockSize));

  // The raw RSA decryption: no padding check by the library, whose answer would tell a bad
  // block from a good one.
  PkeyCtxPtr pCtx(EVP_PKEY_CTX_new_from_pkey(NULL, pEvpPriKey, NULL));
  size_t nDecodedSize = nModulusSize;
  const bool bDecrypted =
      NULL != pCtx && 1 == EVP_PKEY_decrypt_init(pCtx.get()) &&
      EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), RSA_NO_PADDING) > 0 &&
      1 == EVP_PKEY_decrypt(pCtx.get(), decoded.get(), &nDecodedSize, block.get(), nModulusSize) &&
      nDecodedSize == nModulusSize;
  VESK_CHECK_STEP_SSL(!bDecrypted, "RSA_private_decrypt", VESK_ERR_DECRYPT_FAILED);

  // Both keys are always made, and one is chosen without a branch.
  unsigned char byKdk[kHashSize];
  cryptoext::ScopedCleanse wipeKdk(byKdk, sizeof(byKdk));
  const bool bDerived = KeyDerivationKey(pEvpPriKey, block.get(), nModulusSize, byKdk) &&
                        SyntheticKey(byKdk, nModulusSize, nKeyLength, synthetic.get());
  VESK_CHECK_STEP_SSL(!bDerived, "Derive synthetic key", VESK_ERR_DECRYPT_FAILED);

  const size_t nGood = Pkcs1Type2KeyMask(decoded.get(), nModulusSize, nKeyLength);
  CtSelectBytes(nGood, decoded.get() + nModulusSize - nKeyLength, synthetic.get(), key.get(),
                nKeyLength);
  *pKey = std::move(key);
  return VESK_OK;
}

}  // namespace dururive
