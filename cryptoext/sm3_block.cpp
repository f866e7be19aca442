// SM3 block-level interface and the standard's building blocks. The interface runs on the
// same compression code as the streaming context; the building blocks (T, FF, GG, P0, P1,
// ExtendMessage, CF) are the standard's definitions written out plainly.
#include "sm3_block.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "sm3_internal.h"

namespace cryptoext {
namespace {

// Writes the final block(s) for |buffered| bytes and a |total_bytes| message into |out|
// (128 bytes of room); returns the padded length, 64 or 128.
uint32_t WritePadding(const uint8_t *buf, uint32_t buffered, uint64_t total_bytes,
                      uint8_t out[128]) {
  // Picks the padded length: the 0x80 byte and the 8-byte length need 9 bytes after the data. For
  // example, 55 buffered bytes put 0x80 at 55 and the length at 56..63, which is 64 bytes. 56
  // bytes leave no room for the length, and 64 bytes put 0x80 at 64, so both take 128.
  const uint32_t padded_len = buffered < 56 ? 64 : 128;
  std::memset(out, 0, padded_len);
  if (buffered != 0) std::memcpy(out, buf, buffered);
  out[buffered] = 0x80;
  // The bit count is taken modulo 2^64, so it only holds for messages below 2^61 bytes.
  const uint64_t bit_length = total_bytes * 8u;
  detail::StoreBe32(out + padded_len - 8, static_cast<uint32_t>(bit_length >> 32));
  detail::StoreBe32(out + padded_len - 4, static_cast<uint32_t>(bit_length));
  return padded_len;
}

}  // namespace

int _SM3_DigestInit(SM3_BLOCK_STATE *st) {
  if (st == nullptr) return 0;
  // Zeroing also clears buffered and processed, so a fresh state starts with an empty buffer and a
  // zero count.
  std::memset(st, 0, sizeof *st);
  std::memcpy(st->V, detail::kSm3Iv, sizeof st->V);
  return 1;
}

int _SM3_DigestUpdate(SM3_BLOCK_STATE *st, const uint8_t *data, size_t *len) {
  // A buffered count above 64 cannot come from these functions, so such a state is refused before
  // its buffer is indexed.
  if (st == nullptr || len == nullptr || st->buffered > 64) return 0;
  size_t n = *len;
  if (n == 0) return 1;
  if (data == nullptr) return 0;
  // Guards buffered + n against wrapping a size_t.
  if (n > std::numeric_limits<size_t>::max() - st->buffered) return 0;
  const size_t total = st->buffered + n;
  // A buffer that exactly fills to 64 is kept uncompressed; only input that goes past 64 bytes
  // triggers compression.
  if (total <= 64) {
    std::memcpy(st->buffer + st->buffered, data, n);
    st->buffered = static_cast<uint32_t>(total);
    return 1;
  }
  const size_t fill = 64 - st->buffered;
  std::memcpy(st->buffer + st->buffered, data, fill);
  detail::Sm3CompressBlocks(st->V, st->buffer, 1);
  st->processed += 64;
  data += fill;
  n -= fill;
  const size_t whole = n / 64;
  // whole may be 0 here; the compression loops then run no iterations.
  detail::Sm3CompressBlocks(st->V, data, whole);
  st->processed += static_cast<uint64_t>(whole) * 64u;
  data += whole * 64;
  n -= whole * 64;
  // Unlike the buffering path above, this leaves 0..63 bytes. For example, 64 buffered plus 64 new
  // bytes compresses both blocks and leaves 0.
  std::memcpy(st->buffer, data, n);
  st->buffered = static_cast<uint32_t>(n);
  return 1;
}

int _SM3_DigestFinal(SM3_BLOCK_STATE *st, const uint8_t *data, size_t *len, uint32_t out[8]) {
  if (st == nullptr || out == nullptr) return 0;
  // Trailing input is absorbed only when data or len is given; a non-NULL data with a NULL len is
  // refused.
  if (data != nullptr || len != nullptr) {
    if (len == nullptr || _SM3_DigestUpdate(st, data, len) != 1) return 0;
  }
  if (st->buffered > 64) return 0;
  uint8_t padded[128];
  const uint32_t padded_len =
      WritePadding(st->buffer, st->buffered, st->processed + st->buffered, padded);
  detail::Sm3CompressBlocks(st->V, padded, padded_len / 64);
  std::memcpy(out, st->V, sizeof st->V);
  // Both the padded copy of the last input and the whole state are wiped, so the state must be
  // initialised again before reuse.
  OPENSSL_cleanse(padded, sizeof padded);
  OPENSSL_cleanse(st, sizeof *st);
  return 1;
}

int _ConvertSM3DigestData2Bytes(const uint32_t words[8], uint8_t out[32]) {
  if (words == nullptr || out == nullptr) return 0;
  for (size_t i = 0; i < 8; ++i) detail::StoreBe32(out + 4 * i, words[i]);
  return 1;
}

int SM3_DigestBlock(SM3_BLOCK_STATE *st, const uint8_t *block, uint32_t *len) {
  if (st == nullptr || block == nullptr || len == nullptr || *len != 64) return 0;
  detail::Sm3CompressBlocks(st->V, block, 1);
  st->processed += 64;
  return 1;
}

uint32_t T(int j) {
  if (j < 0 || j > 63) return 0;
  return j < 16 ? 0x79cc4519u : 0x7a879d8au;
}

int FF(uint32_t X, uint32_t Y, uint32_t Z, int j, uint32_t *out) {
  if (out == nullptr || j < 0 || j > 63) return 0;
  *out = j < 16 ? (X ^ Y ^ Z) : ((X & Y) | (X & Z) | (Y & Z));
  return 1;
}

int GG(uint32_t X, uint32_t Y, uint32_t Z, int j, uint32_t *out) {
  if (out == nullptr || j < 0 || j > 63) return 0;
  *out = j < 16 ? (X ^ Y ^ Z) : ((X & Y) | (~X & Z));
  return 1;
}

uint32_t P0(uint32_t x) { return x ^ detail::Rotl(x, 9) ^ detail::Rotl(x, 17); }

uint32_t P1(uint32_t x) { return x ^ detail::Rotl(x, 15) ^ detail::Rotl(x, 23); }

uint32_t CROL(uint32_t x, int n) { return detail::Rotl(x, static_cast<unsigned>(n)); }

int ExtendMessage(const uint32_t B[16], uint32_t W[68], uint32_t W1[64]) {
  if (B == nullptr || W == nullptr || W1 == nullptr) return 0;
  for (int j = 0; j < 16; ++j) W[j] = B[j];
  for (int j = 16; j < 68; ++j) {
    // Each word depends on words 3 to 16 back, so the loop must run in ascending order.
    W[j] = P1(W[j - 16] ^ W[j - 9] ^ CROL(W[j - 3], 15)) ^ CROL(W[j - 13], 7) ^ W[j - 6];
  }
  // W'[63] reads W[67], which is why W is expanded to 68 words.
  for (int j = 0; j < 64; ++j) W1[j] = W[j] ^ W[j + 4];
  return 1;
}

int CF(const uint32_t V[8], const uint32_t W[68], const uint32_t W1[64], uint32_t out[8]) {
  if (V == nullptr || W == nullptr || W1 == nullptr || out == nullptr) return 0;
  uint32_t A = V[0], B = V[1], C = V[2], D = V[3], E = V[4], F = V[5], G = V[6], H = V[7];
  for (int j = 0; j < 64; ++j) {
    // Gives the same round constant as RoundConstant in sm3.cpp.
    const uint32_t ss1 = CROL(CROL(A, 12) + E + CROL(T(j), j), 7);
    const uint32_t ss2 = ss1 ^ CROL(A, 12);
    uint32_t ff = 0, gg = 0;
    // The results of FF and GG are not checked, because j never leaves 0..63 here.
    FF(A, B, C, j, &ff);
    GG(E, F, G, j, &gg);
    const uint32_t tt1 = ff + D + ss2 + W1[j];
    const uint32_t tt2 = gg + H + ss1 + W[j];
    // Each word is moved before it is overwritten (D from C, then C from B), so the old values are
    // never lost.
    D = C;
    C = CROL(B, 9);
    B = A;
    A = tt1;
    H = G;
    G = CROL(F, 19);
    F = E;
    E = P0(tt2);
  }
  const uint32_t result[8] = {A, B, C, D, E, F, G, H};
  // Feed-forward: the round output is XORed with the input chaining value.
  for (int i = 0; i < 8; ++i) out[i] = V[i] ^ result[i];
  return 1;
}

int Padding(const uint8_t *buf, uint32_t buffered, uint64_t totalBytes, uint8_t **padded,
            uint32_t *paddedLen) {
  if (padded == nullptr || paddedLen == nullptr || buffered > 64 ||
      (buf == nullptr && buffered != 0)) {
    return 0;
  }
  uint8_t block[128];
  const uint32_t n = WritePadding(buf, buffered, totalBytes, block);
  uint8_t *p = static_cast<uint8_t *>(OPENSSL_malloc(n));
  // The allocation is filled entirely from the stack copy, which is then wiped whether or not the
  // allocation succeeded.
  if (p != nullptr) std::memcpy(p, block, n);
  OPENSSL_cleanse(block, sizeof block);
  if (p == nullptr) return 0;
  *padded = p;
  *paddedLen = n;
  return 1;
}

int ConvertBytesArraytoInt32Array(const uint8_t *bytes, uint32_t len, uint32_t **words,
                                  uint32_t *count) {
  if (words == nullptr || count == nullptr || (bytes == nullptr && len != 0)) return 0;
  // Rounds up. For example, len 5 gives 2 words.
  const uint32_t n = len / 4 + (len % 4 != 0 ? 1 : 0);
  if (n == 0) {
    *words = nullptr;
    *count = 0;
    return 1;
  }
  uint32_t *w = static_cast<uint32_t *>(OPENSSL_malloc(static_cast<size_t>(n) * 4));
  if (w == nullptr) return 0;
  for (size_t i = 0; i < len / 4; ++i) w[i] = detail::LoadBe32(bytes + 4 * i);
  if (len % 4 != 0) {
    uint8_t last[4] = {0, 0, 0, 0};
    // Only the len % 4 trailing bytes are copied into a zeroed group. For len 5, byte 4 becomes
    // the high byte of word 1.
    std::memcpy(last, bytes + size_t{len / 4} * 4, len % 4);
    w[n - 1] = detail::LoadBe32(last);
  }
  *words = w;
  *count = n;
  return 1;
}

}  // namespace cryptoext
