// The word-level ZUC routines over the generator of zuc_core.cpp.
#include "zuc.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sm3_internal.h"
#include "zuc_internal.h"

namespace cryptoext {

namespace {

using detail::ZucState;

void Load(ZucState *st, uint32_t *const *lfsr, const uint32_t *R1, const uint32_t *R2,
          const uint32_t *X0, const uint32_t *X1, const uint32_t *X2, const uint32_t *X3) {
  // Copies sizeof st->s bytes, so the caller's array must be at least that large.
  std::memcpy(st->s, *lfsr, sizeof st->s);
  st->r1 = *R1;
  st->r2 = *R2;
  st->x0 = *X0;
  st->x1 = *X1;
  st->x2 = *X2;
  st->x3 = *X3;
}

// Writes the local state back into the caller's words; every routine calls it only after its step
// has run.
void Store(const ZucState &st, uint32_t **lfsr, uint32_t *R1, uint32_t *R2, uint32_t *X0,
           uint32_t *X1, uint32_t *X2, uint32_t *X3) {
  std::memcpy(*lfsr, st.s, sizeof st.s);
  *R1 = st.r1;
  *R2 = st.r2;
  *X0 = st.x0;
  *X1 = st.x1;
  *X2 = st.x2;
  *X3 = st.x3;
}

bool AnyNull(uint32_t **lfsr, const uint32_t *R1, const uint32_t *R2, const uint32_t *X0,
             const uint32_t *X1, const uint32_t *X2, const uint32_t *X3) {
  return lfsr == nullptr || *lfsr == nullptr || R1 == nullptr || R2 == nullptr ||
         X0 == nullptr || X1 == nullptr || X2 == nullptr || X3 == nullptr;
}

}  // namespace

uint32_t F(uint32_t X0, uint32_t X1, uint32_t X2, uint32_t *R1, uint32_t *R2) {
  if (R1 == nullptr || R2 == nullptr) return 0;
  // Zeroed because only the fields F reads (X0..X2, R1, R2) are set; the LFSR cells stay zero.
  ZucState st{};
  st.x0 = X0;
  st.x1 = X1;
  st.x2 = X2;
  st.r1 = *R1;
  st.r2 = *R2;
  const uint32_t w = detail::ZucF(&st);
  *R1 = st.r1;
  *R2 = st.r2;
  // Wipes the local copy of key-derived state before return; the other routines do the same.
  OPENSSL_cleanse(&st, sizeof st);
  return w;
}

uint32_t _ZUC_Initialize(const uint8_t key[16], const uint8_t iv[16], uint32_t **lfsr, uint32_t *R1,
                         uint32_t *R2, uint32_t *X0, uint32_t *X1, uint32_t *X2, uint32_t *X3) {
  if (key == nullptr || iv == nullptr || AnyNull(lfsr, R1, R2, X0, X1, X2, X3)) return 0;
  // No Load is needed: initialisation builds the whole state from key and iv, and Store overwrites
  // all of the caller's words.
  ZucState st;
  const uint32_t w = detail::ZucInitialize(&st, key, iv);
  Store(st, lfsr, R1, R2, X0, X1, X2, X3);
  OPENSSL_cleanse(&st, sizeof st);
  return w;
}

uint32_t _ZUC_NextKey(uint32_t **lfsr, uint32_t *R1, uint32_t *R2, uint32_t *X0, uint32_t *X1,
                      uint32_t *X2, uint32_t *X3) {
  if (AnyNull(lfsr, R1, R2, X0, X1, X2, X3)) return 0;
  ZucState st;
  Load(&st, lfsr, R1, R2, X0, X1, X2, X3);
  const uint32_t z = detail::ZucNextKey(&st);
  Store(st, lfsr, R1, R2, X0, X1, X2, X3);
  OPENSSL_cleanse(&st, sizeof st);
  return z;
}

uint32_t _ZUC_GenerateKeyStream(uint32_t **lfsr, uint32_t *R1, uint32_t *R2, uint32_t *X0,
                                uint32_t *X1, uint32_t *X2, uint32_t *X3, uint32_t **out,
                                uint32_t count) {
  // *out may be NULL only when count is 0, since nothing would be written.
  if (AnyNull(lfsr, R1, R2, X0, X1, X2, X3) || out == nullptr ||
      (*out == nullptr && count != 0)) {
    return 0;
  }
  // A zero count returns 0, the same value as a failure, and leaves the state untouched.
  if (count == 0) return 0;
  ZucState st;
  Load(&st, lfsr, R1, R2, X0, X1, X2, X3);
  detail::ZucGenerate(&st, *out, count);
  Store(st, lfsr, R1, R2, X0, X1, X2, X3);
  OPENSSL_cleanse(&st, sizeof st);
  return count;
}

uint8_t *_ZUC_ExtendtoIV(uint32_t COUNT, int BEARER, unsigned DIRECTION, uint8_t **iv) {
  if (iv == nullptr || *iv == nullptr || BEARER < 0 || BEARER > 31 || DIRECTION > 1) {
    return nullptr;
  }
  uint8_t *p = *iv;
  detail::StoreBe32(p, COUNT);
  // For example, BEARER 5 and DIRECTION 1 give (5 << 3) | (1 << 2) = 40 | 4 = 44.
  p[4] = static_cast<uint8_t>((static_cast<unsigned>(BEARER) << 3) | (DIRECTION << 2));
  p[5] = p[6] = p[7] = 0;
  // The regions p and p + 8 do not overlap, so memcpy duplicates bytes 0..7 into 8..15.
  std::memcpy(p + 8, p, 8);
  return p;
}

}  // namespace cryptoext
