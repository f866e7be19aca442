// SM2 encryption for raw-byte keys and the SM2Cipher codec: every cipher-text form converts into
// the others and decrypts, tampered or short cipher texts are refused without reading past
// them, and the DER keeps its fixed INTEGER layout.
#include "DataEncryption.h"
#include "CMSEnvelopeOperations.h"

// First among the library headers: it replaces the library's NID_sm3 / NID_sm4_cbc macros.
#include "sm_objects.h"

#include <limits.h>

#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"
#include "sm2.h"

namespace {

using cryptoext::BnPtr;
using vesk_test::Bytes;
using vesk_test::HexBytes;

struct Sm2Key {
  Bytes d, x, y;
};

// One key pair for the whole file: key generation is the slow part.
const Sm2Key& TestKey() {
  // The key is built once, on the first call, because a function-local static is initialised only
  // once. A failed generation is recorded in whichever test calls first, and the key is still
  // returned.
  static const Sm2Key key = [] {
    Sm2Key k{Bytes(32), Bytes(32), Bytes(32)};
    EXPECT_EQ(cryptoext::_SM2_generate_keypair(k.d.data(), k.x.data(), k.y.data()), 1);
    return k;
  }();
  return key;
}

// BN_bin2bn reads the bytes as a big-endian number into a new BIGNUM, and BnPtr owns it. A
// temporary passed with .get() therefore lives only until the end of the full expression that
// makes the call.
BnPtr Bn(const Bytes& bytes) {
  return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// There is no bounds check: the caller keeps from + count within b.size().
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + from, b.begin() + from + count);
}

Bytes Pattern(size_t n, unsigned seed) { return vesk_test::PatternBytes(n, 31, seed); }

// Takes over an owned output buffer.
Bytes Take(unsigned char* p, int n) { return vesk_test::TakeBytes(p, n); }

// Splits a 64-byte X || Y into two 32-byte coordinates, so the input needs at least 64 bytes.
bool OnCurve(const Bytes& xy) {
  return cryptoext::_SM2_point_is_on_curve(Bn(Slice(xy, 0, 32)).get(), Bn(Slice(xy, 32, 32)).get(),
                                           cryptoext::NID_ChinaSM2256) == 1;
}

// Form conversions, n = plain size.
Bytes C1C3C2ToC1C2C3(const Bytes& c1c3c2) {
  // The input is C1 (64 bytes X || Y), then C3 (32 bytes), then C2 (n bytes), so n = size - 96.
  // For example, 112 bytes give n = 16: C3 is bytes 64-95 and C2 is bytes 96-111. The output moves
  // C2 to bytes 64-79 and C3 to bytes 80-111.
  const size_t n = c1c3c2.size() - 96;
  return Concat(Concat(Slice(c1c3c2, 0, 64), Slice(c1c3c2, 96, n)), Slice(c1c3c2, 64, 32));
}
Bytes C1C2C3ToC1C3C2(const Bytes& c1c2c3) {
  // This is the reverse move. With n = 16, C3 sits at bytes 80-111 (64 + n onward) and goes to
  // byte 64, and C2 (bytes 64-79) follows it.
  const size_t n = c1c2c3.size() - 96;
  return Concat(Concat(Slice(c1c2c3, 0, 64), Slice(c1c2c3, 64 + n, 32)), Slice(c1c2c3, 64, n));
}

Bytes EncryptV2(const Bytes& plain) {
  const Sm2Key& key = TestKey();
  // 97 = one marker byte + 64 bytes of C1 + 32 bytes of C3, with C2 as long as the plain text. The
  // primitive's plain pointer is non-const, hence the const_cast.
  Bytes out(plain.size() + 97);
  EXPECT_EQ(_SM2_encrypt_v2(920, const_cast<unsigned char*>(plain.data()),
                            static_cast<unsigned>(plain.size()), Bn(key.x).get(), Bn(key.y).get(),
                            out.data()),
            1);
  return out;
}

// 1 and the plain text, or 0 and whatever the output buffer (pre-filled with 0xAA) holds.
int DecryptV2(Bytes cipher, Bytes* plain) {
  // The output is cipher size - 97 bytes, filled with 0xAA. After a failure, callers can tell
  // untouched output (0xAA) from wiped output (zeros).
  plain->assign(cipher.size() - 97, 0xAA);
  return _SM2_decrypt_v2(920, cipher.data(), static_cast<unsigned>(cipher.size()),
                         Bn(TestKey().d).get(), plain->data());
}

Bytes Encrypt(const Bytes& plain) {
  // The key is copied, not referenced, because SM2_Encrypt takes non-const pointers that a const
  // reference cannot supply. The wrapper allocates out, Take adopts it, and a failure yields an
  // empty vector after the expectation is recorded.
  Sm2Key key = TestKey();
  unsigned char* out = nullptr;
  int n = 0;
  EXPECT_EQ(SM2_Encrypt(const_cast<unsigned char*>(plain.data()), static_cast<int>(plain.size()),
                        key.x.data(), 32, key.y.data(), 32, &out, &n),
            VESK_OK);
  return out ? Take(out, n) : Bytes();
}

VESK_RESULT Decrypt(Bytes cipher, Bytes* plain) {
  Bytes d = TestKey().d;
  unsigned char* out = nullptr;
  // n starts at -1 and out at null, so a failed call can be checked for leaving both outputs
  // exactly as they were.
  int n = -1;
  const VESK_RESULT result = SM2_Decrypt(cipher.data(), static_cast<int>(cipher.size()), d.data(),
                                         32, &out, &n);
  if (result == VESK_OK) {
    *plain = Take(out, n);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, -1);
  }
  return result;
}

VESK_RESULT Encode(Bytes c1c2c3, Bytes* der) {
  unsigned char* out = nullptr;
  int n = 0;
  // c1c2c3 is taken by value so data() is non-const. On any failure, the check below insists that
  // no buffer was handed out.
  const VESK_RESULT result = Encode_SM2Cipher(c1c2c3.data(), static_cast<int>(c1c2c3.size()),
                                              &out, &n);
  if (result == VESK_OK) *der = Take(out, n);
  EXPECT_TRUE(result == VESK_OK || out == nullptr);
  return result;
}

VESK_RESULT Decode(Bytes der, Bytes* c1c2c3) {
  unsigned char* out = nullptr;
  int n = 0;
  // This mirrors Encode. der is a by-value copy, so the decoder can be handed a non-const pointer
  // without touching the caller's bytes.
  const VESK_RESULT result =
      Decode_SM2Cipher(der.data(), static_cast<int>(der.size()), &out, &n);
  if (result == VESK_OK) *c1c2c3 = Take(out, n);
  EXPECT_TRUE(result == VESK_OK || out == nullptr);
  return result;
}

// A DER TLV with a definite length.
Bytes Tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  // Short form below 128 bytes. 0x81 plus one byte below 256. Otherwise 0x82 plus two bytes, so
  // content up to 0xFFFF bytes is supported. For example, 200 content bytes give the header "tag
  // 81 C8".
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  return Concat(out, content);
}

Bytes Seq(std::initializer_list<Bytes> children) {
  Bytes content;
  // Children are joined in the order given and wrapped with tag 0x30.
  for (const Bytes& child : children) content = Concat(content, child);
  return Tlv(0x30, content);
}

TEST(Sm2Encryption, EveryFormDecryptsToThePlainText) {
  const Sm2Key& key = TestKey();
  // At 200 bytes, C2 and the whole SEQUENCE need long-form lengths. The smaller sizes keep C2 in
  // the short form.
  for (size_t n : {size_t{1}, size_t{16}, size_t{33}, size_t{200}}) {
    SCOPED_TRACE(n);
    const Bytes plain = Pattern(n, static_cast<unsigned>(n));
    Bytes got;

    // 0x04 || C1 || C3 || C2 from the own primitive.
    const Bytes v2 = EncryptV2(plain);
    ASSERT_EQ(v2.size(), n + 97);
    EXPECT_EQ(v2[0], 0x04);
    // Bytes 1-64 after the marker must be a curve point, which shows that C1 really sits there.
    EXPECT_TRUE(OnCurve(Slice(v2, 1, 64)));
    EXPECT_EQ(DecryptV2(v2, &got), 1);
    EXPECT_EQ(got, plain);
    // Without its marker it is the C1C3C2 form; reordered, the library wrapper opens it,
    // which also places C3 at bytes 65-96.
    const Bytes c1c3c2(v2.begin() + 1, v2.end());
    ASSERT_EQ(Decrypt(C1C3C2ToC1C2C3(c1c3c2), &got), VESK_OK);
    EXPECT_EQ(got, plain);

    // C1 || C2 || C3 from the wrapper.
    const Bytes c1c2c3 = Encrypt(plain);
    ASSERT_EQ(c1c2c3.size(), n + 96);
    EXPECT_TRUE(OnCurve(Slice(c1c2c3, 0, 64)));
    ASSERT_EQ(Decrypt(c1c2c3, &got), VESK_OK);
    EXPECT_EQ(got, plain);
    // This is the opposite direction: wrapper output, reordered and given a leading 0x04, opens
    // with the own primitive.
    Bytes marked = Concat(Bytes{0x04}, C1C2C3ToC1C3C2(c1c2c3));
    EXPECT_EQ(DecryptV2(marked, &got), 1);
    EXPECT_EQ(got, plain);

    // 0x04 || C1 || C2 || C3 of the library, both ways.
    marked = Concat(Bytes{0x04}, c1c2c3);
    Bytes library_plain(n);
    EXPECT_EQ(cryptoext::_SM2_decrypt(920, marked.data(), static_cast<unsigned>(marked.size()),
                                      Bn(key.d).get(), library_plain.data()),
              1);
    EXPECT_EQ(library_plain, plain);
    Bytes library_cipher(n + 97);
    ASSERT_EQ(cryptoext::_SM2_encrypt(920, plain.data(), static_cast<unsigned>(n),
                                      Bn(key.x).get(), Bn(key.y).get(), library_cipher.data()),
              1);
    // The library's encryption output, without its marker, is the C1 || C2 || C3 that SM2_Decrypt
    // expects.
    ASSERT_EQ(Decrypt(Bytes(library_cipher.begin() + 1, library_cipher.end()), &got), VESK_OK);
    EXPECT_EQ(got, plain);

    // DER SM2Cipher.
    Bytes der, decoded;
    // DER round trip: Encode followed by Decode must give back the exact bytes.
    ASSERT_EQ(Encode(c1c2c3, &der), VESK_OK);
    ASSERT_EQ(Decode(der, &decoded), VESK_OK);
    EXPECT_EQ(decoded, c1c2c3);
  }
}

TEST(Sm2Encryption, PrimitiveWritesIntoThePlainTextBuffer) {
  const Sm2Key& key = TestKey();
  const Bytes plain = Pattern(40, 7);
  // Input and output share one buffer, enlarged to 40 + 97 bytes, so the cipher text overwrites
  // the plain text. This passes only if no plain byte is overwritten before the primitive has read
  // it.
  Bytes buffer = plain;
  buffer.resize(plain.size() + 97);
  ASSERT_EQ(_SM2_encrypt_v2(920, buffer.data(), 40, Bn(key.x).get(), Bn(key.y).get(),
                            buffer.data()),
            1);
  Bytes got;
  EXPECT_EQ(DecryptV2(buffer, &got), 1);
  EXPECT_EQ(got, plain);
}

// A changed byte anywhere fails; the own primitive leaves no unverified plain text behind.
TEST(Sm2Encryption, TamperedCipherTextsFail) {
  const Bytes plain = Pattern(16, 3);
  const Bytes v2 = EncryptV2(plain);       // 0x04, C1 1-64, C3 65-96, C2 97-112
  const Bytes c1c2c3 = Encrypt(plain);     // C1 0-63, C2 64-79, C3 80-111
  // Each case flips bit 0 of one byte in each layout. For n = 16, v2 has 113 bytes and c1c2c3 has
  // 112, so "last" is byte 112 (the final C2 byte) in v2 and byte 111 (the final C3 byte) in
  // c1c2c3.
  struct Case {
    const char* name;
    size_t v2_at, c1c2c3_at;
    bool checked_by_c3;  // the point is still valid, so only C3 tells
  };
  const Case cases[] = {
      {"C1", 10, 9, false}, {"C3", 70, 85, true}, {"C2", 100, 70, true}, {"last", 112, 111, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = v2;
    bad[c.v2_at] ^= 0x01;
    Bytes got;
    EXPECT_EQ(DecryptV2(bad, &got), 0);
    if (c.checked_by_c3) {
      // When only the C3 comparison catches the change, the primitive has already produced output,
      // and it must zero that output rather than leave it behind.
      EXPECT_EQ(got, Bytes(16, 0x00)) << "the output is wiped";
    }
    // This holds in both branches: neither a 0xAA-filled buffer nor a zeroed one equals the
    // pattern.
    EXPECT_NE(got, plain);

    bad = c1c2c3;
    bad[c.c1c2c3_at] ^= 0x01;
    // The Decrypt helper also checks that out stays null and n stays -1 on this refusal.
    EXPECT_EQ(Decrypt(bad, &got), VESK_ERR_FAILED);
  }
  Bytes wrong_marker = v2;
  // Any marker other than 0x04 is refused by the primitive.
  wrong_marker[0] = 0x02;
  Bytes got;
  EXPECT_EQ(DecryptV2(wrong_marker, &got), 0);
}

TEST(Sm2Encryption, WrongKeysFail) {
  Sm2Key key = TestKey();
  const Bytes plain = Pattern(16, 5);

  // A public key off the curve is refused before encryption.
  Bytes y = key.y;
  // Flipping the low bit of y leaves (x, y) off the curve. The wrapper must refuse before
  // allocating, and the primitive must return 0.
  y[31] ^= 0x01;
  unsigned char* out = nullptr;
  int n = 0;
  Bytes data = plain;
  EXPECT_EQ(SM2_Encrypt(data.data(), 16, key.x.data(), 32, y.data(), 32, &out, &n),
            VESK_ERR_FAILED);
  EXPECT_EQ(out, nullptr);
  Bytes buffer(16 + 97);
  EXPECT_EQ(_SM2_encrypt_v2(920, data.data(), 16, Bn(key.x).get(), Bn(y).get(), buffer.data()), 0);

  // Another private key does not open the cipher text; 0 and the order are no keys at all.
  Bytes other_d(32), other_x(32), other_y(32);
  ASSERT_EQ(cryptoext::_SM2_generate_keypair(other_d.data(), other_x.data(), other_y.data()), 1);
  Bytes cipher = Encrypt(plain);
  // out is still null from the refused encryption, and this call must keep it null.
  EXPECT_EQ(SM2_Decrypt(cipher.data(), static_cast<int>(cipher.size()), other_d.data(), 32, &out,
                        &n),
            VESK_ERR_FAILED);
  EXPECT_EQ(out, nullptr);
  Bytes v2 = EncryptV2(plain);
  Bytes got(16);
  for (const char* hex :
       {"00", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"}) {
    SCOPED_TRACE(hex);
    BIGNUM* d = nullptr;
    // BN_hex2bn returns the count of hex digits parsed, so 0 would mean the string did not parse.
    // Ownership passes to owner right after.
    ASSERT_NE(BN_hex2bn(&d, hex), 0);
    BnPtr owner(d);
    EXPECT_EQ(_SM2_decrypt_v2(920, v2.data(), static_cast<unsigned>(v2.size()), d, got.data()), 0);
  }
}

// SM2 private keys lie in [1, n - 2]: at the end of that range the own primitive gives the
// library's answer, opening with n - 2 and refusing n - 1 (whose public key -G is a point all
// the same).
TEST(Sm2Encryption, PrivateKeyRangeIsTheLibrarys) {
  // The group comes from the same curve identifier, 920, that every primitive call here uses, so
  // its order is the one those calls work with.
  cryptoext::EcGroupPtr group(cryptoext::EcGroupNewByCurveName(920));
  ASSERT_NE(group, nullptr);
  const Bytes plain = Pattern(16, 9);
  struct Case {
    unsigned below_order;
    int result;
  };
  // d = order - 2 must decrypt (result 1), and d = order - 1 must be refused (result 0).
  for (const Case& c : {Case{2, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.below_order);
    BnPtr d(BN_dup(EC_GROUP_get0_order(group.get())));
    ASSERT_EQ(BN_sub_word(d.get(), c.below_order), 1);
    cryptoext::EcPointPtr p(EC_POINT_new(group.get()));
    BnPtr x(BN_new()), y(BN_new());
    // With only the generator scalar set, EC_POINT_mul computes d·G, the public key that belongs
    // to d. Its affine x and y are the encryption key.
    ASSERT_EQ(EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), p.get(), x.get(), y.get(), nullptr), 1);

    Bytes v2(plain.size() + 97);
    ASSERT_EQ(_SM2_encrypt_v2(920, const_cast<unsigned char*>(plain.data()), 16, x.get(), y.get(),
                              v2.data()),
              1);
    // The output is pre-filled with 0xAA. On refusal it must read all zeros, so this refusal path
    // also clears the output.
    Bytes got(16, 0xAA);
    EXPECT_EQ(_SM2_decrypt_v2(920, v2.data(), static_cast<unsigned>(v2.size()), d.get(), got.data()),
              c.result);
    EXPECT_EQ(got, c.result == 1 ? plain : Bytes(16, 0x00));

    // The same cipher text in library layout: strip the marker, swap C3 and C2 into C1 || C2 ||
    // C3, and put the 0x04 back.
    Bytes library = Concat(Bytes{0x04}, C1C3C2ToC1C2C3(Bytes(v2.begin() + 1, v2.end())));
    Bytes library_plain(16);
    EXPECT_EQ(cryptoext::_SM2_decrypt(920, library.data(), static_cast<unsigned>(library.size()),
                                      d.get(), library_plain.data()),
              c.result);
  }
}

// Lengths that cannot be right are refused before anything is read: each buffer here is as
// long as its length says, or a single byte when the length claims more.
TEST(Sm2Encryption, RefusesImpossibleLengthsWithoutReadingThem) {
  Sm2Key key = TestKey();
  struct DecryptCase {
    int length;
    VESK_RESULT result;
  };
  // The lengths cover negative, zero, one, 95, and 96 (C1 + C3 with no C2), where every case is
  // short of the 97-byte minimum for at least one C2 byte, plus lengths far past the buffer.
  const DecryptCase decrypt_cases[] = {
      {-1, VESK_ERR_FAILED}, {0, VESK_ERR_FAILED},       {1, VESK_ERR_FAILED},
      {95, VESK_ERR_FAILED}, {96, VESK_ERR_FAILED},      {INT_MAX, VESK_ERR_FAILED},
      {96 + 0x20000000, VESK_ERR_FAILED},
  };
  for (const DecryptCase& c : decrypt_cases) {
    SCOPED_TRACE(c.length);
    std::unique_ptr<unsigned char[]> cipher(
        new unsigned char[c.length > 0 && c.length <= 96 ? c.length : 1]());
    unsigned char* out = nullptr;
    int n = -1;
    EXPECT_EQ(SM2_Decrypt(cipher.get(), c.length, key.d.data(), 32, &out, &n), c.result);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, -1);
  }

  for (unsigned length : {0u, 1u, 96u, 97u, 97u + 0x20000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    // Lengths up to 97 get length + 1 bytes, so even 0 has room for the marker. Larger lengths get
    // one byte. 97 is marker + C1 + C3 with no C2.
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[length <= 97 ? length + 1 : 1]());
    // A valid marker means a refusal cannot come only from the marker check.
    cipher[0] = 0x04;
    unsigned char plain[1] = {0x5A};
    EXPECT_EQ(_SM2_decrypt_v2(920, cipher.get(), length, Bn(key.d).get(), plain), 0);
    // The one-byte output must still hold 0x5A, so nothing was written on refusal.
    EXPECT_EQ(plain[0], 0x5A);
  }

  struct EncryptCase {
    int length;
    VESK_RESULT result;
  };
  const EncryptCase encrypt_cases[] = {
      {-1, VESK_ERR_INVALID_ARG},
      {0, VESK_ERR_FAILED},  // no key stream of 0 bits
      {0x20000000, VESK_ERR_INVALID_ARG},
      {INT_MAX, VESK_ERR_INVALID_ARG},
  };
  for (const EncryptCase& c : encrypt_cases) {
    SCOPED_TRACE(c.length);
    unsigned char plain[1] = {0};
    unsigned char* out = nullptr;
    int n = -1;
    // Every refusal must leave out null and n at -1.
    EXPECT_EQ(SM2_Encrypt(plain, c.length, key.x.data(), 32, key.y.data(), 32, &out, &n),
              c.result);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, -1);
  }
  for (unsigned length : {0u, 0x20000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    unsigned char plain[1] = {0};
    unsigned char cipher[1] = {0x5A};
    // cipher[0] keeps 0x5A, so the primitive wrote nothing before refusing.
    EXPECT_EQ(_SM2_encrypt_v2(920, plain, length, Bn(key.x).get(), Bn(key.y).get(), cipher), 0);
    EXPECT_EQ(cipher[0], 0x5A);
  }
}

TEST(Sm2Encryption, RefusesMissingArguments) {
  Sm2Key key = TestKey();
  unsigned char data[120] = {0};
  unsigned char* out = nullptr;
  int n = 0;
  // Each call leaves out one argument or passes a zero or negative key length, and each is
  // reported as VESK_ERR_INVALID_ARG.
  EXPECT_EQ(SM2_Encrypt(nullptr, 16, key.x.data(), 32, key.y.data(), 32, &out, &n),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Encrypt(data, 16, nullptr, 32, key.y.data(), 32, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Encrypt(data, 16, key.x.data(), 0, key.y.data(), 32, &out, &n),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Encrypt(data, 16, key.x.data(), 32, key.y.data(), 32, nullptr, &n),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Decrypt(nullptr, 112, key.d.data(), 32, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Decrypt(data, 112, nullptr, 32, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Decrypt(data, 112, key.d.data(), -32, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM2_Decrypt(data, 112, key.d.data(), 32, &out, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
  // A null public x, and next a null private key with 113 = 16 + 97 bytes. data is large enough to
  // hold 113.
  EXPECT_EQ(_SM2_encrypt_v2(920, data, 1, nullptr, Bn(key.y).get(), data), 0);
  EXPECT_EQ(_SM2_decrypt_v2(920, data, 113, nullptr, data), 0);
}

// ---- SM2Cipher ----

// Each INTEGER keeps its 32-byte field whole; a set top bit adds one 0x00.
TEST(Sm2Cipher, IntegersHoldTheWholeCoordinate) {
  struct Case {
    unsigned char x0, y0;
    const char* x_header;
    const char* y_header;
  };
  const Case cases[] = {
      {0x9A, 0x00, "02 21 00", "02 20"},
      {0x7F, 0x80, "02 20", "02 21 00"},
      {0x00, 0x00, "02 20", "02 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_header);
    Bytes x(32, 0x11), y(32, 0x22);
    x[0] = c.x0;
    y[0] = c.y0;
    const Bytes c2{0x33}, c3(32, 0x44);
    const Bytes c1c2c3 = Concat(Concat(Concat(x, y), c2), c3);
    Bytes der;
    ASSERT_EQ(Encode(c1c2c3, &der), VESK_OK);
    // The expected DER order is X, Y, C3, C2, unlike the C1 || C2 || C3 input, where C2 comes
    // before C3.
    const Bytes content = Concat(Concat(Concat(Concat(HexBytes(c.x_header), x), HexBytes(c.y_header)), y),
                                 Concat(Tlv(0x04, c3), Tlv(0x04, c2)));
    EXPECT_EQ(der, Tlv(0x30, content));
  }
}

TEST(Sm2Cipher, DecodeGivesTheEncodedCipherTextBack) {
  // 127 is the largest short-form length for C2. 300 needs the 0x82 two-byte form.
  for (size_t n : {size_t{1}, size_t{30}, size_t{127}, size_t{300}}) {
    SCOPED_TRACE(n);
    Bytes c1c2c3 = Pattern(96 + n, static_cast<unsigned>(n));
    // The top bytes of X and Y alternate between 0x00 and 0xF0, so both plain and 0x00-prefixed
    // INTEGERs go through the round trip.
    c1c2c3[0] = static_cast<unsigned char>(n & 1 ? 0x00 : 0xF0);
    c1c2c3[32] = static_cast<unsigned char>(n & 1 ? 0xF0 : 0x00);
    Bytes der, decoded;
    ASSERT_EQ(Encode(c1c2c3, &der), VESK_OK);
    ASSERT_EQ(Decode(der, &decoded), VESK_OK);
    EXPECT_EQ(decoded, c1c2c3);
  }
}

// Minimal INTEGERs as other encoders write them: shorter ones are left-padded, a 0x00 in
// front of a set top bit is dropped.
TEST(Sm2Cipher, DecodeRightAlignsCoordinates) {
  const Bytes x31(31, 0x55);
  const Bytes y32 = Concat(Bytes{0x96}, Bytes(31, 0x66));
  const Bytes c3(32, 0x77), c2 = HexBytes("88 99");
  // X has 31 bytes and is padded to 32 with one leading 0x00. Y has 33 bytes, 00 then 96, and
  // loses the 0x00. The output order is X, Y, C2, C3.
  const Bytes der = Seq({Tlv(0x02, x31), Tlv(0x02, Concat(Bytes{0x00}, y32)), Tlv(0x04, c3),
                         Tlv(0x04, c2)});
  Bytes decoded;
  ASSERT_EQ(Decode(der, &decoded), VESK_OK);
  EXPECT_EQ(decoded, Concat(Concat(Concat(Concat(Bytes{0x00}, x31), y32), c2), c3));
}

TEST(Sm2Cipher, DecodeRefusesWrongShapesAndBadBytes) {
  const Bytes x = Tlv(0x02, Bytes(32, 0x11)), y = Tlv(0x02, Bytes(32, 0x22));
  const Bytes h = Tlv(0x04, Bytes(32, 0x33)), c2 = Tlv(0x04, Bytes(5, 0x44));
  const Bytes good = Seq({x, y, h, c2});
  struct Case {
    const char* name;
    Bytes der;
    VESK_RESULT result;
  };
  // Shape errors report VESK_ERR_INVALID_FORMAT, while input that does not parse as DER
  // (truncated, or a length beyond the data) reports VESK_ERR_FAILED.
  const Case cases[] = {
      {"three fields", Seq({x, y, h}), VESK_ERR_INVALID_FORMAT},
      {"five fields", Seq({x, y, h, c2, c2}), VESK_ERR_INVALID_FORMAT},
      {"X of 34 bytes", Seq({Tlv(0x02, Bytes(34, 0x01)), y, h, c2}), VESK_ERR_INVALID_FORMAT},
      {"Y of 34 bytes", Seq({x, Tlv(0x02, Bytes(34, 0x01)), h, c2}), VESK_ERR_INVALID_FORMAT},
      {"HASH of 31 bytes", Seq({x, y, Tlv(0x04, Bytes(31, 0x33)), c2}), VESK_ERR_INVALID_FORMAT},
      {"HASH of 33 bytes", Seq({x, y, Tlv(0x04, Bytes(33, 0x33)), c2}), VESK_ERR_INVALID_FORMAT},
      {"primitive root", Tlv(0x04, Bytes(40, 0x01)), VESK_ERR_INVALID_FORMAT},
      {"truncated", Bytes(good.begin(), good.end() - 1), VESK_ERR_FAILED},
      {"length beyond the input", HexBytes("30 84 7F FF FF FF 02 01 00"), VESK_ERR_FAILED},
      {"one byte", HexBytes("30"), VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes decoded;
    EXPECT_EQ(Decode(c.der, &decoded), c.result);
  }

  Bytes der = good;
  unsigned char* out = nullptr;
  int n = 0;
  EXPECT_EQ(Decode_SM2Cipher(nullptr, 10, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Decode_SM2Cipher(der.data(), 0, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Decode_SM2Cipher(der.data(), -1, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Decode_SM2Cipher(der.data(), static_cast<int>(der.size()), nullptr, &n),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
}

TEST(Sm2Cipher, EncodeNeedsAtLeastOneC2Byte) {
  Bytes der;
  // 96 bytes are C1 + C3 with no C2, which is refused. 97 bytes leave C2 as the single byte at
  // index 64.
  EXPECT_EQ(Encode(Pattern(96, 1), &der), VESK_ERR_INVALID_ARG);
  ASSERT_EQ(Encode(Pattern(97, 1), &der), VESK_OK);
  // The last field is the one-byte CipherText.
  EXPECT_EQ(Slice(der, der.size() - 3, 3), Concat(HexBytes("04 01"), Bytes{Pattern(97, 1)[64]}));

  Bytes data = Pattern(100, 1);
  unsigned char* out = nullptr;
  int n = 0;
  EXPECT_EQ(Encode_SM2Cipher(nullptr, 100, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_SM2Cipher(data.data(), -1, &out, &n), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_SM2Cipher(data.data(), 100, &out, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);

  NodeEx* node = nullptr;
  // A null fourth pointer or a negative length is refused, and node stays null.
  EXPECT_EQ(ConstructNode_SM2Cipher(data.data(), data.data(), data.data(), nullptr, 1, &node),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConstructNode_SM2Cipher(data.data(), data.data(), data.data(), data.data(), -1, &node),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(node, nullptr);
}

class Sm2CipherTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // log_ is built fresh for each test. If capture did not open, the test stops here.
    ASSERT_TRUE(log_.ok()) << "logging did not open on the capture file";
  }
  // Searches everything captured so far, so a message from an earlier call in the same test also
  // matches unless Clear() runs first.
  bool Logged(const std::string& text) const { return log_.Text().find(text) != std::string::npos; }
  LogCapture log_;
};

TEST_F(Sm2CipherTrace, FailuresNameTheirStep) {
  Bytes der;
  EXPECT_EQ(Encode(Pattern(96, 1), &der), VESK_ERR_INVALID_ARG);
  // The expected text must match exactly, including the two tabs and the trailing newline.
  EXPECT_TRUE(Logged("(Encode_SM2Cipher -- Check C2 byte size.)\t\t--Failed:(0x80070057) "
                     "[Reason:nC2Size <= 0]\n"))
      << log_.Text();

  const Bytes x = Tlv(0x02, Bytes(32, 0x11));
  Bytes decoded;
  // Three INTEGER fields make a SEQUENCE with the wrong number of nodes.
  EXPECT_EQ(Decode(Seq({x, x, x}), &decoded), VESK_ERR_INVALID_FORMAT);
  EXPECT_TRUE(Logged("(Decode_SM2Cipher -- Invalid SM2Cipher nodes number.)\t\t--Failed:"
                     "(0xa0071041) [Reason:true]\n"))
      << log_.Text();
  EXPECT_EQ(Decode(Seq({x, x, Tlv(0x04, Bytes(31, 0)), x}), &decoded), VESK_ERR_INVALID_FORMAT);
  EXPECT_TRUE(Logged("(Decode_SM2Cipher -- Check SM3 hash size in SM2Cipher.)\t\t--Failed:"
                     "(0xa0071041) [Reason:SM3_HASH_SIZE != nHASH]\n"))
      << log_.Text();

  // No C2: the library refuses the cipher text.
  Bytes c1c2c3 = Encrypt(Pattern(16, 1));
  // 96 bytes read as C1 and C3 with zero C2 bytes. The library decrypt is refused, and the log
  // names that step.
  c1c2c3.resize(96);
  Bytes plain;
  EXPECT_EQ(Decrypt(c1c2c3, &plain), VESK_ERR_FAILED);
  EXPECT_TRUE(Logged("(SM2_Decrypt -- _SM2_decrypt)\t\t--Failed:(0xffffffff) "
                     "[Reason:1 != nResult]\n"))
      << log_.Text();
}

// One encoding per cipher text: every deviation from DER is refused with VESK_ERR_INVALID_FORMAT
// at a named step and nothing is handed out; the forms accepted are the canonical one, the
// 33-byte INTEGER with its 0x00 (needed or needless) and the shorter minimal INTEGERs that
// other encoders write.
TEST_F(Sm2CipherTrace, DecodeAcceptsOnlyDer) {
  const Bytes x(32, 0x11), y(32, 0x22), c3(32, 0x33), c2(5, 0x44);
  const Bytes X = Tlv(0x02, x), Y = Tlv(0x02, y), H = Tlv(0x04, c3), C = Tlv(0x04, c2);
  const Bytes content = Concat(Concat(Concat(X, Y), H), C);
  const Bytes high = Concat(Bytes{0x9A}, Bytes(31, 0x11));  // top bit set
  struct Refused {
    const char* name;
    Bytes der;
    const char* step;
  };
  // Each entry differs from the canonical DER in one respect and must be refused with that step's
  // message.
  const Refused refused[] = {
      {"root tagged SET", Tlv(0x31, content), "Check SM2Cipher tags."},
      {"root tagged [0]", Tlv(0xA0, content), "Check SM2Cipher tags."},
      {"X as OCTET STRING", Seq({Tlv(0x04, x), Y, H, C}), "Check SM2Cipher tags."},
      {"Y as OCTET STRING", Seq({X, Tlv(0x04, y), H, C}), "Check SM2Cipher tags."},
      {"trailing bytes after the SEQUENCE", Concat(Seq({X, Y, H, C}), Bytes{0x00}),
       "Check SM2Cipher DER encoding."},
      {"long-form length for a short length", Concat(HexBytes("30 81 6D"), content),
       "Check SM2Cipher DER encoding."},
      {"indefinite-length root", Concat(Concat(HexBytes("30 80"), content), HexBytes("00 00")),
       "Check SM2Cipher DER encoding."},
      {"negative INTEGER", Seq({Tlv(0x02, high), Y, H, C}),
       "Check XCoordinate INTEGER in SM2Cipher."},
      {"empty INTEGER", Seq({X, Tlv(0x02, Bytes()), H, C}),
       "Check YCoordinate INTEGER in SM2Cipher."},
      {"33-byte X with a non-zero top byte", Seq({Tlv(0x02, Concat(Bytes{0x01}, high)), Y, H, C}),
       "Check XCoordinate INTEGER in SM2Cipher."},
      {"short INTEGER with a needless 00", Seq({Tlv(0x02, HexBytes("00 05 06")), Y, H, C}),
       "Check XCoordinate INTEGER in SM2Cipher."},
      {"long-form length inside", Seq({X, Y, H, Concat(HexBytes("04 81 05"), c2)}),
       "Check SM2Cipher DER encoding."},
      {"empty CipherText", Seq({X, Y, H, Tlv(0x04, Bytes())}),
       "Check CipherText size in SM2Cipher."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // Clearing the log first means the match below can only come from this case.
    log_.Clear();
    Bytes decoded;
    EXPECT_EQ(Decode(r.der, &decoded), VESK_ERR_INVALID_FORMAT);  // checks nothing is handed out
    EXPECT_TRUE(Logged(std::string("(Decode_SM2Cipher -- ") + r.step +
                       ")\t\t--Failed:(0xa0071041) [Reason:true]\n"))
        << log_.Text();
  }

  struct Accepted {
    const char* name;
    Bytes der;
    Bytes c1c2c3;
  };
  const Bytes c1c2c3 = Concat(Concat(Concat(x, y), c2), c3);
  const Bytes zero_led = Concat(Bytes{0x00}, Bytes(31, 0x11));
  // These forms are accepted. Each decoded coordinate comes out exactly 32 bytes, padded on the
  // left or stripped of one leading 0x00.
  const Accepted accepted[] = {
      {"canonical 32-byte INTEGERs", Seq({X, Y, H, C}), c1c2c3},
      {"32 bytes with a leading 00 kept", Seq({Tlv(0x02, zero_led), Y, H, C}),
       Concat(Concat(Concat(zero_led, y), c2), c3)},
      {"33 bytes with a leading 00", Seq({Tlv(0x02, Concat(Bytes{0x00}, high)), Y, H, C}),
       Concat(Concat(Concat(high, y), c2), c3)},
      {"33 bytes with a needless 00", Seq({X, Tlv(0x02, Concat(Bytes{0x00}, y)), H, C}), c1c2c3},
      {"33 bytes with a needless 00 before 00",
       Seq({Tlv(0x02, Concat(Bytes{0x00}, zero_led)), Y, H, C}),
       Concat(Concat(Concat(zero_led, y), c2), c3)},
      {"short minimal INTEGERs", Seq({Tlv(0x02, Bytes(31, 0x11)), Tlv(0x02, Bytes{0x00}), H, C}),
       Concat(Concat(Concat(zero_led, Bytes(32, 0x00)), c2), c3)},
  };
  for (const Accepted& a : accepted) {
    SCOPED_TRACE(a.name);
    Bytes decoded;
    ASSERT_EQ(Decode(a.der, &decoded), VESK_OK);
    EXPECT_EQ(decoded, a.c1c2c3);
  }

  // The stock CLI's own SM2 cipher texts (minimal INTEGERs, one of them shorter than 32
  // bytes) decode and open with the key.
  const std::string dir = std::string(VESK_TEST_DATA_DIR) + "/sm2cipher/";
  const Bytes plain = FixtureFile(dir + "plain.bin");
  Bytes d = FixtureFile(dir + "key.hex");
  // The key file holds hex text, so it is converted to raw bytes, which must be 32.
  d = HexBytes(std::string(d.begin(), d.end()));
  ASSERT_EQ(d.size(), 32u);
  for (const char* name : {"wide.der", "short.der"}) {
    SCOPED_TRACE(name);
    Bytes decoded;
    ASSERT_EQ(Decode(FixtureFile(dir + name), &decoded), VESK_OK);
    // The decoded length is plain + 96, so C2 is as long as the plain text.
    ASSERT_EQ(decoded.size(), plain.size() + 96);
    EXPECT_TRUE(OnCurve(Slice(decoded, 0, 64)));
    unsigned char* out = nullptr;
    int n = 0;
    ASSERT_EQ(SM2_Decrypt(decoded.data(), static_cast<int>(decoded.size()), d.data(), 32, &out, &n),
              VESK_OK);
    EXPECT_EQ(Take(out, n), plain);
  }
}

}  // namespace
