// SM3 block-level interface and the standard's building blocks, named as in GB/T 32905.
//
// An older interface kept for callers outside the system: it computes the same digest as
// SM3_Init / SM3_Update / SM3_Final (sm3.h) but returns the digest as host-order words, takes
// lengths by pointer and keeps a full 64-byte buffer uncompressed until more input arrives.
// Results: 1 for success, 0 for failure; after a failure the state must be discarded.
#ifndef VESK_CRYPTOEXT_SM3_BLOCK_H
#define VESK_CRYPTOEXT_SM3_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace cryptoext {

// SM3_BLOCK_STATE is the state of the block-level interface. The byte counter is 64 bits wide,
// so inputs of 4 GiB and more digest correctly.
struct SM3_BLOCK_STATE {
  uint8_t buffer[64];  // input bytes not yet compressed
  uint32_t buffered;   // bytes held in buffer, 0..64
  uint32_t V[8];       // chaining value, host-order words
  uint64_t processed;  // bytes compressed so far (64 per block)
};

// _SM3_DigestInit zeroes |st| and loads the initial value. Returns 1, or 0 when |st| is NULL.
int _SM3_DigestInit(SM3_BLOCK_STATE *st);

// _SM3_DigestUpdate absorbs *|len| bytes at |data|. While the buffer can take the input
// (64 bytes included) it is only buffered; otherwise the buffer and every whole block that
// follows are compressed and the rest is buffered. NULL |data| with a zero length returns 1 and
// changes nothing. Returns 0, changing nothing, when |st| or |len| is NULL, when |data| is NULL
// with a non-zero length, or when buffered + *|len| does not fit in a size_t.
int _SM3_DigestUpdate(SM3_BLOCK_STATE *st, const uint8_t *data, size_t *len);

// _SM3_DigestFinal absorbs |data| / *|len| as _SM3_DigestUpdate does (|len| may be NULL when
// |data| is NULL), pads, writes the eight chaining words to |out| as host-order words and wipes
// |st|. Returns 1, or 0 on the argument errors of _SM3_DigestUpdate or a NULL |out|.
int _SM3_DigestFinal(SM3_BLOCK_STATE *st, const uint8_t *data, size_t *len, uint32_t out[8]);

// _ConvertSM3DigestData2Bytes writes each of the eight words big-endian, word 0 first.
// Returns 1, or 0 when either pointer is NULL.
int _ConvertSM3DigestData2Bytes(const uint32_t words[8], uint8_t out[32]);

// SM3_DigestBlock compresses one 64-byte block into st->V and adds 64 to st->processed.
// Returns 1; 0 when a pointer is NULL or *|len| is not 64.
int SM3_DigestBlock(SM3_BLOCK_STATE *st, const uint8_t *block, uint32_t *len);

// The standard's constant T(j): 0x79CC4519 for j 0..15, 0x7A879D8A for j 16..63, 0 otherwise.
uint32_t T(int j);

// FF(j) and GG(j) of the standard. Return 1 with the value in *|out| for j 0..63; 0 otherwise
// or when |out| is NULL.
int FF(uint32_t X, uint32_t Y, uint32_t Z, int j, uint32_t *out);
int GG(uint32_t X, uint32_t Y, uint32_t Z, int j, uint32_t *out);

// The permutations P0 and P1 of the standard.
uint32_t P0(uint32_t x);
uint32_t P1(uint32_t x);

// CROL rotates |x| left by |n| bits; the count is taken modulo 32 (0 and 32 give |x|).
uint32_t CROL(uint32_t x, int n);

// ExtendMessage expands the 16 message words |B| into W[0..67] and W'[0..63]. Returns 1, or
// 0 when a pointer is NULL.
int ExtendMessage(const uint32_t B[16], uint32_t W[68], uint32_t W1[64]);

// CF is the compression function: |out| = V XOR (64 rounds over V with W and W').
// |out| may be |V|. Returns 1, or 0 when a pointer is NULL.
int CF(const uint32_t V[8], const uint32_t W[68], const uint32_t W1[64], uint32_t out[8]);

// Padding builds the final block(s) for |buffered| bytes at |buf| (NULL allowed when
// |buffered| is 0) and a message of |totalBytes| bytes: the bytes, 0x80, zeros and the bit
// length as a 64-bit big-endian value. *|padded| receives 64 bytes (|buffered| below 56) or
// 128 bytes (56..64) from OPENSSL_zalloc; the caller frees it with
// OPENSSL_clear_free(*padded, *paddedLen). Returns 1; 0 when |buffered| is above 64, a pointer
// is NULL or the allocation fails.
int Padding(const uint8_t *buf, uint32_t buffered, uint64_t totalBytes, uint8_t **padded,
            uint32_t *paddedLen);

// ConvertBytesArraytoInt32Array reads |len| bytes as big-endian words into ceil(len / 4)
// words allocated with OPENSSL_malloc (free with OPENSSL_free); a short last group is padded
// with zero bytes, never read past |len|. *|words| is NULL when |len| is 0. Returns 1; 0 when
// a pointer is NULL (|bytes| may be NULL when |len| is 0) or the allocation fails.
int ConvertBytesArraytoInt32Array(const uint8_t *bytes, uint32_t len, uint32_t **words,
                                  uint32_t *count);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM3_BLOCK_H
