// SM2 key agreement: the worked example of GB/T 32918.3 on the example curve 921 (every
// intermediate value), two parties on curve 920 against an independent computation with the
// library's generic EC code, SM3 and X9.63 KDF, and the refusal of peer points off the curve.
#include "sm2_kep.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_ec.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using Bytes = std::vector<u8>;
using vesk_test::HexBytes;

BnPtr Bn(const char *hex) {
  BnPtr bn = BnFromHex(hex);
  EXPECT_NE(nullptr, bn);
  return bn;
}

Bytes Field(const BIGNUM *bn) {
  Bytes out(32);
  EXPECT_EQ(32, BN_bn2binpad(bn, out.data(), 32));
  return out;
}

std::string Hex(const BIGNUM *bn) {
  char *text = BN_bn2hex(bn);
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

// GB/T 32918.3 Annex A, 256-bit example curve, klen 128.
struct ExampleParty {
  const char *id;
  const char *d, *px, *py;  // static key
  const char *r, *rx, *ry;  // temporary key
  const char *z, *xbar, *t;
};
const ExampleParty kA = {
    "ALICE123@YAHOO.COM",
    "6FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7F8996D3B8CCEEDEE",
    "3099093BF3C137D8FCBBCDF4A2AE50F3B0F216C3122D79425FE03A45DBFE1655",
    "3DF79E8DAC1CF0ECBAA2F2B49D51A4B387F2EFAF482339086A27A8E05BAED98B",
    "83A2C9C8B96E5AF70BD480B472409A9A327257F1EBB73F5B073354B248668563",
    "6CB5633816F4DD560B1DEC458310CBCC6856C09505324A6D23150C408F162BF0",
    "0D6FCF62F1036C0A1B6DACCF57399223A65F7D7BF2D9637E5BBBEB857961BF1A",
    "E4D1D0C3CA4C7F11BC8FF8CB3F4C02A78F108FA098E51A668487240F75E20F31",
    "E856C09505324A6D23150C408F162BF0",
    "236CF0C7A177C65C7D55E12D361F7A6C174A78698AC099C0874AD0658A4743DC"};
const ExampleParty kB = {
    "BILL456@YAHOO.COM",
    "5E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C2E353DFCCB2A3B53",
    "245493D446C38D8CC0F118374690E7DF633A8A4BFB3329B5ECE604B2B4F37F43",
    "53C0869F4B9E17773DE68FEC45E14904E0DEA45BF6CECF9918C85EA047C60A4C",
    "33FE21940342161C55619C4A0C060293D543C80AF19748CE176D83477DE71C80",
    "1799B2A2C778295300D9A2325C686129B8F2B5337B3DCF4514E8BBC19D900EE5",
    "54C9288C82733EFDF7808AE7F27D0E732F7C73A7D9AC98B7D8740A91D0DB3CF4",
    "6B4B6D0E276691BD4A11BF72F4FB501AE309FDACB72FA6CC336E6656119ABD67",
    "B8F2B5337B3DCF4514E8BBC19D900EE5",
    "2B2E11CBF03641FC3D939262FC0B652A70ACAA25B5369AD38B375C0265490C9F"};
const char kVx[] = "47C826534DC2F6F1FBF28728DD658F21E174F48179ACEF2900F8B7F566E40905";
const char kVy[] = "2AF86EFE732CF12AD0E09A1F2556CC650D9CCCE3E249866BBB5C6846A4C4A295";
const char kK[] = "55B0AC62A6B927BA23703832C853DED4";

Bytes ExampleZ(const ExampleParty &p) {
  Bytes z(32);
  EXPECT_EQ(1, _SM2_CalculateZValue_byCurve(NID_ChinaSM2TEST256,
                                            reinterpret_cast<const u8 *>(p.id),
                                            static_cast<unsigned>(std::string(p.id).size()),
                                            Bn(p.px).get(), Bn(p.py).get(), z.data()));
  return z;
}

// One side of the example: own temporary and static private keys, the peer's points.
Bytes ExampleK(const ExampleParty &own, const ExampleParty &peer, bool ex_form) {
  const Bytes za = ExampleZ(kA), zb = ExampleZ(kB);
  Bytes k(16);
  if (!ex_form) {
    EXPECT_EQ(1, _SM2_KEP(NID_ChinaSM2TEST256, Bn(own.rx).get(), Bn(own.ry).get(), Bn(own.r).get(),
                          nullptr, nullptr, Bn(own.d).get(), za.data(), Bn(peer.rx).get(),
                          Bn(peer.ry).get(), Bn(peer.px).get(), Bn(peer.py).get(), zb.data(), 128,
                          k.data()));
  } else {
    const Bytes zero(32);
    EXPECT_EQ(1, _SM2_KEP_ex(NID_ChinaSM2TEST256, HexBytes(own.rx).data(), HexBytes(own.ry).data(),
                             HexBytes(own.r).data(), zero.data(), zero.data(),
                             HexBytes(own.d).data(), za.data(), HexBytes(peer.rx).data(),
                             HexBytes(peer.ry).data(), HexBytes(peer.px).data(),
                             HexBytes(peer.py).data(), zb.data(), 128, k.data()));
  }
  return k;
}

TEST(Sm2KepExample, EveryIntermediateValueAndTheSharedKey) {
  const detail::SmCurve *curve = detail::SmCurve::Get(NID_ChinaSM2TEST256);
  ASSERT_NE(nullptr, curve);
  const BIGNUM *n = curve->order();

  unsigned log2n = 0;
  ASSERT_EQ(1, _SM2_log2n(n, &log2n));
  EXPECT_EQ(kSm2KepW, (log2n + 1) / 2 - 1);

  for (const ExampleParty *p : {&kA, &kB}) {
    SCOPED_TRACE(p->id);
    // The example's keys: d G = P and r G = R.
    u8 x[32], y[32];
    ASSERT_TRUE(curve->MulBase(HexBytes(p->d).data(), x, y));
    EXPECT_EQ(HexBytes(p->px), Bytes(x, x + 32));
    EXPECT_EQ(HexBytes(p->py), Bytes(y, y + 32));
    ASSERT_TRUE(curve->MulBase(HexBytes(p->r).data(), x, y));
    EXPECT_EQ(HexBytes(p->rx), Bytes(x, x + 32));
    EXPECT_EQ(HexBytes(p->ry), Bytes(y, y + 32));

    EXPECT_EQ(HexBytes(p->z), ExampleZ(*p));
    Bytes z_ex(32);
    ASSERT_EQ(1, _SM2_CalculateZValue_byCurve_ex(
                     NID_ChinaSM2TEST256, reinterpret_cast<const u8 *>(p->id),
                     static_cast<unsigned>(std::string(p->id).size()), HexBytes(p->px).data(),
                     HexBytes(p->py).data(), z_ex.data()));
    EXPECT_EQ(HexBytes(p->z), z_ex);

    BnPtr xbar(BN_new()), t(BN_new());
    ASSERT_EQ(1, _SM2_KEP_calculate_xDash(xbar.get(), Bn(p->rx).get(), kSm2KepW));
    EXPECT_EQ(p->xbar, Hex(xbar.get()));
    ASSERT_EQ(1, _SM2_KEP_calculate_t(t.get(), Bn(p->d).get(), xbar.get(), Bn(p->r).get(), n));
    EXPECT_EQ(p->t, Hex(t.get()));

    // V (for A) and U (for B) from the own t and the peer's points: the same point.
    const ExampleParty &peer = p == &kA ? kB : kA;
    BnPtr peer_xbar(BN_new()), vx(BN_new()), vy(BN_new());
    ASSERT_EQ(1, _SM2_KEP_calculate_xDash(peer_xbar.get(), Bn(peer.rx).get(), kSm2KepW));
    ASSERT_EQ(1, _SM2_KEP_calculate_point_V(vx.get(), vy.get(), Bn(peer.px).get(),
                                            Bn(peer.py).get(), Bn(peer.rx).get(),
                                            Bn(peer.ry).get(), BN_value_one(), t.get(),
                                            peer_xbar.get(), NID_ChinaSM2TEST256));
    EXPECT_EQ(kVx, Hex(vx.get()));
    EXPECT_EQ(kVy, Hex(vy.get()));

    for (bool ex_form : {false, true}) {
      SCOPED_TRACE(ex_form ? "_ex" : "bignum");
      EXPECT_EQ(HexBytes(kK), ExampleK(*p, peer, ex_form));
    }
  }
}

TEST(Sm2KepHelpers, EdgesOfTheSmallRoutines) {
  // x bar sets bit 127 and keeps bits 0..126: from all ones, and from a number below 2^127.
  BnPtr xbar(BN_new());
  ASSERT_EQ(1, _SM2_KEP_calculate_xDash(
                   xbar.get(), Bn("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").get(),
                   kSm2KepW));
  EXPECT_EQ("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", Hex(xbar.get()));
  ASSERT_EQ(1, _SM2_KEP_calculate_xDash(xbar.get(), Bn("5").get(), kSm2KepW));
  EXPECT_EQ("80000000000000000000000000000005", Hex(xbar.get()));

  struct {
    const char *n;
    int result;
    unsigned k;
  } const log_cases[] = {{"1", 0, 1}, {"0", 0, 1}, {"2", 1, 1}, {"3", 1, 2}, {"4", 1, 2},
                         {"5", 1, 3}, {"10000", 1, 16}, {"10001", 1, 17}};
  for (const auto &c : log_cases) {
    SCOPED_TRACE(c.n);
    unsigned k = 99;
    EXPECT_EQ(c.result, _SM2_log2n(Bn(c.n).get(), &k));
    EXPECT_EQ(c.k, k);
  }

  BnPtr out(BN_new());
  ASSERT_EQ(1, _SM2_BNBitAND(out.get(), Bn("FF00FF0FF0").get(), Bn("0F0F").get()));
  EXPECT_EQ("0F00", Hex(out.get()));

  // t = (a + b c) mod n against the library's arithmetic: the field code for odd moduli of at
  // most 256 bits and inputs of at most 32 bytes (inputs far above n, n as small as 3, n as
  // the prime of curve 920), the library for the rest (an even n, a negative or longer input).
  {
    const std::string big(64, 'F'), longer = "1" + std::string(64, '0');
    const char *p920 = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
    struct {
      const char *a, *b, *c, *n;
    } const t_cases[] = {
        {"5", "7", "9", "3"},
        {big.c_str(), big.c_str(), big.c_str(), "B"},
        {big.c_str(), "2", big.c_str(), p920},
        {kA.d, kA.xbar, kA.r, "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7"},
        {"0", "0", "0", "5"},
        {"5", "7", "9", "A"},
        {"-5", "7", "9", "B"},
        {longer.c_str(), "3", "4", "B"},
    };
    BnCtxPtr ctx(BN_CTX_new());
    for (const auto &c : t_cases) {
      SCOPED_TRACE(std::string(c.a) + " + " + c.b + " * " + c.c + " mod " + c.n);
      BnPtr a = Bn(c.a), b = Bn(c.b), cc = Bn(c.c), n = Bn(c.n), want(BN_new()), got(BN_new());
      ASSERT_TRUE(BN_mod_mul(want.get(), b.get(), cc.get(), n.get(), ctx.get()));
      ASSERT_TRUE(BN_add(want.get(), want.get(), a.get()));
      ASSERT_TRUE(BN_nnmod(want.get(), want.get(), n.get(), ctx.get()));
      ASSERT_EQ(1, _SM2_KEP_calculate_t(got.get(), a.get(), b.get(), cc.get(), n.get()));
      EXPECT_EQ(0, BN_cmp(want.get(), got.get()));
    }
  }

  // Z by curve: 922 is no curve; 920 with the default identity is the default Z.
  {
    BnPtr d(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(1, _SM2_generate_key(d.get(), x.get(), y.get(), NID_ChinaSM2256));
    u8 z[32], z_default[32];
    EXPECT_EQ(0, _SM2_CalculateZValue_byCurve(NID_sm3, kSm2DefaultUserId, 16, x.get(), y.get(), z));
    ASSERT_EQ(1, _SM2_CalculateZValue_byCurve(NID_ChinaSM2256, kSm2DefaultUserId, 16, x.get(),
                                              y.get(), z));
    ASSERT_EQ(1, _SM2_CalculateDefaultZValue(Field(x.get()).data(), Field(y.get()).data(),
                                             z_default));
    EXPECT_EQ(Bytes(z_default, z_default + 32), Bytes(z, z + 32));
  }

  // Temporary key pairs: r in [1, n - 1] and (x, y) = r G, on the SM2 curves only.
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    BnPtr r(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(1, _SM2_generate_temp_keypair(r.get(), x.get(), y.get(), nid));
    EXPECT_FALSE(BN_is_zero(r.get()));
    EXPECT_LT(BN_cmp(r.get(), detail::SmCurve::Get(nid)->order()), 0);
    EcGroupPtr group(NewSmGroup(nid));
    EcPointPtr p(EC_POINT_new(group.get()));
    BnPtr wx(BN_new()), wy(BN_new());
    ASSERT_TRUE(EC_POINT_mul(group.get(), p.get(), r.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(group.get(), p.get(), wx.get(), wy.get(), nullptr));
    EXPECT_EQ(0, BN_cmp(wx.get(), x.get()));
    EXPECT_EQ(0, BN_cmp(wy.get(), y.get()));
  }
  BnPtr r(BN_new()), x(BN_new()), y(BN_new());
  EXPECT_EQ(0, _SM2_generate_temp_keypair(r.get(), x.get(), y.get(), NID_X9_62_prime256v1));
}

// A key of whole bytes only: the KDF writes no partial byte, so a length in bits that is not a
// multiple of 8 (1 to 7 bits would give nothing at all) is refused, and out stays untouched.
TEST(Sm2KepExample, KeyLengthsThatAreNoWholeBytesAreRefused) {
  const Bytes za = ExampleZ(kA), zb = ExampleZ(kB), zero(32);
  for (unsigned klen : {0u, 1u, 7u, 12u, 129u, 388u}) {
    SCOPED_TRACE(klen);
    Bytes k(64, 0xA5);
    EXPECT_EQ(0, _SM2_KEP(NID_ChinaSM2TEST256, Bn(kA.rx).get(), nullptr, Bn(kA.r).get(), nullptr,
                          nullptr, Bn(kA.d).get(), za.data(), Bn(kB.rx).get(), Bn(kB.ry).get(),
                          Bn(kB.px).get(), Bn(kB.py).get(), zb.data(), klen, k.data()));
    EXPECT_EQ(0, _SM2_KEP_ex(NID_ChinaSM2TEST256, HexBytes(kA.rx).data(), zero.data(),
                             HexBytes(kA.r).data(), zero.data(), zero.data(),
                             HexBytes(kA.d).data(), za.data(), HexBytes(kB.rx).data(),
                             HexBytes(kB.ry).data(), HexBytes(kB.px).data(),
                             HexBytes(kB.py).data(), zb.data(), klen, k.data()));
    EXPECT_EQ(Bytes(64, 0xA5), k);
  }
  // The same lengths in whole bytes give the example's key and its continuation.
  Bytes k136(17);
  ASSERT_EQ(1, _SM2_KEP(NID_ChinaSM2TEST256, Bn(kA.rx).get(), nullptr, Bn(kA.r).get(), nullptr,
                        nullptr, Bn(kA.d).get(), za.data(), Bn(kB.rx).get(), Bn(kB.ry).get(),
                        Bn(kB.px).get(), Bn(kB.py).get(), zb.data(), 136, k136.data()));
  EXPECT_EQ(HexBytes(kK), Bytes(k136.begin(), k136.begin() + 16));
}

// ---------------------------------------------------------------------------------------
// Two parties on curve 920.

// A key pair on the library's own SM2 curve (its number 1172, not the system's 920).
EcKeyPtr NewLibraryKey() {
  EcKeyPtr key(EC_KEY_new_by_curve_name(NID_sm2));
  EXPECT_TRUE(key && EC_KEY_generate_key(key.get()) == 1);
  return key;
}

struct Party {
  EcKeyPtr stat = NewLibraryKey();
  EcKeyPtr temp = NewLibraryKey();
};

Bytes Agree(const Party &own, const Party &peer, int initiator, unsigned klen) {
  Bytes k(klen / 8);
  EXPECT_EQ(1, sm2kep_compute_key(k.data(), klen, EC_KEY_get0_public_key(peer.temp.get()),
                                  EC_KEY_get0_public_key(peer.stat.get()), own.temp.get(),
                                  own.stat.get(), initiator));
  return k;
}

// SM3 of the library's default provider.
Bytes LibrarySm3(const Bytes &in) {
  MdPtr md(EVP_MD_fetch(nullptr, "SM3", nullptr));
  Bytes out(32);
  unsigned len = 0;
  EXPECT_TRUE(md && EVP_Digest(in.data(), in.size(), out.data(), &len, md.get(), nullptr) == 1);
  return out;
}

// Z with the default identity, from the library's group and SM3.
Bytes LibraryZ(const EC_KEY *key) {
  const EC_GROUP *group = EC_KEY_get0_group(key);
  BnPtr a(BN_new()), b(BN_new()), p(BN_new()), x(BN_new()), y(BN_new()), gx(BN_new()),
      gy(BN_new());
  EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(), gy.get(),
                                  nullptr);
  EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(key), x.get(), y.get(), nullptr);
  Bytes in = {0x00, 0x80};
  const std::string id = "1234567812345678";
  in.insert(in.end(), id.begin(), id.end());
  for (const BIGNUM *v : {a.get(), b.get(), gx.get(), gy.get(), x.get(), y.get()}) {
    const Bytes f = Field(v);
    in.insert(in.end(), f.begin(), f.end());
  }
  return LibrarySm3(in);
}

// x bar = 2^127 + (x mod 2^127), by division.
BnPtr LibraryXBar(const BIGNUM *x, BN_CTX *ctx) {
  BnPtr two127(BN_new()), out(BN_new());
  BN_one(two127.get());
  BN_lshift(two127.get(), two127.get(), 127);
  BN_nnmod(out.get(), x, two127.get(), ctx);
  BN_add(out.get(), out.get(), two127.get());
  return out;
}

// K as the initiator A computes it, with the library's EC code and its X9.63 KDF over SM3 (the
// SM2 KDF is X9.63's with SM3 and no shared info).
Bytes IndependentK(const Party &a, const Party &b, unsigned klen) {
  const EC_GROUP *group = EC_KEY_get0_group(a.stat.get());
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr x1(BN_new()), x2(BN_new()), t(BN_new());
  EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(a.temp.get()), x1.get(), nullptr,
                                  ctx.get());
  EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(b.temp.get()), x2.get(), nullptr,
                                  ctx.get());
  const BIGNUM *n = EC_GROUP_get0_order(group);
  BnPtr x1bar = LibraryXBar(x1.get(), ctx.get()), x2bar = LibraryXBar(x2.get(), ctx.get());
  BN_mod_mul(t.get(), x1bar.get(), EC_KEY_get0_private_key(a.temp.get()), n, ctx.get());
  BN_mod_add(t.get(), t.get(), EC_KEY_get0_private_key(a.stat.get()), n, ctx.get());
  EcPointPtr s(EC_POINT_new(group)), v(EC_POINT_new(group));
  EC_POINT_mul(group, s.get(), nullptr, EC_KEY_get0_public_key(b.temp.get()), x2bar.get(),
               ctx.get());
  EC_POINT_add(group, s.get(), s.get(), EC_KEY_get0_public_key(b.stat.get()), ctx.get());
  EC_POINT_mul(group, v.get(), nullptr, s.get(), t.get(), ctx.get());
  BnPtr vx(BN_new()), vy(BN_new());
  EC_POINT_get_affine_coordinates(group, v.get(), vx.get(), vy.get(), ctx.get());
  Bytes secret = Field(vx.get());
  for (const Bytes &part : {Field(vy.get()), LibraryZ(a.stat.get()), LibraryZ(b.stat.get())}) {
    secret.insert(secret.end(), part.begin(), part.end());
  }

  OsslPtr<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr));
  OsslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free> kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  char digest[] = "SM3";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
      OSSL_PARAM_construct_end()};
  Bytes k(klen / 8);
  EXPECT_TRUE(kctx && EVP_KDF_derive(kctx.get(), k.data(), k.size(), params) == 1);
  return k;
}

TEST(Sm2KepAgreement, TwoPartiesOnCurve920MatchAnIndependentComputation) {
  const Party a, b;
  for (unsigned klen : {128u, 384u}) {
    SCOPED_TRACE(klen);
    const Bytes want = IndependentK(a, b, klen);
    ASSERT_EQ(klen / 8, want.size());
    EXPECT_EQ(want, Agree(a, b, 1, klen));
    EXPECT_EQ(want, Agree(b, a, 0, klen));
    // B as the initiator: the roles and the order of the Z values swap, and both agree again.
    const Bytes swapped = Agree(b, a, 1, klen);
    EXPECT_EQ(IndependentK(b, a, klen), swapped);
    EXPECT_EQ(swapped, Agree(a, b, 0, klen));
    EXPECT_NE(want, swapped);
    // Both claiming to be the initiator do not agree.
    EXPECT_NE(Agree(a, b, 1, klen), Agree(b, a, 1, klen));
  }
}

// A point of the curve with 920's p and a but b + 1: it is not on curve 920, and the library
// lets it be read in the SM2 group (same method, no curve name).
EcPointPtr OffCurvePoint(const EC_GROUP *sm2_group) {
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p(BN_new()), a(BN_new()), b(BN_new());
  EC_GROUP_get_curve(sm2_group, p.get(), a.get(), b.get(), ctx.get());
  BN_add_word(b.get(), 1);
  EcGroupPtr other(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
  EcPointPtr point(EC_POINT_new(other.get()));
  for (BN_ULONG x = 1; x < 100; ++x) {
    BnPtr bx(BN_new());
    BN_set_word(bx.get(), x);
    ERR_set_mark();
    const bool found =
        EC_POINT_set_compressed_coordinates(other.get(), point.get(), bx.get(), 0, ctx.get()) == 1;
    ERR_pop_to_mark();
    if (found) break;
  }
  EXPECT_EQ(0, EC_POINT_is_on_curve(sm2_group, point.get(), ctx.get()));
  return point;
}

TEST(Sm2KepAgreement, RefusesMissingKeysAndPeerPointsOffTheCurve) {
  const Party a, b;
  const EC_GROUP *group = EC_KEY_get0_group(a.stat.get());
  const EcPointPtr off = OffCurvePoint(group);
  EcPointPtr infinity(EC_POINT_new(group));
  EC_POINT_set_to_infinity(group, infinity.get());
  EcKeyPtr public_only(EC_KEY_new_by_curve_name(NID_sm2));
  EC_KEY_set_public_key(public_only.get(), EC_KEY_get0_public_key(a.temp.get()));

  const EC_POINT *r2 = EC_KEY_get0_public_key(b.temp.get());
  const EC_POINT *pb = EC_KEY_get0_public_key(b.stat.get());
  struct {
    const char *name;
    const EC_POINT *peer_temp, *peer_static;
    const EC_KEY *own_temp, *own_static;
    int reason;
  } const cases[] = {
      {"R2 off the curve", off.get(), pb, a.temp.get(), a.stat.get(), kSm2KepReasonKdfFailed},
      {"PB off the curve", r2, off.get(), a.temp.get(), a.stat.get(), kSm2KepReasonKdfFailed},
      {"R2 at infinity", infinity.get(), pb, a.temp.get(), a.stat.get(),
       kSm2KepReasonPointArithmeticFailure},
      {"no PB", r2, nullptr, a.temp.get(), a.stat.get(), kSm2KepReasonPointArithmeticFailure},
      {"temporary key without private key", r2, pb, public_only.get(), a.stat.get(),
       kSm2KepReasonNoPrivateValue},
      {"no static key", r2, pb, a.temp.get(), nullptr, kSm2KepReasonNoPrivateValue},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    Bytes k(16, 0xA5);
    EXPECT_EQ(0, sm2kep_compute_key(k.data(), 128, c.peer_temp, c.peer_static, c.own_temp,
                                    c.own_static, 1));
    const unsigned long err = ERR_peek_last_error();
    EXPECT_EQ(ERR_LIB_ECDH, ERR_GET_LIB(err));
    EXPECT_EQ(c.reason, ERR_GET_REASON(err));
    EXPECT_EQ(Bytes(16, 0xA5), k);
  }
  // A key length that is not a whole number of bytes fails the agreement.
  for (unsigned klen : {7u, 130u}) {
    ERR_clear_error();
    Bytes k(17, 0xA5);
    EXPECT_EQ(0, sm2kep_compute_key(k.data(), klen, r2, pb, a.temp.get(), a.stat.get(), 1));
    EXPECT_EQ(kSm2KepReasonKdfFailed, ERR_GET_REASON(ERR_peek_last_error()));
    EXPECT_EQ(Bytes(17, 0xA5), k);
  }
  const unsigned long kdf_failed = ERR_PACK(ERR_LIB_ECDH, 0, kSm2KepReasonKdfFailed);
  EXPECT_STREQ("KDF failed", ERR_reason_error_string(kdf_failed));
  ERR_clear_error();

  // The low-level routine: the example's points with y + 1 as R2 or as PB, on either form.
  const Bytes za = ExampleZ(kA), zb = ExampleZ(kB);
  BnPtr bad_y(BN_new());
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "R2" : "PB");
    BN_add(bad_y.get(), Bn(which == 0 ? kB.ry : kB.py).get(), BN_value_one());
    const Bytes bad_field = Field(bad_y.get());
    const BnPtr r2y = which == 0 ? BnPtr(BN_dup(bad_y.get())) : Bn(kB.ry);
    const BnPtr pby = which == 1 ? BnPtr(BN_dup(bad_y.get())) : Bn(kB.py);
    Bytes k(16);
    EXPECT_EQ(0, _SM2_KEP(NID_ChinaSM2TEST256, Bn(kA.rx).get(), nullptr, Bn(kA.r).get(), nullptr,
                          nullptr, Bn(kA.d).get(), za.data(), Bn(kB.rx).get(), r2y.get(),
                          Bn(kB.px).get(), pby.get(), zb.data(), 128, k.data()));
    const Bytes zero(32);
    EXPECT_EQ(0, _SM2_KEP_ex(NID_ChinaSM2TEST256, HexBytes(kA.rx).data(), zero.data(),
                             HexBytes(kA.r).data(), zero.data(), zero.data(),
                             HexBytes(kA.d).data(), za.data(), HexBytes(kB.rx).data(),
                             Field(r2y.get()).data(), HexBytes(kB.px).data(),
                             Field(pby.get()).data(), zb.data(), 128, k.data()));
    BnPtr vx(BN_new()), vy(BN_new());
    EXPECT_EQ(0, _SM2_KEP_calculate_point_V(vx.get(), vy.get(), Bn(kB.px).get(), pby.get(),
                                            Bn(kB.rx).get(), r2y.get(), BN_value_one(),
                                            Bn(kA.t).get(), Bn(kB.xbar).get(),
                                            NID_ChinaSM2TEST256));
  }
  // A static key that makes t = 0 puts V at infinity.
  Bytes k(16);
  {
    BnCtxPtr ctx(BN_CTX_new());
    const BIGNUM *n = detail::SmCurve::Get(NID_ChinaSM2TEST256)->order();
    BnPtr d(BN_new());
    BN_mod_mul(d.get(), Bn(kA.xbar).get(), Bn(kA.r).get(), n, ctx.get());
    BN_sub(d.get(), n, d.get());
    EXPECT_EQ(0, _SM2_KEP(NID_ChinaSM2TEST256, Bn(kA.rx).get(), nullptr, Bn(kA.r).get(), nullptr,
                          nullptr, d.get(), za.data(), Bn(kB.rx).get(), Bn(kB.ry).get(),
                          Bn(kB.px).get(), Bn(kB.py).get(), zb.data(), 128, k.data()));
  }
  // The example on curve 920, or on a curve that is no SM2 curve, does not run.
  for (int nid : {NID_ChinaSM2256, NID_X9_62_prime256v1}) {
    EXPECT_EQ(0, _SM2_KEP(nid, Bn(kA.rx).get(), nullptr, Bn(kA.r).get(), nullptr, nullptr,
                          Bn(kA.d).get(), za.data(), Bn(kB.rx).get(), Bn(kB.ry).get(),
                          Bn(kB.px).get(), Bn(kB.py).get(), zb.data(), 128, k.data()));
  }
  EXPECT_EQ(0u, ERR_peek_error());
}

}  // namespace
}  // namespace cryptoext
