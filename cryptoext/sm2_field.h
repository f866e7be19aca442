// Field arithmetic of the SM2 curves: residues modulo an odd m < 2^256 on four 64-bit limbs in
// Montgomery form, with a reduction without multiplications for the prime of curve 920. The
// operations are inline so that the point formulas compile into straight-line code. Every
// operation runs in time independent of the values. Internal to cryptoext.
#ifndef VESK_CRYPTOEXT_SM2_FIELD_H
#define VESK_CRYPTOEXT_SM2_FIELD_H

#include <openssl/bn.h>

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#define VESK_FIELD_INLINE __attribute__((always_inline))

// The multiplication and squaring modulo the prime of curve 920 have inline assembly forms for
// x86-64 (VESK_SM2P_MUL_ASM / VESK_SM2P_SQR_ASM below); elsewhere the portable forms are used,
// and so does the static analyzer, which cannot see what the assembly writes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__clang_analyzer__)
#define VESK_SM2_FIELD_ASM 1
#else
#define VESK_SM2_FIELD_ASM 0
#endif

namespace cryptoext {
namespace detail {

// A residue as four little-endian 64-bit limbs.
struct Fe {
  uint64_t v[4];
};

namespace field {

using u128 = unsigned __int128;

// Add and subtract with carry / borrow in and out (0 or 1). The x86-64 intrinsics compile to
// adc / sbb chains, which the portable 128-bit forms do not reliably become.
#if defined(__x86_64__)
VESK_FIELD_INLINE inline uint64_t Adc(uint64_t a, uint64_t b, uint64_t *carry) {
  unsigned long long out;
  *carry = _addcarry_u64(static_cast<unsigned char>(*carry), a, b, &out);
  return out;
}

VESK_FIELD_INLINE inline uint64_t Sbb(uint64_t a, uint64_t b, uint64_t *borrow) {
  unsigned long long out;
  *borrow = _subborrow_u64(static_cast<unsigned char>(*borrow), a, b, &out);
  return out;
}
#else
VESK_FIELD_INLINE inline uint64_t Adc(uint64_t a, uint64_t b, uint64_t *carry) {
  const u128 s = static_cast<u128>(a) + b + *carry;
  *carry = static_cast<uint64_t>(s >> 64);
  return static_cast<uint64_t>(s);
}

VESK_FIELD_INLINE inline uint64_t Sbb(uint64_t a, uint64_t b, uint64_t *borrow) {
  const u128 d = static_cast<u128>(a) - b - *borrow;
  *borrow = static_cast<uint64_t>(d >> 64) & 1;
  return static_cast<uint64_t>(d);
}
#endif

// ValueBarrier gives v back through an empty asm statement that the optimiser cannot look
// into. Every mask below passes through it: a compiler that can prove a value is all ones or
// zero may turn the masked select it feeds into a compare and a branch (clang does so for a
// table scan selected by index), and a branch on a secret is what the masks are there to avoid.
VESK_FIELD_INLINE inline uint64_t ValueBarrier(uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}

// Masks, all ones or zero, computed without a branch.
VESK_FIELD_INLINE inline uint64_t MaskFromBit(uint64_t bit) {  // bit is 0 or 1
  return ValueBarrier(0 - bit);
}
VESK_FIELD_INLINE inline uint64_t MaskIfZero(uint64_t x) {
  return ValueBarrier(((x | (0 - x)) >> 63) - 1);
}
VESK_FIELD_INLINE inline uint64_t MaskIfEqual(uint64_t x, uint64_t y) { return MaskIfZero(x ^ y); }

// r = t - m when the five-word number (high, t3, t2, t1, t0) is at least m, else t0..t3;
// without a branch. Every caller's t is below 2m, so one subtraction reduces it fully.
VESK_FIELD_INLINE inline void SubtractIfNotBelow(Fe *r, uint64_t t0, uint64_t t1, uint64_t t2,
                                                 uint64_t t3, uint64_t high, const Fe &m) {
  uint64_t borrow = 0;
  const uint64_t d0 = Sbb(t0, m.v[0], &borrow);
  const uint64_t d1 = Sbb(t1, m.v[1], &borrow);
  const uint64_t d2 = Sbb(t2, m.v[2], &borrow);
  const uint64_t d3 = Sbb(t3, m.v[3], &borrow);
  Sbb(high, 0, &borrow);
  const uint64_t keep = MaskFromBit(borrow);
  r->v[0] = (t0 & keep) | (d0 & ~keep);
  r->v[1] = (t1 & keep) | (d1 & ~keep);
  r->v[2] = (t2 & keep) | (d2 & ~keep);
  r->v[3] = (t3 & keep) | (d3 & ~keep);
}

// The prime of curve 920, p = 2^256 - 2^224 - 2^96 + 2^64 - 1, as limbs.
inline constexpr Fe kSm2Prime = {
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull}};

// The 512-bit product a * b as eight limbs, least significant first.
VESK_FIELD_INLINE inline void Product(uint64_t t[8], const Fe &a, const Fe &b) {
  u128 c = 0;
  for (int j = 0; j < 4; ++j) {
    c = static_cast<u128>(a.v[j]) * b.v[0] + static_cast<uint64_t>(c >> 64);
    t[j] = static_cast<uint64_t>(c);
  }
  t[4] = static_cast<uint64_t>(c >> 64);
  for (int i = 1; i < 4; ++i) {
    c = 0;
    for (int j = 0; j < 4; ++j) {
      c = static_cast<u128>(a.v[j]) * b.v[i] + t[i + j] + static_cast<uint64_t>(c >> 64);
      t[i + j] = static_cast<uint64_t>(c);
    }
    t[i + 4] = static_cast<uint64_t>(c >> 64);
  }
}

// The 512-bit square of a: the six cross products once, doubled, plus the four squares.
VESK_FIELD_INLINE inline void Square(uint64_t t[8], const Fe &a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  u128 c = static_cast<u128>(a0) * a1;
  uint64_t t1 = static_cast<uint64_t>(c);
  c = static_cast<u128>(a0) * a2 + static_cast<uint64_t>(c >> 64);
  uint64_t t2 = static_cast<uint64_t>(c);
  c = static_cast<u128>(a0) * a3 + static_cast<uint64_t>(c >> 64);
  uint64_t t3 = static_cast<uint64_t>(c);
  uint64_t t4 = static_cast<uint64_t>(c >> 64);
  c = static_cast<u128>(a1) * a2 + t3;
  t3 = static_cast<uint64_t>(c);
  c = static_cast<u128>(a1) * a3 + t4 + static_cast<uint64_t>(c >> 64);
  t4 = static_cast<uint64_t>(c);
  uint64_t t5 = static_cast<uint64_t>(c >> 64);
  c = static_cast<u128>(a2) * a3 + t5;
  t5 = static_cast<uint64_t>(c);
  uint64_t t6 = static_cast<uint64_t>(c >> 64);
  const uint64_t t7 = t6 >> 63;
  t6 = (t6 << 1) | (t5 >> 63);
  t5 = (t5 << 1) | (t4 >> 63);
  t4 = (t4 << 1) | (t3 >> 63);
  t3 = (t3 << 1) | (t2 >> 63);
  t2 = (t2 << 1) | (t1 >> 63);
  t1 <<= 1;
  uint64_t carry = 0;
  c = static_cast<u128>(a0) * a0;
  t[0] = static_cast<uint64_t>(c);
  t[1] = Adc(t1, static_cast<uint64_t>(c >> 64), &carry);
  c = static_cast<u128>(a1) * a1;
  t[2] = Adc(t2, static_cast<uint64_t>(c), &carry);
  t[3] = Adc(t3, static_cast<uint64_t>(c >> 64), &carry);
  c = static_cast<u128>(a2) * a2;
  t[4] = Adc(t4, static_cast<uint64_t>(c), &carry);
  t[5] = Adc(t5, static_cast<uint64_t>(c >> 64), &carry);
  c = static_cast<u128>(a3) * a3;
  t[6] = Adc(t6, static_cast<uint64_t>(c), &carry);
  t[7] = Adc(t7, static_cast<uint64_t>(c >> 64), &carry);
}

// Montgomery reduction t / 2^256 mod p of a product t < p^2 for the prime of curve 920. As
// p = -1 mod 2^64, each step's quotient digit q is the lowest limb itself, and q p is a sum of
// shifted copies of q: (u + q p) / 2^64 = (u >> 64) + q 2^192 + q - q 2^160 - q 2^32. The
// low half is reduced in four such steps (staying below 2^256), then the high half is added
// and p subtracted once if needed.
VESK_FIELD_INLINE inline void ReduceSm2(Fe *r, const uint64_t t[8]) {
  uint64_t u0 = t[0], u1 = t[1], u2 = t[2], u3 = t[3];
  for (int i = 0; i < 4; ++i) {
    const uint64_t q = u0, lo = q << 32, hi = q >> 32;
    uint64_t borrow = 0;
    const uint64_t d0 = Sbb(u1, lo, &borrow);
    const uint64_t d1 = Sbb(u2, hi, &borrow);
    const uint64_t d2 = Sbb(u3, lo, &borrow);
    const uint64_t d3 = Sbb(q, hi, &borrow);  // never borrows: the result is at least q 2^191
    uint64_t carry = 0;
    u0 = Adc(d0, q, &carry);
    u1 = Adc(d1, 0, &carry);
    u2 = Adc(d2, 0, &carry);
    u3 = Adc(d3, 0, &carry);  // never carries: the result is below 2^192 + p
  }
  uint64_t carry = 0;
  u0 = Adc(u0, t[4], &carry);
  u1 = Adc(u1, t[5], &carry);
  u2 = Adc(u2, t[6], &carry);
  u3 = Adc(u3, t[7], &carry);
  SubtractIfNotBelow(r, u0, u1, u2, u3, carry, kSm2Prime);
}


#if VESK_SM2_FIELD_ASM
// Montgomery multiplication and squaring modulo the prime of curve 920 in baseline x86-64
// (mul / adc / cmov, so every such CPU runs them): the schoolbook product (the square from its
// six cross products, doubled, plus the four squares), the four reduction steps of ReduceSm2 by
// shifts, the high half added and p subtracted unless that borrows, chosen by cmov. No branch,
// no label (the text is inlined many times), and rbp untouched (frame pointers stay valid).
// Registers: a in rsi, b in rcx, r in rdi; r may be a or b, as every input is read before r
// is written. Both clobber the same registers (VESK_SM2P_CLOBBERS).
//
// VESK_SM2P_REDUCE_ASM is the common end of both: the 512-bit product in r8..r15 (least
// significant limb first) reduced and stored at rdi.
#define VESK_SM2P_REDUCE_ASM \
  "mov %%r8, %%rax\n\t" \
  "mov %%r8, %%rdx\n\t" \
  "shl $32, %%rdx\n\t" \
  "mov %%r8, %%rbx\n\t" \
  "shr $32, %%rbx\n\t" \
  "sub %%rdx, %%r9\n\t" \
  "sbb %%rbx, %%r10\n\t" \
  "sbb %%rdx, %%r11\n\t" \
  "sbb %%rbx, %%r8\n\t" \
  "add %%rax, %%r9\n\t" \
  "adc $0, %%r10\n\t" \
  "adc $0, %%r11\n\t" \
  "adc $0, %%r8\n\t" \
  "mov %%r9, %%rax\n\t" \
  "mov %%r9, %%rdx\n\t" \
  "shl $32, %%rdx\n\t" \
  "mov %%r9, %%rbx\n\t" \
  "shr $32, %%rbx\n\t" \
  "sub %%rdx, %%r10\n\t" \
  "sbb %%rbx, %%r11\n\t" \
  "sbb %%rdx, %%r8\n\t" \
  "sbb %%rbx, %%r9\n\t" \
  "add %%rax, %%r10\n\t" \
  "adc $0, %%r11\n\t" \
  "adc $0, %%r8\n\t" \
  "adc $0, %%r9\n\t" \
  "mov %%r10, %%rax\n\t" \
  "mov %%r10, %%rdx\n\t" \
  "shl $32, %%rdx\n\t" \
  "mov %%r10, %%rbx\n\t" \
  "shr $32, %%rbx\n\t" \
  "sub %%rdx, %%r11\n\t" \
  "sbb %%rbx, %%r8\n\t" \
  "sbb %%rdx, %%r9\n\t" \
  "sbb %%rbx, %%r10\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%r8\n\t" \
  "adc $0, %%r9\n\t" \
  "adc $0, %%r10\n\t" \
  "mov %%r11, %%rax\n\t" \
  "mov %%r11, %%rdx\n\t" \
  "shl $32, %%rdx\n\t" \
  "mov %%r11, %%rbx\n\t" \
  "shr $32, %%rbx\n\t" \
  "sub %%rdx, %%r8\n\t" \
  "sbb %%rbx, %%r9\n\t" \
  "sbb %%rdx, %%r10\n\t" \
  "sbb %%rbx, %%r11\n\t" \
  "add %%rax, %%r8\n\t" \
  "adc $0, %%r9\n\t" \
  "adc $0, %%r10\n\t" \
  "adc $0, %%r11\n\t" \
  "add %%r12, %%r8\n\t" \
  "adc %%r13, %%r9\n\t" \
  "adc %%r14, %%r10\n\t" \
  "adc %%r15, %%r11\n\t" \
  "mov $0, %%ebx\n\t" \
  "adc $0, %%rbx\n\t" \
  "mov %%r8, %%r12\n\t" \
  "mov %%r9, %%r13\n\t" \
  "mov %%r10, %%r14\n\t" \
  "mov %%r11, %%r15\n\t" \
  "movabs $0xFFFFFFFF00000000, %%rax\n\t" \
  "movabs $0xFFFFFFFEFFFFFFFF, %%rdx\n\t" \
  "sub $-1, %%r8\n\t" \
  "sbb %%rax, %%r9\n\t" \
  "sbb $-1, %%r10\n\t" \
  "sbb %%rdx, %%r11\n\t" \
  "sbb $0, %%rbx\n\t" \
  "cmovc %%r12, %%r8\n\t" \
  "cmovc %%r13, %%r9\n\t" \
  "cmovc %%r14, %%r10\n\t" \
  "cmovc %%r15, %%r11\n\t" \
  "mov %%r8, 0(%%rdi)\n\t" \
  "mov %%r9, 8(%%rdi)\n\t" \
  "mov %%r10, 16(%%rdi)\n\t" \
  "mov %%r11, 24(%%rdi)\n\t"

#define VESK_SM2P_CLOBBERS \
  "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

// a * b: the product into r8..r15, then the reduction.
#define VESK_SM2P_MUL_ASM \
  "mov 0(%%rsi), %%rax\n\t" \
  "mulq 0(%%rcx)\n\t" \
  "mov %%rax, %%r8\n\t" \
  "mov %%rdx, %%r9\n\t" \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq 0(%%rcx)\n\t" \
  "add %%rax, %%r9\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r10\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 0(%%rcx)\n\t" \
  "add %%rax, %%r10\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r11\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 0(%%rcx)\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r12\n\t" \
  "mov 0(%%rsi), %%rax\n\t" \
  "mulq 8(%%rcx)\n\t" \
  "add %%rax, %%r9\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq 8(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r10\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 8(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 8(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r12\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r13\n\t" \
  "mov 0(%%rsi), %%rax\n\t" \
  "mulq 16(%%rcx)\n\t" \
  "add %%rax, %%r10\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq 16(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 16(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r12\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 16(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r13\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r14\n\t" \
  "mov 0(%%rsi), %%rax\n\t" \
  "mulq 24(%%rcx)\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq 24(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r12\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 24(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r13\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 24(%%rcx)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r14\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r15\n\t" \
  VESK_SM2P_REDUCE_ASM

// a * a: the square into r8..r15, then the reduction.
#define VESK_SM2P_SQR_ASM \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq 0(%%rsi)\n\t" \
  "mov %%rax, %%r9\n\t" \
  "mov %%rdx, %%r10\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 0(%%rsi)\n\t" \
  "add %%rax, %%r10\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r11\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 0(%%rsi)\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r12\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq 8(%%rsi)\n\t" \
  "add %%rax, %%r11\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%rbx\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 8(%%rsi)\n\t" \
  "add %%rbx, %%rax\n\t" \
  "adc $0, %%rdx\n\t" \
  "add %%rax, %%r12\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r13\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq 16(%%rsi)\n\t" \
  "add %%rax, %%r13\n\t" \
  "adc $0, %%rdx\n\t" \
  "mov %%rdx, %%r14\n\t" \
  "xor %%r15d, %%r15d\n\t" \
  "add %%r9, %%r9\n\t" \
  "adc %%r10, %%r10\n\t" \
  "adc %%r11, %%r11\n\t" \
  "adc %%r12, %%r12\n\t" \
  "adc %%r13, %%r13\n\t" \
  "adc %%r14, %%r14\n\t" \
  "adc $0, %%r15\n\t" \
  "mov 0(%%rsi), %%rax\n\t" \
  "mulq %%rax\n\t" \
  "mov %%rax, %%r8\n\t" \
  "add %%rdx, %%r9\n\t" \
  "sbb %%rbx, %%rbx\n\t" \
  "mov 8(%%rsi), %%rax\n\t" \
  "mulq %%rax\n\t" \
  "neg %%rbx\n\t" \
  "adc %%rax, %%r10\n\t" \
  "adc %%rdx, %%r11\n\t" \
  "sbb %%rbx, %%rbx\n\t" \
  "mov 16(%%rsi), %%rax\n\t" \
  "mulq %%rax\n\t" \
  "neg %%rbx\n\t" \
  "adc %%rax, %%r12\n\t" \
  "adc %%rdx, %%r13\n\t" \
  "sbb %%rbx, %%rbx\n\t" \
  "mov 24(%%rsi), %%rax\n\t" \
  "mulq %%rax\n\t" \
  "neg %%rbx\n\t" \
  "adc %%rax, %%r14\n\t" \
  "adc %%rdx, %%r15\n\t" \
  VESK_SM2P_REDUCE_ASM

VESK_FIELD_INLINE inline void MulSm2Asm(Fe *r, const Fe *a, const Fe *b) {
  __asm__ volatile(VESK_SM2P_MUL_ASM
                   :
                   : "S"(a), "c"(b), "D"(r)
                   : VESK_SM2P_CLOBBERS);
}

VESK_FIELD_INLINE inline void SqrSm2Asm(Fe *r, const Fe *a) {
  __asm__ volatile(VESK_SM2P_SQR_ASM
                   :
                   : "S"(a), "D"(r)
                   : VESK_SM2P_CLOBBERS);
}
#endif

}  // namespace field

// Arithmetic modulo an odd number m < 2^256 in Montgomery form (R = 2^256). Every operation
// takes and gives fully reduced values and runs in time independent of the values.
class MontField {
 public:
  bool Init(const BIGNUM *m);
  VESK_FIELD_INLINE void Mul(Fe *r, const Fe &a, const Fe &b) const {  // a * b / R
    if (sm2_prime_) {
#if VESK_SM2_FIELD_ASM
      field::MulSm2Asm(r, &a, &b);
      return;
#endif
      uint64_t t[8];
      field::Product(t, a, b);
      field::ReduceSm2(r, t);
      return;
    }
    MulGeneric(r, a, b);
  }
  VESK_FIELD_INLINE void Sqr(Fe *r, const Fe &a) const {  // a * a / R
    if (sm2_prime_) {
#if VESK_SM2_FIELD_ASM
      field::SqrSm2Asm(r, &a);
      return;
#endif
      uint64_t t[8];
      field::Square(t, a);
      field::ReduceSm2(r, t);
      return;
    }
    MulGeneric(r, a, a);
  }
  VESK_FIELD_INLINE void Add(Fe *r, const Fe &a, const Fe &b) const {
    uint64_t carry = 0;
    const uint64_t s0 = field::Adc(a.v[0], b.v[0], &carry);
    const uint64_t s1 = field::Adc(a.v[1], b.v[1], &carry);
    const uint64_t s2 = field::Adc(a.v[2], b.v[2], &carry);
    const uint64_t s3 = field::Adc(a.v[3], b.v[3], &carry);
    field::SubtractIfNotBelow(r, s0, s1, s2, s3, carry, m_);
  }
  VESK_FIELD_INLINE void Sub(Fe *r, const Fe &a, const Fe &b) const {
    uint64_t borrow = 0;
    const uint64_t d0 = field::Sbb(a.v[0], b.v[0], &borrow);
    const uint64_t d1 = field::Sbb(a.v[1], b.v[1], &borrow);
    const uint64_t d2 = field::Sbb(a.v[2], b.v[2], &borrow);
    const uint64_t d3 = field::Sbb(a.v[3], b.v[3], &borrow);
    const uint64_t mask = field::MaskFromBit(borrow);
    uint64_t carry = 0;
    r->v[0] = field::Adc(d0, m_.v[0] & mask, &carry);
    r->v[1] = field::Adc(d1, m_.v[1] & mask, &carry);
    r->v[2] = field::Adc(d2, m_.v[2] & mask, &carry);
    r->v[3] = field::Adc(d3, m_.v[3] & mask, &carry);
  }
  void ToMont(Fe *r, const Fe &a) const { Mul(r, a, rr_); }
  void FromMont(Fe *r, const Fe &a) const;
  // Inv: a^(m - 2) in Montgomery form, the inverse when m is prime (0 gives 0). A fixed
  // addition chain for the prime of curve 920, fixed 4-bit windows otherwise.
  void Inv(Fe *r, const Fe &a) const;
  // ReduceOnce maps a value below 2m into [0, m).
  void ReduceOnce(Fe *r, const Fe &a) const;
  const Fe &one() const { return one_; }  // 1 in Montgomery form
  const Fe &modulus() const { return m_; }

 private:
  void MulGeneric(Fe *r, const Fe &a, const Fe &b) const;       // Montgomery product, any m
  void SqrNMul(Fe *r, const Fe &a, int n, const Fe &b) const;  // a^(2^n) * b

  Fe m_{};
  Fe rr_{};   // R^2 mod m
  Fe one_{};  // R mod m
  Fe exp_inv_{};
  uint64_t m0inv_ = 0;  // -m^-1 mod 2^64
  bool sm2_prime_ = false;  // m is the prime of curve 920
};

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_FIELD_H
