// SM2 on the example curve 921 against the worked examples of GB/T 32918, and the behaviour of
// signing, verification, Z, KDF and encryption at their edges, on 920 and 921.
#include "sm2.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm2_ec.h"
#include "sm3.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using Bytes = std::vector<u8>;
using vesk_test::HexBytes;

BnPtr Bn(const std::string &hex) {
  BnPtr bn = BnFromHex(hex.c_str());
  EXPECT_NE(nullptr, bn);
  return bn;
}

BnPtr BnOf(const u8 *b, size_t len) { return BnPtr(BN_bin2bn(b, static_cast<int>(len), nullptr)); }

BnPtr Copy(const BIGNUM *bn) { return BnPtr(BN_dup(bn)); }

BnPtr Plus(const BIGNUM *bn, long delta) {
  BnPtr r = Copy(bn);
  if (delta >= 0) {
    BN_add_word(r.get(), static_cast<BN_ULONG>(delta));
  } else {
    BN_sub_word(r.get(), static_cast<BN_ULONG>(-delta));
  }
  return r;
}

Bytes Field(const BIGNUM *bn) {
  Bytes out(32);
  EXPECT_EQ(32, BN_bn2binpad(bn, out.data(), 32));
  return out;
}

struct KeyPair {
  BnPtr d{BN_new()}, x{BN_new()}, y{BN_new()};
};

KeyPair NewKey(int nid) {
  KeyPair key;
  EXPECT_EQ(1, _SM2_generate_key(key.d.get(), key.x.get(), key.y.get(), nid));
  return key;
}

const BIGNUM *Order(int nid) { return detail::SmCurve::Get(nid)->order(); }

// GB/T 32918 worked examples on the 256-bit example curve.
const char kExampleId[] = "ALICE123@YAHOO.COM";
const char kSignD[] = "128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263";
const char kSignX[] = "0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A";
const char kSignY[] = "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857";
const char kSignZ[] = "F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A";
const char kSignE[] = "B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76";
const char kSignR[] = "40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1";
const char kSignS[] = "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7";

const char kEncD[] = "1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0";
const char kEncX[] = "435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A";
const char kEncY[] = "75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42";
const char kEncCipher[] =
    "04"
    "245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"
    "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8"
    "650053A89B41C418B0C3AAD00D886C00286467"
    "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D";

struct CurveText {
  const char *a, *b, *gx, *gy;
};
const CurveText kExampleCurve = {
    "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
    "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
    "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
    "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2"};
const CurveText kSm2Curve = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"};

Bytes ZOf(const CurveText &c, const u8 *id, unsigned idlen, const BIGNUM *x, const BIGNUM *y) {
  Bytes z(32);
  EXPECT_EQ(1, _SM2_CalculateZValue(id, idlen, Bn(c.a).get(), Bn(c.b).get(), Bn(c.gx).get(),
                                    Bn(c.gy).get(), x, y, z.data()));
  return z;
}

TEST(Sm2Example, SignatureExampleGivesPublishedZAndHashAndVerifies) {
  const BnPtr x = Bn(kSignX), y = Bn(kSignY);
  const Bytes z = ZOf(kExampleCurve, reinterpret_cast<const u8 *>(kExampleId),
                      sizeof kExampleId - 1, x.get(), y.get());
  EXPECT_EQ(HexBytes(kSignZ), z);

  Bytes msg = z;
  const std::string m = "message digest";
  msg.insert(msg.end(), m.begin(), m.end());
  Bytes e(32);
  SM3(msg.data(), msg.size(), e.data());
  EXPECT_EQ(HexBytes(kSignE), e);

  EcdsaSigPtr sig(ECDSA_SIG_new());
  ECDSA_SIG_set0(sig.get(), Bn(kSignR).release(), Bn(kSignS).release());
  EXPECT_EQ(1, _SM2_verify(sig.get(), x.get(), y.get(), Bn(kSignE).get(), NID_ChinaSM2TEST256));
  // The same signature under a hash one bit off, or on the other curve, does not verify.
  EXPECT_EQ(0, _SM2_verify(sig.get(), x.get(), y.get(), Plus(Bn(kSignE).get(), 1).get(),
                           NID_ChinaSM2TEST256));
  EXPECT_EQ(0, _SM2_verify(sig.get(), x.get(), y.get(), Bn(kSignE).get(), NID_ChinaSM2256));
  ERR_clear_error();

  // The example's key pair: d G = (x, y).
  const detail::SmCurve *curve = detail::SmCurve::Get(NID_ChinaSM2TEST256);
  u8 gx[32], gy[32];
  ASSERT_TRUE(curve->MulBase(HexBytes(kSignD).data(), gx, gy));
  EXPECT_EQ(HexBytes(kSignX), Bytes(gx, gx + 32));
  EXPECT_EQ(HexBytes(kSignY), Bytes(gy, gy + 32));
}

TEST(Sm2Example, EncryptionExampleDecryptsToPublishedMessage) {
  const Bytes cipher = HexBytes(kEncCipher);
  Bytes out(cipher.size() - 97);
  ASSERT_EQ(1, _SM2_decrypt(NID_ChinaSM2TEST256, cipher.data(), static_cast<unsigned>(cipher.size()),
                            Bn(kEncD).get(), out.data()));
  EXPECT_EQ("encryption standard", std::string(out.begin(), out.end()));
  // The example's public key is the private key's multiple of G.
  const detail::SmCurve *curve = detail::SmCurve::Get(NID_ChinaSM2TEST256);
  u8 x[32], y[32];
  ASSERT_TRUE(curve->MulBase(HexBytes(kEncD).data(), x, y));
  EXPECT_EQ(HexBytes(kEncX), Bytes(x, x + 32));
  EXPECT_EQ(HexBytes(kEncY), Bytes(y, y + 32));
}

// The field arithmetic against the library's numbers on both curves: Montgomery products,
// squares and inverses (a b / R, a^2 / R, and a^-1 R in Montgomery form) for random residues
// and the edges 0, 1, 2^64 - 1, 2^255 and m - 1. For the prime of curve 920 also the portable
// product and reduction that builds without the assembly forms use.
TEST(Sm2Field, MontgomeryOperationsMatchLibrary) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    const detail::SmCurve *curve = detail::SmCurve::Get(nid);
    ASSERT_NE(nullptr, curve);
    for (const detail::MontField *f : {&curve->fp(), &curve->fn()}) {
      const BIGNUM *m = f == &curve->fp() ? curve->prime() : curve->order();
      SCOPED_TRACE(f == &curve->fp() ? "modulo p" : "modulo n");
      BnCtxPtr ctx(BN_CTX_new());
      BnPtr r_inv(BN_new()), r(BN_new());
      ASSERT_TRUE(BN_set_bit(r.get(), 256));
      ASSERT_NE(nullptr, BN_mod_inverse(r_inv.get(), r.get(), m, ctx.get()));
      std::vector<BnPtr> values;
      for (const char *hex : {"0", "1", "FFFFFFFFFFFFFFFF",
                              "8000000000000000000000000000000000000000000000000000000000000000"}) {
        values.push_back(Bn(hex));
      }
      values.push_back(Plus(m, -1));
      for (int i = 0; i < 40; ++i) {
        BnPtr v(BN_new());
        BN_rand_range(v.get(), m);
        values.push_back(std::move(v));
      }
      auto fe = [](const BIGNUM *bn) {
        detail::Fe out;
        detail::FeFromBytes(&out, Field(bn).data());
        return out;
      };
      auto bytes = [](const detail::Fe &v) {
        Bytes out(32);
        detail::FeToBytes(out.data(), v);
        return out;
      };
      for (size_t i = 0; i < values.size(); ++i) {
        const BIGNUM *a = values[i].get();
        const BIGNUM *b = values[(i * 7 + 3) % values.size()].get();
        SCOPED_TRACE(i);
        BnPtr want(BN_new());
        ASSERT_TRUE(BN_mod_mul(want.get(), a, b, m, ctx.get()));
        ASSERT_TRUE(BN_mod_mul(want.get(), want.get(), r_inv.get(), m, ctx.get()));
        detail::Fe got;
        f->Mul(&got, fe(a), fe(b));
        EXPECT_EQ(Field(want.get()), bytes(got));
        ASSERT_TRUE(BN_mod_mul(want.get(), a, a, m, ctx.get()));
        ASSERT_TRUE(BN_mod_mul(want.get(), want.get(), r_inv.get(), m, ctx.get()));
        detail::Fe sq;
        f->Sqr(&sq, fe(a));
        EXPECT_EQ(Field(want.get()), bytes(sq));
        if (f == &curve->fp() && nid == NID_ChinaSM2256) {
          uint64_t t[8];
          detail::Fe portable;
          detail::field::Product(t, fe(a), fe(b));
          detail::field::ReduceSm2(&portable, t);
          EXPECT_EQ(bytes(got), bytes(portable));
          detail::field::Square(t, fe(a));
          detail::field::ReduceSm2(&portable, t);
          EXPECT_EQ(bytes(sq), bytes(portable));
        }
        // The Montgomery value a stands for a / R; its inverse R / a has the value R^2 / a.
        detail::Fe inv;
        f->Inv(&inv, fe(a));
        if (BN_is_zero(a)) {
          EXPECT_EQ(Bytes(32, 0), bytes(inv));
          continue;
        }
        ASSERT_NE(nullptr, BN_mod_inverse(want.get(), a, m, ctx.get()));
        ASSERT_TRUE(BN_mod_mul(want.get(), want.get(), r.get(), m, ctx.get()));
        ASSERT_TRUE(BN_mod_mul(want.get(), want.get(), r.get(), m, ctx.get()));
        EXPECT_EQ(Field(want.get()), bytes(inv));
      }
    }
  }
}

// The curve arithmetic against the library's generic EC code, for scalars at the edges of the
// 4-bit comb, the 5-bit signed windows and the order.
TEST(Sm2Curve, ScalarMultiplesMatchLibrary) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    const detail::SmCurve *curve = detail::SmCurve::Get(nid);
    ASSERT_NE(nullptr, curve);
    EcGroupPtr group(NewSmGroup(nid));
    BnCtxPtr ctx(BN_CTX_new());
    const BIGNUM *n = curve->order();
    std::vector<BnPtr> scalars;
    for (const char *hex : {"1", "2", "3", "F", "10", "11", "1F", "20", "21", "3F", "FF", "100",
                            "3FF", "400", "FFFF",
                            "8000000000000000000000000000000000000000000000000000000000000000",
                            "10000000000000000000000000000000000000000000000000000000000000000"}) {
      BnPtr k = Bn(hex);
      if (BN_cmp(k.get(), n) < 0) scalars.push_back(std::move(k));
    }
    scalars.push_back(Plus(n, -1));
    scalars.push_back(Plus(n, -2));
    scalars.push_back(Plus(n, -16));
    for (int i = 0; i < 4; ++i) {
      BnPtr k(BN_new());
      BN_rand_range(k.get(), n);
      if (!BN_is_zero(k.get())) scalars.push_back(std::move(k));
    }
    // A second point P = 7 G.
    EcPointPtr p(EC_POINT_new(group.get()));
    ASSERT_TRUE(EC_POINT_mul(group.get(), p.get(), Bn("7").get(), nullptr, nullptr, ctx.get()));
    BnPtr px(BN_new()), py(BN_new());
    EC_POINT_get_affine_coordinates(group.get(), p.get(), px.get(), py.get(), ctx.get());
    const Bytes fpx = Field(px.get()), fpy = Field(py.get());

    for (const BnPtr &k : scalars) {
      char *k_hex = BN_bn2hex(k.get());
      SCOPED_TRACE(k_hex);
      OPENSSL_free(k_hex);
      const Bytes fk = Field(k.get());
      EcPointPtr want(EC_POINT_new(group.get()));
      BnPtr wx(BN_new()), wy(BN_new());
      u8 x[32], y[32];

      ASSERT_TRUE(EC_POINT_mul(group.get(), want.get(), k.get(), nullptr, nullptr, ctx.get()));
      EC_POINT_get_affine_coordinates(group.get(), want.get(), wx.get(), wy.get(), ctx.get());
      ASSERT_TRUE(curve->MulBase(fk.data(), x, y));
      EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
      EXPECT_EQ(Field(wy.get()), Bytes(y, y + 32));

      ASSERT_TRUE(EC_POINT_mul(group.get(), want.get(), nullptr, p.get(), k.get(), ctx.get()));
      EC_POINT_get_affine_coordinates(group.get(), want.get(), wx.get(), wy.get(), ctx.get());
      ASSERT_TRUE(curve->Mul(fpx.data(), fpy.data(), fk.data(), x, y));
      EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
      EXPECT_EQ(Field(wy.get()), Bytes(y, y + 32));

      // k G + v P for v = 1, and for v = k / 7 so that v P = k G (the doubling case).
      BnPtr v(BN_new());
      BnPtr seven_inv(BN_mod_inverse(nullptr, Bn("7").get(), n, ctx.get()));
      BN_mod_mul(v.get(), k.get(), seven_inv.get(), n, ctx.get());  // v P = k G
      const BnPtr one = Bn("1");
      for (const BIGNUM *vv : {static_cast<const BIGNUM *>(one.get()), static_cast<const BIGNUM *>(v.get())}) {
        ASSERT_TRUE(EC_POINT_mul(group.get(), want.get(), k.get(), p.get(), vv, ctx.get()));
        EC_POINT_get_affine_coordinates(group.get(), want.get(), wx.get(), nullptr, ctx.get());
        ASSERT_TRUE(curve->MulAddX(fk.data(), fpx.data(), fpy.data(), Field(vv).data(), x));
        EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
      }
    }
  }
}

// Mul and MulBase take any 32-byte scalar modulo n: at and beyond the order the result is the
// library's, and a multiple of n (the point at infinity) is refused. Unreduced, a scalar just
// above n makes the windowed multiplication's last addition meet equal points (n + 26 did with
// 4-bit windows, n + 2 d for the last signed digit d with 5-bit ones): n + 1 .. n + 40 cover
// both.
TEST(Sm2Curve, ScalarsAreTakenModuloTheOrder) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    const detail::SmCurve *curve = detail::SmCurve::Get(nid);
    ASSERT_NE(nullptr, curve);
    EcGroupPtr group(NewSmGroup(nid));
    BnCtxPtr ctx(BN_CTX_new());
    const BIGNUM *n = curve->order();
    EcPointPtr p(EC_POINT_new(group.get()));
    ASSERT_TRUE(EC_POINT_mul(group.get(), p.get(), Bn("5").get(), nullptr, nullptr, ctx.get()));
    BnPtr px(BN_new()), py(BN_new());
    ASSERT_TRUE(
        EC_POINT_get_affine_coordinates(group.get(), p.get(), px.get(), py.get(), ctx.get()));
    const Bytes fpx = Field(px.get()), fpy = Field(py.get());
    struct Row {
      const char *name;
      BnPtr k;
    };
    std::vector<Row> rows;
    rows.push_back({"n + 26", Plus(n, 26)});
    rows.push_back({"n", Copy(n)});
    rows.push_back({"n - 1", Plus(n, -1)});
    rows.push_back({"1", Bn("1")});
    rows.push_back({"0", Bn("0")});
    rows.push_back({"2^256 - 1", Bn(std::string(64, 'F'))});
    for (int i = 1; i <= 40; ++i) rows.push_back({"n + i", Plus(n, i)});
    for (const Row &row : rows) {
      char *k_hex = BN_bn2hex(row.k.get());
      SCOPED_TRACE(std::string(row.name) + " = " + k_hex);
      OPENSSL_free(k_hex);
      const Bytes fk = Field(row.k.get());
      // What the library makes of the scalar: a point, or the point at infinity.
      EcPointPtr want_base(EC_POINT_new(group.get())), want(EC_POINT_new(group.get()));
      ASSERT_TRUE(EC_POINT_mul(group.get(), want_base.get(), row.k.get(), nullptr, nullptr,
                               ctx.get()));
      ASSERT_TRUE(EC_POINT_mul(group.get(), want.get(), nullptr, p.get(), row.k.get(), ctx.get()));
      u8 x[32], y[32];
      for (const bool base : {true, false}) {
        SCOPED_TRACE(base ? "MulBase" : "Mul");
        const EC_POINT *w = base ? want_base.get() : want.get();
        const bool ok = base ? curve->MulBase(fk.data(), x, y)
                             : curve->Mul(fpx.data(), fpy.data(), fk.data(), x, y);
        if (EC_POINT_is_at_infinity(group.get(), w)) {
          EXPECT_FALSE(ok);
          continue;
        }
        ASSERT_TRUE(ok);
        BnPtr wx(BN_new()), wy(BN_new());
        ASSERT_TRUE(EC_POINT_get_affine_coordinates(group.get(), w, wx.get(), wy.get(), ctx.get()));
        EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
        EXPECT_EQ(Field(wy.get()), Bytes(y, y + 32));
      }
    }
  }
}

// Scalars at both ends of the recoding, k = c and k = n - c for c = 1..64, on both curves, for
// P = G and P = 7 G, against the library's own EC code (the group is the library's generic
// prime-field method, which our code never replaces). On curve 920, k = n - 6 makes the
// accumulator of the last signed window equal the entry it adds (n = 3 mod 32, last digit -3):
// that addition must be a doubling, not the point at infinity.
TEST(Sm2Curve, ScalarsAtTheEdgesOfTheRecodingMatchLibrary) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    const detail::SmCurve *curve = detail::SmCurve::Get(nid);
    ASSERT_NE(nullptr, curve);
    EcGroupPtr group(NewSmGroup(nid));
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(EC_GFp_mont_method(), EC_GROUP_method_of(group.get()));
    BnCtxPtr ctx(BN_CTX_new());
    const BIGNUM *n = curve->order();
    const EC_POINT *g = EC_GROUP_get0_generator(group.get());
    EcPointPtr seven_g(EC_POINT_new(group.get()));
    ASSERT_TRUE(EC_POINT_mul(group.get(), seven_g.get(), Bn("7").get(), nullptr, nullptr, ctx.get()));
    for (const EC_POINT *p : {g, static_cast<const EC_POINT *>(seven_g.get())}) {
      SCOPED_TRACE(p == g ? "P = G" : "P = 7 G");
      BnPtr px(BN_new()), py(BN_new());
      ASSERT_TRUE(EC_POINT_get_affine_coordinates(group.get(), p, px.get(), py.get(), ctx.get()));
      const Bytes fpx = Field(px.get()), fpy = Field(py.get());
      for (long c = 1; c <= 64; ++c) {
        for (const bool from_top : {false, true}) {
          SCOPED_TRACE((from_top ? "n - " : "") + std::to_string(c));
          BnPtr k = from_top ? Plus(n, -c) : Plus(BN_value_one(), c - 1);
          const Bytes fk = Field(k.get());
          EcPointPtr want(EC_POINT_new(group.get()));
          ASSERT_TRUE(EC_POINT_mul(group.get(), want.get(), nullptr, p, k.get(), ctx.get()));
          BnPtr wx(BN_new()), wy(BN_new());
          ASSERT_TRUE(
              EC_POINT_get_affine_coordinates(group.get(), want.get(), wx.get(), wy.get(), ctx.get()));
          u8 x[32], y[32];
          ASSERT_TRUE(curve->Mul(fpx.data(), fpy.data(), fk.data(), x, y));
          EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
          EXPECT_EQ(Field(wy.get()), Bytes(y, y + 32));
          if (p == g) {
            ASSERT_TRUE(curve->MulBase(fk.data(), x, y));
            EXPECT_EQ(Field(wx.get()), Bytes(x, x + 32));
            EXPECT_EQ(Field(wy.get()), Bytes(y, y + 32));
          }
        }
      }
    }
  }
}

// Verification compares x1 modulo n without making the sum affine: a sum whose x1 lies in
// [n, p) matches r - e through x1 - n. Such a point is made directly (x = n + i for the first
// i that gives a point), and the key is chosen so that s G + t P is that point.
TEST(Sm2Sign, VerifiesWhenTheSumsXIsAtLeastTheOrder) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    EcGroupPtr group(NewSmGroup(nid));
    BnCtxPtr ctx(BN_CTX_new());
    const BIGNUM *n = Order(nid);
    EcPointPtr q(EC_POINT_new(group.get()));
    BnPtr qx;
    for (long i = 0;; ++i) {
      ASSERT_LT(i, 200);
      qx = Plus(n, i);
      if (EC_POINT_set_compressed_coordinates(group.get(), q.get(), qx.get(), 0, ctx.get()) == 1)
        break;
    }
    ERR_clear_error();
    // P = t^-1 (Q - s G) for chosen r and s, t = r + s; then e = r - (x1 - n) mod n.
    BnPtr r = Bn("1D2C3B4A59687766554433221100FFEEDDCCBBAA99887766554433221100FFEE");
    BnPtr s = Bn("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    BnPtr t(BN_new()), t_inv(BN_new()), minus_s(BN_new()), e(BN_new()), x1_mod_n(BN_new());
    ASSERT_TRUE(BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()));
    ASSERT_NE(nullptr, BN_mod_inverse(t_inv.get(), t.get(), n, ctx.get()));
    ASSERT_TRUE(BN_sub(minus_s.get(), n, s.get()));
    EcPointPtr sum(EC_POINT_new(group.get())), pub(EC_POINT_new(group.get()));
    const BnPtr one = Bn("1");
    ASSERT_TRUE(EC_POINT_mul(group.get(), sum.get(), minus_s.get(), q.get(), one.get(), ctx.get()));
    ASSERT_TRUE(EC_POINT_mul(group.get(), pub.get(), nullptr, sum.get(), t_inv.get(), ctx.get()));
    BnPtr x(BN_new()), y(BN_new());
    ASSERT_TRUE(
        EC_POINT_get_affine_coordinates(group.get(), pub.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(BN_sub(x1_mod_n.get(), qx.get(), n));
    ASSERT_TRUE(BN_mod_sub(e.get(), r.get(), x1_mod_n.get(), n, ctx.get()));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_dup(r.get()), BN_dup(s.get()));
    EXPECT_EQ(1, _SM2_verify(sig.get(), x.get(), y.get(), e.get(), nid));
    // One more in e is one off in R.
    BnPtr e_off = Plus(e.get(), 1);
    EXPECT_EQ(0, _SM2_verify(sig.get(), x.get(), y.get(), e_off.get(), nid));
    ERR_clear_error();
  }
}

TEST(Sm2Sign, RoundTripOnBothCurvesAndRejectsChanges) {
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    KeyPair key = NewKey(nid);
    BnPtr e = Bn("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");
    EcdsaSigPtr sig(_SM2_sign(e.get(), key.d.get(), nid));
    ASSERT_NE(nullptr, sig);
    EXPECT_EQ(1, _SM2_verify(sig.get(), key.x.get(), key.y.get(), e.get(), nid));
    // A hash above n (as a 33-byte number) is taken modulo n.
    BnPtr big(BN_new());
    BN_lshift(big.get(), Order(nid), 8);
    BN_add(big.get(), big.get(), e.get());
    BnPtr reduced(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    BN_nnmod(reduced.get(), big.get(), Order(nid), ctx.get());
    EcdsaSigPtr sig2(_SM2_sign(big.get(), key.d.get(), nid));
    ASSERT_NE(nullptr, sig2);
    EXPECT_EQ(1, _SM2_verify(sig2.get(), key.x.get(), key.y.get(), reduced.get(), nid));

    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    KeyPair other = NewKey(nid);
    EXPECT_EQ(0, _SM2_verify(sig.get(), other.x.get(), other.y.get(), e.get(), nid));
    EcdsaSigPtr swapped(ECDSA_SIG_new());
    ECDSA_SIG_set0(swapped.get(), BN_dup(s), BN_dup(r));
    EXPECT_EQ(0, _SM2_verify(swapped.get(), key.x.get(), key.y.get(), e.get(), nid));
    ERR_clear_error();
  }
}

TEST(Sm2Sign, VerifyRejectsOutOfRangeSignaturesAndBadKeys) {
  const int nid = NID_ChinaSM2256;
  KeyPair key = NewKey(nid);
  BnPtr e = Bn("1234");
  EcdsaSigPtr good(_SM2_sign(e.get(), key.d.get(), nid));
  ASSERT_NE(nullptr, good);
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(good.get(), &r, &s);
  const BIGNUM *n = Order(nid);
  BnPtr zero = Bn("0");
  // r + n and s + n are congruent to the valid values but outside [1, n - 1].
  BnPtr r_plus_n(BN_new()), s_plus_n(BN_new());
  BN_add(r_plus_n.get(), r, n);
  BN_add(s_plus_n.get(), s, n);
  struct Case {
    const char *name;
    const BIGNUM *r, *s;
  } cases[] = {{"r = 0", zero.get(), s}, {"s = 0", r, zero.get()}, {"r = n", n, s},
               {"s = n", r, n},          {"r + n", r_plus_n.get(), s}, {"s + n", r, s_plus_n.get()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EcdsaSigPtr sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_dup(c.r), BN_dup(c.s));
    ERR_clear_error();
    EXPECT_EQ(0, _SM2_verify(sig.get(), key.x.get(), key.y.get(), e.get(), nid));
    EXPECT_EQ(ERR_LIB_ECDSA, ERR_GET_LIB(ERR_peek_last_error()));
  }
  // A public key off the curve, or with a coordinate beyond p, is refused.
  BnPtr y1 = Plus(key.y.get(), 1);
  EXPECT_EQ(0, _SM2_verify(good.get(), key.x.get(), y1.get(), e.get(), nid));
  BnPtr p = Bn("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
  BnPtr x_plus_p(BN_new());
  BN_add(x_plus_p.get(), key.x.get(), p.get());
  EXPECT_EQ(0, _SM2_verify(good.get(), x_plus_p.get(), key.y.get(), e.get(), nid));
  EXPECT_EQ(1, _SM2_verify(good.get(), key.x.get(), key.y.get(), e.get(), nid));
  ERR_clear_error();
}

TEST(Sm2Sign, RefusesBadArgumentsWithErrorEntries) {
  KeyPair key = NewKey(NID_ChinaSM2256);
  BnPtr e = Bn("1234");
  const BIGNUM *n = Order(NID_ChinaSM2256);
  const BnPtr zero = Bn("0"), n_minus_1 = Plus(n, -1);
  struct Case {
    const char *name;
    const BIGNUM *e, *d;
    int nid;
    int lib;
  } cases[] = {
      {"curve 922", e.get(), key.d.get(), NID_sm3, ERR_LIB_ECDSA},
      {"curve 919", e.get(), key.d.get(), 919, ERR_LIB_ECDSA},
      {"null e", nullptr, key.d.get(), NID_ChinaSM2256, ERR_LIB_ECDSA},
      {"null d", e.get(), nullptr, NID_ChinaSM2256, ERR_LIB_ECDSA},
      {"d = 0", e.get(), zero.get(), NID_ChinaSM2256, ERR_LIB_EC},
      {"d = n - 1", e.get(), n_minus_1.get(), NID_ChinaSM2256, ERR_LIB_EC},
      {"d = n", e.get(), n, NID_ChinaSM2256, ERR_LIB_EC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    EXPECT_EQ(nullptr, _SM2_sign(c.e, c.d, c.nid));
    EXPECT_EQ(c.lib, ERR_GET_LIB(ERR_peek_last_error()));
  }
  // The largest valid private key signs and its signature verifies.
  BnPtr d = Plus(n, -2);
  const detail::SmCurve *curve = detail::SmCurve::Get(NID_ChinaSM2256);
  u8 x[32], y[32];
  ASSERT_TRUE(curve->MulBase(Field(d.get()).data(), x, y));
  EcdsaSigPtr sig(_SM2_sign(e.get(), d.get(), NID_ChinaSM2256));
  ASSERT_NE(nullptr, sig);
  EXPECT_EQ(1, _SM2_verify(sig.get(), BnOf(x, 32).get(), BnOf(y, 32).get(), e.get(),
                           NID_ChinaSM2256));
  ERR_clear_error();
}

TEST(Sm2Sign, ByteFormsRoundTripAndKeepArgumentOrder) {
  u8 d[32], x[32], y[32], e[32], r[32], s[32];
  ASSERT_EQ(1, _SM2_generate_keypair(d, x, y));
  RAND_bytes(e, sizeof e);
  ASSERT_EQ(1, _SM2_sign_ex(e, d, r, s));
  EXPECT_EQ(1, _SM2_verify_ex(r, s, x, y, e));
  // The hash in the place of s, and s in the place of the hash, does not verify.
  EXPECT_EQ(0, _SM2_verify_ex(r, e, x, y, s));
  // The byte forms and the number forms agree.
  EcdsaSigPtr sig(ECDSA_SIG_new());
  ECDSA_SIG_set0(sig.get(), BnOf(r, 32).release(), BnOf(s, 32).release());
  EXPECT_EQ(1, _SM2_verify(sig.get(), BnOf(x, 32).get(), BnOf(y, 32).get(), BnOf(e, 32).get(),
                           NID_ChinaSM2256));
  const Bytes n_minus_1 = Field(Plus(Order(NID_ChinaSM2256), -1).get());
  EXPECT_EQ(0, _SM2_sign_ex(e, n_minus_1.data(), r, s));
  ERR_clear_error();
}

TEST(Sm2Bytes, FieldConversions) {
  u8 out[32];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(1, _SM2_GetBNBytes(Bn("1").get(), out));
  EXPECT_EQ(HexBytes(std::string(62, '0') + "01"), Bytes(out, out + 32));
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(1, _SM2_GetBNBytes(Bn("0").get(), out));
  EXPECT_EQ(Bytes(32, 0), Bytes(out, out + 32));
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(0, _SM2_GetBNBytes(Bn("1" + std::string(64, '0')).get(), out));  // 33 bytes
  EXPECT_EQ(Bytes(32, 0), Bytes(out, out + 32));
  EXPECT_EQ(0, _SM2_GetBNBytes(Bn("-1").get(), out));

  Bytes in(33);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<u8>(i + 1);
  BnPtr bn(BN_new());
  ASSERT_EQ(1, _SM2_Bytes2BN(in.data(), 33, bn.get()));
  EXPECT_EQ(0, BN_cmp(bn.get(), BnOf(in.data(), 32).get()));
  ASSERT_EQ(1, _SM2_Bytes2BN(in.data(), 3, bn.get()));
  EXPECT_EQ(0, BN_cmp(bn.get(), Bn("010203").get()));
  // Leading zero bytes (read without skipping them) and all zeros give the number's value.
  const Bytes lead0 = {0, 0, 0, 5}, zero32(32, 0);
  ASSERT_EQ(1, _SM2_Bytes2BN(lead0.data(), 4, bn.get()));
  EXPECT_EQ(0, BN_cmp(bn.get(), Bn("5").get()));
  ASSERT_EQ(1, _SM2_Bytes2BN(zero32.data(), 32, bn.get()));
  EXPECT_TRUE(BN_is_zero(bn.get()));
  ASSERT_EQ(1, _SM2_Bytes2BN(in.data(), 0, bn.get()));
  EXPECT_TRUE(BN_is_zero(bn.get()));

  EXPECT_EQ(1, _SM2_IsAllZero(nullptr, 0));
  EXPECT_EQ(1, _SM2_IsAllZero(in.data(), -5));
  const u8 zeros[3] = {0, 0, 0}, last[3] = {0, 0, 1};
  EXPECT_EQ(1, _SM2_IsAllZero(zeros, 3));
  EXPECT_EQ(0, _SM2_IsAllZero(last, 3));
}

TEST(Sm2Z, DefaultIdentityAndIdentityLengthLimit) {
  KeyPair key = NewKey(NID_ChinaSM2256);
  const Bytes x = Field(key.x.get()), y = Field(key.y.get());
  Bytes z_default(32);
  ASSERT_EQ(1, _SM2_CalculateDefaultZValue(x.data(), y.data(), z_default.data()));
  EXPECT_EQ(ZOf(kSm2Curve, kSm2DefaultUserId, 16, key.x.get(), key.y.get()), z_default);

  // ENTL is the length in bits in 16 bits: 8191 bytes is the longest identity; 8192 and 8208
  // (which would wrap to the ENTL of 0 and 16 bytes) are refused.
  Bytes id(8208, 'A');
  Bytes z(32);
  auto z_of = [&](unsigned len) {
    return _SM2_CalculateZValue(id.data(), len, Bn(kSm2Curve.a).get(), Bn(kSm2Curve.b).get(),
                                Bn(kSm2Curve.gx).get(), Bn(kSm2Curve.gy).get(), key.x.get(),
                                key.y.get(), z.data());
  };
  EXPECT_EQ(1, z_of(8191));
  EXPECT_EQ(0, z_of(8192));
  EXPECT_EQ(0, z_of(8208));
  EXPECT_EQ(1, z_of(0));
  // A number of more than 32 bytes cannot be a field.
  BnPtr big = Bn("1" + std::string(64, '0'));
  EXPECT_EQ(0, _SM2_CalculateZValue(id.data(), 16, big.get(), Bn(kSm2Curve.b).get(),
                                    Bn(kSm2Curve.gx).get(), Bn(kSm2Curve.gy).get(), key.x.get(),
                                    key.y.get(), z.data()));
}

TEST(Sm2Kdf, LengthsInBitsAndCounterBlocks) {
  const Bytes z = HexBytes("64D20D27D0632957F8028C1E024F6B02EDF23102A566C932AE8BD613A8E865FE"
                      "58D225ECA784AE300A81A2D48281A828E1CEDF11C4219099840265375077BF78");
  // Reference: SM3(Z || ct) for ct = 1, 2, 3.
  Bytes ref;
  for (u8 ct = 1; ct <= 3; ++ct) {
    Bytes in = z;
    in.insert(in.end(), {0, 0, 0, ct});
    u8 md[32];
    SM3(in.data(), in.size(), md);
    ref.insert(ref.end(), md, md + 32);
  }
  struct Case {
    unsigned klen;
    size_t bytes;
  } cases[] = {{8, 1}, {255, 31}, {256, 32}, {260, 32}, {512, 64}, {768, 96}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.klen);
    Bytes out(c.bytes + 4, 0xEE);
    ASSERT_EQ(1, _SM2_KDF(z.data(), static_cast<unsigned>(z.size()), c.klen, out.data()));
    EXPECT_EQ(Bytes(ref.begin(), ref.begin() + c.bytes), Bytes(out.begin(), out.begin() + c.bytes));
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(out.begin() + c.bytes, out.end()));  // nothing beyond
  }
  u8 out[1];
  EXPECT_EQ(0, _SM2_KDF(z.data(), 64, 0, out));
}

TEST(Sm2Encrypt, RoundTripLayoutAndTamperedCipherTexts) {
  ERR_clear_error();  // what earlier tests of this process left: nothing here pushes errors
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256}) {
    SCOPED_TRACE(nid);
    KeyPair key = NewKey(nid);
    const u8 one = 0x5A;
    Bytes cipher(98);
    ASSERT_EQ(1, _SM2_encrypt(nid, &one, 1, key.x.get(), key.y.get(), cipher.data()));
    EXPECT_EQ(0x04, cipher[0]);
    EXPECT_EQ(1, _SM2_point_is_on_curve(BnOf(&cipher[1], 32).get(), BnOf(&cipher[33], 32).get(), nid));
    u8 plain = 0;
    ASSERT_EQ(1, _SM2_decrypt(nid, cipher.data(), 98, key.d.get(), &plain));
    EXPECT_EQ(one, plain);

    // Any change of the marker, C1, C2 or C3 fails and leaves the output untouched.
    for (size_t pos : {size_t{0}, size_t{1}, size_t{40}, size_t{65}, size_t{66}, size_t{97}}) {
      SCOPED_TRACE(pos);
      Bytes bad = cipher;
      bad[pos] ^= 0x01;
      u8 sentinel = 0xC3;
      EXPECT_EQ(0, _SM2_decrypt(nid, bad.data(), 98, key.d.get(), &sentinel));
      EXPECT_EQ(0xC3, sentinel);
    }
    // The wrong private key.
    KeyPair other = NewKey(nid);
    EXPECT_EQ(0, _SM2_decrypt(nid, cipher.data(), 98, other.d.get(), &plain));

    // Longer messages spanning several KDF blocks, encrypted in place.
    Bytes msg(100);
    RAND_bytes(msg.data(), static_cast<int>(msg.size()));
    Bytes buf(msg.size() + 97);
    std::memcpy(buf.data(), msg.data(), msg.size());
    ASSERT_EQ(1, _SM2_encrypt(nid, buf.data(), 100, key.x.get(), key.y.get(), buf.data()));
    Bytes back(100);
    ASSERT_EQ(1, _SM2_decrypt(nid, buf.data(), static_cast<unsigned>(buf.size()), key.d.get(), back.data()));
    EXPECT_EQ(msg, back);
  }
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(Sm2Encrypt, RefusesBadInputsWithoutErrorEntries) {
  const int nid = NID_ChinaSM2256;
  KeyPair key = NewKey(nid);
  const u8 msg[4] = {1, 2, 3, 4};
  Bytes out(97 + 4, 0);
  ERR_clear_error();
  EXPECT_EQ(0, _SM2_encrypt(nid, msg, 0, key.x.get(), key.y.get(), out.data()));  // empty
  EXPECT_EQ(0, _SM2_encrypt(nid, msg, kSm2MaxMessageLength + 1, key.x.get(), key.y.get(),
                            out.data()));  // 8 * mlen would not fit 32 bits
  EXPECT_EQ(0, _SM2_encrypt(nid, msg, 4, key.x.get(), Plus(key.y.get(), 1).get(), out.data()));
  EXPECT_EQ(0, _SM2_encrypt(NID_sm3, msg, 4, key.x.get(), key.y.get(), out.data()));
  EXPECT_EQ(Bytes(out.size(), 0), out);

  ASSERT_EQ(1, _SM2_encrypt(nid, msg, 4, key.x.get(), key.y.get(), out.data()));
  u8 plain[4] = {};
  // Short cipher texts: 97 bytes or fewer hold no message (and 0 would wrap the length).
  for (unsigned clen : {0u, 1u, 96u, 97u}) {
    SCOPED_TRACE(clen);
    EXPECT_EQ(0, _SM2_decrypt(nid, out.data(), clen, key.d.get(), plain));
  }
  EXPECT_EQ(0, _SM2_decrypt(nid, out.data(), 0xFFFFFFFFu, key.d.get(), plain));  // beyond the cap
  // Private keys outside [1, n - 2].
  EXPECT_EQ(0, _SM2_decrypt(nid, out.data(), 101, Bn("0").get(), plain));
  EXPECT_EQ(0, _SM2_decrypt(nid, out.data(), 101, Plus(Order(nid), -1).get(), plain));
  // A C1 that is not a point of the curve.
  Bytes bad = out;
  bad[64] ^= 0x01;
  EXPECT_EQ(0, _SM2_decrypt(nid, bad.data(), 101, key.d.get(), plain));
  EXPECT_EQ(0, std::memcmp(plain, "\0\0\0\0", 4));
  EXPECT_EQ(1, _SM2_decrypt(nid, out.data(), 101, key.d.get(), plain));
  EXPECT_EQ(0, std::memcmp(plain, msg, 4));
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(Sm2Encrypt, LibraryCurveRoundTrip) {
  ERR_clear_error();  // what earlier tests of this process left: nothing here pushes errors
  const int prime256v1 = 415;
  KeyPair key = NewKey(prime256v1);
  EXPECT_EQ(1, _SM2_point_is_on_curve(key.x.get(), key.y.get(), prime256v1));
  EXPECT_EQ(0, _SM2_point_is_on_curve(key.x.get(), key.y.get(), NID_ChinaSM2256));
  const u8 msg[5] = {'h', 'e', 'l', 'l', 'o'};
  Bytes cipher(102);
  ASSERT_EQ(1, _SM2_encrypt(prime256v1, msg, 5, key.x.get(), key.y.get(), cipher.data()));
  u8 back[5];
  ASSERT_EQ(1, _SM2_decrypt(prime256v1, cipher.data(), 102, key.d.get(), back));
  EXPECT_EQ(0, std::memcmp(back, msg, 5));
  EXPECT_EQ(0, _SM2_decrypt(NID_ChinaSM2256, cipher.data(), 102, key.d.get(), back));
  EXPECT_EQ(0u, ERR_peek_error());
}

// Nonces and keys are drawn by rejection sampling: 32 bytes cut to the bit length of the
// largest allowed value, taken when they lie in [1, n - w]. Small ranges show that every value
// of the range comes out and nothing outside it.
TEST(Sm2Keys, RandomScalarsCoverTheirRangeAndNothingElse) {
  struct {
    const char *n;
    BN_ULONG w;
    unsigned max;  // n - w
  } const cases[] = {{"5", 1, 4}, {"7", 2, 5}, {"2", 1, 1}, {"21", 1, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const BnPtr n = Bn(c.n);
    std::vector<int> seen(c.max + 1, 0);
    for (int i = 0; i < 2000; ++i) {
      u8 k[32];
      ASSERT_TRUE(detail::RandomScalar(n.get(), c.w, k));
      EXPECT_EQ(Bytes(31, 0), Bytes(k, k + 31));
      ASSERT_GE(k[31], 1u);
      ASSERT_LE(k[31], c.max);
      ++seen[k[31]];
    }
    for (unsigned v = 1; v <= c.max; ++v) EXPECT_GT(seen[v], 0) << v;
  }
  u8 k[32];
  EXPECT_FALSE(detail::RandomScalar(Bn("2").get(), 2, k));
}

TEST(Sm2Keys, GeneratedKeysLieOnTheirCurve) {
  // The SM2 curves, P-256 and P-224 (an order well below 2^256) through the library's curves.
  for (int nid : {NID_ChinaSM2256, NID_ChinaSM2TEST256, 415, 713}) {
    SCOPED_TRACE(nid);
    KeyPair key = NewKey(nid);
    EXPECT_EQ(1, _SM2_point_is_on_curve(key.x.get(), key.y.get(), nid));
    EXPECT_FALSE(BN_is_zero(key.d.get()));
    EcGroupPtr group(EcGroupNewByCurveName(nid));
    ASSERT_NE(nullptr, group);
    EXPECT_LT(BN_cmp(key.d.get(), Plus(EC_GROUP_get0_order(group.get()), -1).get()), 0);
  }
  BnPtr d(BN_new()), x(BN_new()), y(BN_new());
  EXPECT_EQ(0, _SM2_generate_key(d.get(), x.get(), y.get(), NID_sm3));
  EXPECT_EQ(0, _SM2_generate_key(nullptr, x.get(), y.get(), NID_ChinaSM2256));
  // Off-curve and out-of-range points.
  const detail::SmCurve *curve = detail::SmCurve::Get(NID_ChinaSM2256);
  EXPECT_EQ(0, _SM2_point_is_on_curve(Bn("0").get(), Bn("0").get(), NID_ChinaSM2256));
  EXPECT_EQ(0, _SM2_point_is_on_curve(curve->prime(), Bn("1").get(), NID_ChinaSM2256));
  EXPECT_EQ(1, _SM2_point_is_on_curve(Bn(kSm2Curve.gx).get(), Bn(kSm2Curve.gy).get(), NID_ChinaSM2256));
  EXPECT_EQ(0, _SM2_point_is_on_curve(Bn(kSm2Curve.gx).get(), Bn(kSm2Curve.gy).get(), 922));
}

}  // namespace
}  // namespace cryptoext
