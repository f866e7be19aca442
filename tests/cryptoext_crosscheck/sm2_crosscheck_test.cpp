// Our SM2 against OpenSSL 3's own (default provider), on random keys and messages: signatures
// with the default identity verify both ways, and cipher texts decrypt both ways (OpenSSL's
// cipher text is the DER SEQUENCE { x INTEGER, y INTEGER, C3 OCTET STRING, C2 OCTET STRING },
// ours the raw 04 || x || y || C2 || C3). The joint multiplication of verification against
// the library's EC_POINT_mul.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_ec.h"
#include "sm2_library_key.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::NewSm2TestKey;
using vesk_test::RandomBytes;
using vesk_test::Sm2KeyFields;
using vesk_test::Sm2TestKey;
using SeqPtr = std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY *)>;

const char kId[] = "1234567812345678";

// Reads exactly 32 big-endian bytes into a new BIGNUM, so each caller must pass a buffer of at
// least 32 bytes; a null result from BN_bin2bn is handed on inside the pointer.
BnPtr Bn(const u8 *b) { return BnPtr(BN_bin2bn(b, 32, nullptr)); }

// e = SM3(Z || M) with the default identity, hashed by OpenSSL's SM3.
Bytes HashWithZ(const Sm2KeyFields &k, const Bytes &msg) {
  // e is SM3 over the 32-byte Z followed by the message, so a 38-byte message hashes 70 bytes. A
  // failed step only records a test failure, and the 32-byte buffer is still returned.
  u8 z[32];
  EXPECT_EQ(1, _SM2_CalculateDefaultZValue(k.x, k.y, z));
  Bytes in(z, z + 32);
  in.insert(in.end(), msg.begin(), msg.end());
  Bytes e(32);
  unsigned int len = 0;
  EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), e.data(), &len, ::EVP_sm3(), nullptr));
  return e;
}

// A digest context whose key context carries the default identity. The digest context does
// not free a key context set this way, so both are kept.
struct DigestCtx {
  // The digest context is created as the struct is built; pctx is attached to it in the
  // constructor, after the identity is set.
  MdCtxPtr md{EVP_MD_CTX_new()};
  PkeyCtxPtr pctx;
  // The identity is set on the key context before it is attached, so the later DigestSignInit or
  // DigestVerifyInit on md uses that context and hashes Z with this identity.
  explicit DigestCtx(EVP_PKEY *pkey) : pctx(EVP_PKEY_CTX_new(pkey, nullptr)) {
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(pctx.get(), kId, sizeof kId - 1));
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  }
};

TEST(Sm2CrossCheck, OurSignaturesVerifyUnderOpenSslAndTheReverse) {
  // Eight rounds with message lengths 1, 38, 75 and so on up to 260, so lengths both under and
  // over one SM3 block are covered.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Sm2TestKey test_key = NewSm2TestKey(true);
    const Sm2KeyFields &key = test_key.fields;
    const PkeyPtr &pkey = test_key.pkey;
    const Bytes msg = RandomBytes(1 + 37 * i);
    const Bytes e = HashWithZ(key, msg);

    // Ours -> OpenSSL.
    EcdsaSigPtr sig(_SM2_sign(Bn(e.data()).get(), Bn(key.d).get(), NID_ChinaSM2256));
    ASSERT_NE(nullptr, sig);
    unsigned char *der = nullptr;
    // With *der null, i2d_ECDSA_SIG allocates the encoding; it is released with OPENSSL_free after
    // the verify.
    const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    ASSERT_GT(der_len, 0);
    DigestCtx verify(pkey.get());
    ASSERT_EQ(1, EVP_DigestVerifyInit(verify.md.get(), nullptr, ::EVP_sm3(), nullptr, pkey.get()));
    ASSERT_TRUE(vesk_test::ServedByProvider(EVP_MD_CTX_get_pkey_ctx(verify.md.get())));
    EXPECT_EQ(1, EVP_DigestVerify(verify.md.get(), der, static_cast<size_t>(der_len), msg.data(),
                                  msg.size()));
    OPENSSL_free(der);

    // OpenSSL -> ours.
    DigestCtx sign(pkey.get());
    ASSERT_EQ(1, EVP_DigestSignInit(sign.md.get(), nullptr, ::EVP_sm3(), nullptr, pkey.get()));
    ASSERT_TRUE(vesk_test::ServedByProvider(EVP_MD_CTX_get_pkey_ctx(sign.md.get())));
    // The DER of two INTEGERs of at most 33 bytes each is at most 2 + 2 * 35 = 72 bytes, so 80
    // bytes is enough. len goes in as the capacity and comes back as the signature's length.
    u8 buf[80];
    size_t len = sizeof buf;
    ASSERT_EQ(1, EVP_DigestSign(sign.md.get(), buf, &len, msg.data(), msg.size()));
    const u8 *p = buf;
    EcdsaSigPtr theirs(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    ASSERT_NE(nullptr, theirs);
    // The library's signature is checked twice: once with BIGNUM inputs against e, and once, via r
    // and s copied into 32-byte arrays, through the byte-array verifier.
    EXPECT_EQ(1, _SM2_verify(theirs.get(), Bn(key.x).get(), Bn(key.y).get(), Bn(e.data()).get(),
                             NID_ChinaSM2256));
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(theirs.get(), &r, &s);
    u8 fr[32], fs[32];
    ASSERT_EQ(1, _SM2_GetBNBytes(r, fr));
    ASSERT_EQ(1, _SM2_GetBNBytes(s, fs));
    EXPECT_EQ(1, _SM2_verify_ex(fr, fs, key.x, key.y, e.data()));
  }
}

// Raw 04 || x || y || C2 || C3 to OpenSSL's DER, and back.
Bytes RawToDer(const Bytes &raw) {
  // The 97 bytes are the 04 prefix plus 32 bytes each of x, y and C3. A 16-byte message gives a
  // 113-byte raw text and mlen 16. raw must hold at least 97 bytes, or the subtraction wraps.
  const size_t mlen = raw.size() - 97;
  // The stack owns every ASN1_TYPE pushed onto it; the deleter frees them together with the stack.
  SeqPtr seq(sk_ASN1_TYPE_new_null(), [](ASN1_SEQUENCE_ANY *s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  // Offsets 1 and 33 skip the 04 byte to reach x and y. Going through a BIGNUM gives the minimal
  // INTEGER encoding, so leading zero bytes of a coordinate are dropped.
  for (size_t off : {size_t{1}, size_t{33}}) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    BnPtr bn(BN_bin2bn(&raw[off], 32, nullptr));
    ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn.get(), nullptr));
    sk_ASN1_TYPE_push(seq.get(), t);
  }
  // C3 (32 bytes at 65 + mlen) is pushed before C2 (mlen bytes at 65), matching the DER field
  // order. For mlen 16 that means C3 from offset 81 and C2 from offset 65.
  for (std::pair<size_t, size_t> part : {std::make_pair(65 + mlen, size_t{32}), std::make_pair(size_t{65}, mlen)}) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(os, &raw[part.first], static_cast<int>(part.second));
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, os);
    sk_ASN1_TYPE_push(seq.get(), t);
  }
  unsigned char *der = nullptr;
  // i2d allocates der, which is copied into the result and freed.
  const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &der);
  EXPECT_GT(len, 0);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Rebuilds 04 || x || y || C2 || C3 from the four-element DER. Any parse failure returns an empty
// vector, which callers catch through their length checks.
Bytes DerToRaw(const Bytes &der) {
  const u8 *p = der.data();
  SeqPtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())),
             [](ASN1_SEQUENCE_ANY *s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) return {};
  Bytes raw(1, 0x04);
  for (int i = 0; i < 2; ++i) {
    BnPtr bn(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq.get(), i)->value.integer, nullptr));
    u8 field[32];
    // BN_bn2binpad puts back the leading zeros lost in the INTEGER, and returns -1 for a value
    // wider than 32 bytes, which rejects the input.
    if (!bn || BN_bn2binpad(bn.get(), field, 32) != 32) return {};
    raw.insert(raw.end(), field, field + 32);
  }
  const ASN1_OCTET_STRING *c3 = sk_ASN1_TYPE_value(seq.get(), 2)->value.octet_string;
  const ASN1_OCTET_STRING *c2 = sk_ASN1_TYPE_value(seq.get(), 3)->value.octet_string;
  // C2 is appended before C3, undoing the DER order where C3 comes first.
  raw.insert(raw.end(), ASN1_STRING_get0_data(c2), ASN1_STRING_get0_data(c2) + ASN1_STRING_length(c2));
  raw.insert(raw.end(), ASN1_STRING_get0_data(c3), ASN1_STRING_get0_data(c3) + ASN1_STRING_length(c3));
  return raw;
}

// OpenSSL's SM2 encryption of msg under pkey, in our raw form (empty on failure).
Bytes OpenSslEncrypt(EVP_PKEY *pkey, const Bytes &msg) {
  // The first EVP_PKEY_encrypt call, with a null output buffer, only reports a size. The second
  // call writes the cipher text and may give a shorter length, because the DER INTEGERs vary in
  // length; hence the resize.
  PkeyCtxPtr ectx(EVP_PKEY_CTX_new(pkey, nullptr));
  size_t der_len = 0;
  if (!ectx || EVP_PKEY_encrypt_init(ectx.get()) != 1 ||
      !vesk_test::ServedByProvider(ectx.get()) ||
      EVP_PKEY_encrypt(ectx.get(), nullptr, &der_len, msg.data(), msg.size()) != 1) {
    ADD_FAILURE() << "EVP_PKEY_encrypt";
    return {};
  }
  Bytes theirs(der_len);
  EXPECT_EQ(1, EVP_PKEY_encrypt(ectx.get(), theirs.data(), &der_len, msg.data(), msg.size()));
  theirs.resize(der_len);
  return DerToRaw(theirs);
}

TEST(Sm2CrossCheck, CipherTextsDecryptBothWays) {
  // Six rounds: a 1-byte message, then lengths 61, 90, 119, 148 and 177.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Keys from both sides.
    const Sm2TestKey test_key = NewSm2TestKey(i % 2 == 0);
    ASSERT_NE(nullptr, test_key.pkey);
    const Sm2KeyFields &key = test_key.fields;
    const PkeyPtr &pkey = test_key.pkey;
    const Bytes msg = RandomBytes(i == 0 ? 1 : 32 + 29 * i);

    // Ours -> OpenSSL.
    Bytes raw(msg.size() + 97);
    // _SM2_encrypt writes exactly msg.size() + 97 bytes into raw.
    ASSERT_EQ(1, _SM2_encrypt(NID_ChinaSM2256, msg.data(), static_cast<unsigned>(msg.size()),
                              Bn(key.x).get(), Bn(key.y).get(), raw.data()));
    const Bytes der = RawToDer(raw);
    PkeyCtxPtr dctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(dctx.get()));
    ASSERT_TRUE(vesk_test::ServedByProvider(dctx.get()));
    // The DER length bounds the plaintext length from above, so the buffer is large enough.
    Bytes plain(der.size());
    size_t plain_len = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(dctx.get(), plain.data(), &plain_len, der.data(), der.size()));
    plain.resize(plain_len);
    EXPECT_EQ(msg, plain);

    // OpenSSL -> ours.
    const Bytes their_raw = OpenSslEncrypt(pkey.get(), msg);
    // This check also fails when OpenSslEncrypt or DerToRaw returns empty.
    ASSERT_EQ(msg.size() + 97, their_raw.size());
    Bytes ours(msg.size());
    ASSERT_EQ(1, _SM2_decrypt(NID_ChinaSM2256, their_raw.data(),
                              static_cast<unsigned>(their_raw.size()), Bn(key.d).get(), ours.data()));
    EXPECT_EQ(msg, ours);
  }
}

// Private keys at the ends of the range decrypt what OpenSSL encrypts to them: n - 6 among them,
// whose last signed window once met equal points and made every decryption fail.
TEST(Sm2CrossCheck, KeysAtTheEndsOfTheRangeDecryptOpenSslCipherTexts) {
  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  ASSERT_NE(nullptr, group);
  const BIGNUM *n = EC_GROUP_get0_order(group.get());
  struct {
    const char *name;
    bool below_n;  // d = n - value, else d = value
    BN_ULONG value;
  } const cases[] = {{"1", false, 1}, {"2", false, 2}, {"n - 6", true, 6}, {"n - 2", true, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BnPtr d(c.below_n ? BN_dup(n) : BN_new());
    ASSERT_TRUE(d);
    ASSERT_TRUE(c.below_n ? BN_sub_word(d.get(), c.value) : BN_set_word(d.get(), c.value));
    EcPointPtr p(EC_POINT_new(group.get()));
    BnPtr x(BN_new()), y(BN_new());
    // The public point d G and its coordinates come from the library, so the key does not depend
    // on our arithmetic.
    ASSERT_TRUE(EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(group.get(), p.get(), x.get(), y.get(), nullptr));
    Sm2KeyFields key{};
    ASSERT_EQ(32, BN_bn2binpad(d.get(), key.d, 32));
    ASSERT_EQ(32, BN_bn2binpad(x.get(), key.x, 32));
    ASSERT_EQ(32, BN_bn2binpad(y.get(), key.y, 32));
    const PkeyPtr pkey = vesk_test::LibrarySm2Key(key.d, key.x, key.y);
    ASSERT_NE(nullptr, pkey);
    const Bytes msg = RandomBytes(16);
    const Bytes their_raw = OpenSslEncrypt(pkey.get(), msg);
    Bytes ours(msg.size());
    // Decryption takes d as a BIGNUM directly, not the 32-byte field.
    ASSERT_EQ(1, _SM2_decrypt(NID_ChinaSM2256, their_raw.data(),
                              static_cast<unsigned>(their_raw.size()), d.get(), ours.data()));
    EXPECT_EQ(msg, ours);
  }
}

// u G + v P by the wNAF multiplication of verification against EC_POINT_mul on both curves:
// random scalars and points, the edge scalars 0, 1, n - 1, n and 2^256 - 1, runs of ones that
// carry through every digit, and sums that meet the point at infinity (P = G, v = n - u; P = -G,
// v = u) or the doubling case (P = G, v = u) inside the interleaved additions.
TEST(Sm2CrossCheck, JointMultiplicationMatchesLibrary) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    const detail::SmCurve *curve = detail::SmCurve::Get(nid);
    ASSERT_NE(nullptr, curve);
    EcGroupPtr group(EcGroupNewByCurveName(nid));
    BnCtxPtr ctx(BN_CTX_new());
    ASSERT_TRUE(group && ctx);
    const BIGNUM *n = curve->order();
    const EC_POINT *g = EC_GROUP_get0_generator(group.get());
    // plus(delta) returns n + delta, so plus(-1) is n - 1 and plus(0) is n itself.
    auto plus = [n](long delta) {
      BnPtr r(BN_dup(n));
      if (delta >= 0) {
        BN_add_word(r.get(), static_cast<BN_ULONG>(delta));
      } else {
        BN_sub_word(r.get(), static_cast<BN_ULONG>(-delta));
      }
      return r;
    };
    // BN_hex2bn returns the number of hex digits it consumed, which is 0 on failure.
    auto hex = [](const char *h) {
      BIGNUM *bn = nullptr;
      EXPECT_GT(BN_hex2bn(&bn, h), 0);
      return BnPtr(bn);
    };
    // Uniform in [0, n).
    auto random_scalar = [n]() {
      BnPtr r(BN_new());
      BN_rand_range(r.get(), n);
      return r;
    };
    auto multiple_of_g = [&](const BIGNUM *k) {
      EcPointPtr p(EC_POINT_new(group.get()));
      EXPECT_EQ(1, EC_POINT_mul(group.get(), p.get(), k, nullptr, nullptr, ctx.get()));
      return p;
    };
    EcPointPtr minus_g(EC_POINT_dup(g, group.get()));
    ASSERT_EQ(1, EC_POINT_invert(group.get(), minus_g.get(), ctx.get()));

    struct Row {
      std::string name;
      BnPtr u, v;
      EcPointPtr p;
    };
    std::vector<Row> rows;
    // Small u against v = 0 or 1 adds 12 rows, exercising the first wNAF digits and empty scalars.
    const char *edges[] = {"0", "1", "2", "7F", "80", "FF"};
    for (int i = 0; i < 12; ++i) {
      rows.push_back({"random " + std::to_string(i), random_scalar(), random_scalar(),
                      multiple_of_g(random_scalar().get())});
    }
    for (const char *u : edges) {
      for (const char *v : {"0", "1"}) {
        rows.push_back({std::string("u = ") + u + ", v = " + v, hex(u), hex(v),
                        multiple_of_g(random_scalar().get())});
      }
    }
    // 2^256 - 1, 2^255 - 1 and a 1010... bit pattern. Each scalar and each edge is used once as u
    // and once as v.
    const BnPtr ones = hex(std::string(64, 'F').c_str());
    const BnPtr ones_255 = hex(("7" + std::string(63, 'F')).c_str());
    const BnPtr alternating = hex(std::string(64, 'A').c_str());
    const BnPtr n_minus_1 = plus(-1), n_itself = plus(0);
    for (const BIGNUM *edge : {n_minus_1.get(), n_itself.get(), ones.get(), ones_255.get(),
                               alternating.get()}) {
      rows.push_back({"u edge", BnPtr(BN_dup(edge)), random_scalar(),
                      multiple_of_g(random_scalar().get())});
      rows.push_back({"v edge", random_scalar(), BnPtr(BN_dup(edge)),
                      multiple_of_g(random_scalar().get())});
    }
    rows.push_back({"u = v = n - 1", plus(-1), plus(-1), multiple_of_g(random_scalar().get())});
    for (int i = 0; i < 3; ++i) {
      BnPtr u = i == 0 ? hex("1") : random_scalar();
      BnPtr n_minus_u(BN_new());
      BN_sub(n_minus_u.get(), n, u.get());
      // u G + (n - u) G = n G, the point at infinity. With u = 1 this is 1 and n - 1.
      rows.push_back({"P = G, v = n - u", BnPtr(BN_dup(u.get())), std::move(n_minus_u),
                      EcPointPtr(EC_POINT_dup(g, group.get()))});
      // The two halves are equal, so their sum is a doubling, 2u G.
      rows.push_back({"P = G, v = u", BnPtr(BN_dup(u.get())), BnPtr(BN_dup(u.get())),
                      EcPointPtr(EC_POINT_dup(g, group.get()))});
      // u G + u (-G) cancels to infinity.
      rows.push_back({"P = -G, v = u", BnPtr(BN_dup(u.get())), BnPtr(BN_dup(u.get())),
                      EcPointPtr(EC_POINT_dup(minus_g.get(), group.get()))});
    }
    // P = 2 G with u = 2 v: the two halves meet equal partial sums.
    {
      BnPtr v = random_scalar(), u(BN_new());
      // u = 2v mod n with P = 2G makes v P equal u G, so the two partial sums coincide.
      BN_mod_lshift1(u.get(), v.get(), n, ctx.get());
      rows.push_back(
          {"P = 2 G, u = 2 v", std::move(u), std::move(v), multiple_of_g(hex("2").get())});
    }

    for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      u8 fu[32], fv[32], px[32], py[32], x[32], y[32];
      // Every scalar, including n and 2^256 - 1, fits in 32 bytes, so the padding always succeeds.
      ASSERT_EQ(32, BN_bn2binpad(row.u.get(), fu, 32));
      ASSERT_EQ(32, BN_bn2binpad(row.v.get(), fv, 32));
      BnPtr bx(BN_new()), by(BN_new());
      ASSERT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), row.p.get(), bx.get(), by.get(),
                                                   ctx.get()));
      ASSERT_EQ(32, BN_bn2binpad(bx.get(), px, 32));
      ASSERT_EQ(32, BN_bn2binpad(by.get(), py, 32));
      EcPointPtr want(EC_POINT_new(group.get()));
      // EC_POINT_mul computes u G + v P in one call, giving the reference value.
      ASSERT_EQ(1, EC_POINT_mul(group.get(), want.get(), row.u.get(), row.p.get(), row.v.get(),
                                ctx.get()));
      // MulAdd is expected to report false exactly when the true sum is at infinity; otherwise its
      // affine output must match the library's.
      const bool ok = curve->MulAdd(fu, px, py, fv, x, y);
      if (EC_POINT_is_at_infinity(group.get(), want.get())) {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok);
      BnPtr wx(BN_new()), wy(BN_new());
      ASSERT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), want.get(), wx.get(), wy.get(),
                                                   ctx.get()));
      EXPECT_EQ(0, BN_cmp(wx.get(), BnPtr(BN_bin2bn(x, 32, nullptr)).get()));
      EXPECT_EQ(0, BN_cmp(wy.get(), BnPtr(BN_bin2bn(y, 32, nullptr)).get()));
      // The projective comparison of verification agrees with the affine x.
      BnPtr x_mod_n(BN_new()), other(BN_new());
      // The projective check must accept x mod n and reject (x mod n) + 1 mod n, a value that
      // always differs from it.
      ASSERT_EQ(1, BN_nnmod(x_mod_n.get(), wx.get(), n, ctx.get()));
      u8 c[32];
      ASSERT_EQ(32, BN_bn2binpad(x_mod_n.get(), c, 32));
      EXPECT_TRUE(curve->MulAddXModNIs(fu, px, py, fv, c));
      ASSERT_EQ(1, BN_mod_add(other.get(), x_mod_n.get(), BN_value_one(), n, ctx.get()));
      ASSERT_EQ(32, BN_bn2binpad(other.get(), c, 32));
      EXPECT_FALSE(curve->MulAddXModNIs(fu, px, py, fv, c));
    }
  }
}

}  // namespace
}  // namespace cryptoext
