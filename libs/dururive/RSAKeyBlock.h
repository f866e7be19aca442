// RSAKeyBlock.h: the content key of an RSA envelope, taken out of its PKCS#1 v1.5 key block
// with implicit rejection.
//
// A reader that answers differently for a key block with bad padding, for one with good
// padding but a key of the wrong length, and for a good one, is an oracle that lets anyone who
// can submit envelopes decrypt any key block sent to the same key (Bleichenbacher). So the
// block is decrypted without padding, checked here in constant time, and whenever the check
// fails the reader goes on with a synthetic key derived from the private key and the block
// (as in RFC 8017's errata and the IETF guidance on implicit rejection for PKCS#1 v1.5):
// the same block always gives the same synthetic key, and the content decryption that follows
// fails or succeeds exactly as it would with any wrong key.
#ifndef VESK_DURURIVE_RSA_KEY_BLOCK_H
#define VESK_DURURIVE_RSA_KEY_BLOCK_H

#include <stddef.h>

#include <openssl/evp.h>

#include "VeskResultCodes.h"
#include "wiped_memory.h"

namespace dururive {

// ---- Constant-time helpers: masks are all ones (true) or all zeros (false). ----

// Hides a mask from the optimiser, so that it cannot turn the selections below into branches.
inline size_t CtBarrier(size_t nValue) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(nValue));
#endif
  return nValue;
}
inline size_t CtMsbMask(size_t nValue) {
  return CtBarrier(0 - (nValue >> (sizeof(size_t) * 8 - 1)));
}
inline size_t CtIsZeroMask(size_t nValue) { return CtMsbMask(~nValue & (nValue - 1)); }
inline size_t CtEqMask(size_t a, size_t b) { return CtIsZeroMask(a ^ b); }
// a < b for values below 2^63.
inline size_t CtLessMask(size_t a, size_t b) { return CtMsbMask(a - b); }
inline size_t CtSelect(size_t nMask, size_t a, size_t b) { return (nMask & a) | (~nMask & b); }

// Minimum count of non-zero padding octets of a PKCS#1 v1.5 encryption block.
inline constexpr size_t kPkcs1MinPaddingLength = 8;

// Pkcs1Type2KeyMask checks the nBlockSize-byte block 00 02 PS 00 M (PS at least 8 non-zero
// octets) for a message M of exactly nKeyLength bytes, which are then the block's last
// nKeyLength bytes. All ones when the block is such a block, else 0. No branch and no memory
// address depends on the block's bytes; the sizes are public.
inline size_t Pkcs1Type2KeyMask(const unsigned char* pbyBlock, size_t nBlockSize,
                                size_t nKeyLength) {
  if (nBlockSize < 2 + kPkcs1MinPaddingLength + 1 + nKeyLength) return 0;
  size_t nGood = CtIsZeroMask(pbyBlock[0]) & CtEqMask(pbyBlock[1], 2);
  size_t nFoundZero = 0;
  size_t nZeroIndex = 0;
  for (size_t i = 2; i < nBlockSize; ++i) {
    const size_t nIsZero = CtIsZeroMask(pbyBlock[i]);
    nZeroIndex = CtSelect(~nFoundZero & nIsZero, i, nZeroIndex);
    nFoundZero |= nIsZero;
  }
  nGood &= nFoundZero;
  nGood &= ~CtLessMask(nZeroIndex, 2 + kPkcs1MinPaddingLength);
  nGood &= CtEqMask(nBlockSize - 1 - nZeroIndex, nKeyLength);
  return nGood;
}

// CtSelectBytes writes n bytes to pbyOut: those of pbyIfTrue when nMask is all ones, otherwise
// those of pbyIfFalse.
inline void CtSelectBytes(size_t nMask, const unsigned char* pbyIfTrue,
                          const unsigned char* pbyIfFalse, unsigned char* pbyOut, size_t n) {
  const unsigned char byMask = static_cast<unsigned char>(nMask);
  for (size_t i = 0; i < n; ++i) {
    pbyOut[i] = static_cast<unsigned char>((byMask & pbyIfTrue[i]) | (~byMask & pbyIfFalse[i]));
  }
}

// RSADecryptKeyBlock hands out in *pKey the nKeyLength-byte content key of an RSA envelope's
// key block (nBlockSize bytes, at most the modulus size) decrypted with pEvpPriKey: the key
// the block carries when it is a PKCS#1 v1.5 block holding exactly nKeyLength bytes, otherwise
// a synthetic key of that length derived from the private key and the block. Returns VESK_OK
// in both cases. Only what anyone can tell without the private key fails: NULL arguments,
// a key length of 0 or too long for the modulus, a block longer than the modulus
// (VESK_ERR_INVALID_ARG), a key that is not RSA, is shorter than 1024 bits or has no private
// exponent, or a block whose number is not below the modulus (VESK_ERR_DECRYPT_FAILED); and lack
// of memory (VESK_ERR_FAILED).
VESK_RESULT RSADecryptKeyBlock(EVP_PKEY* pEvpPriKey, const unsigned char* pbyBlock,
                               int nBlockSize, size_t nKeyLength,
                               cryptoext::WipedBuffer<>* pKey);

}  // namespace dururive

#endif  // VESK_DURURIVE_RSA_KEY_BLOCK_H
