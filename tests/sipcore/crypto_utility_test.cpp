// The input-crypto utilities: hexadecimal text, random bytes, RSA and SM2 encryption, the
// storage cipher, RSA signature verification and the stack-safe regular-expression match.
#include "SIPCryptoUtility.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "CMSEnvelopeOperations.h"
#include "DataEncryption.h"
#include "SIPRegexGrammar.h"
#include "SIPRegexMatch.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"
#include "fake_random.h"
#include "release_test_support.h"
#include "sm2.h"

namespace {

using sipcore_test::Bytes;
using sipcore_test::RSATestKey;
using sipcore_test::SM2TestKey;
using vesk_test::TakeBytes;

// SM4-CBC with PKCS#7 padding by the crypto library's own SM4, for comparison.
Bytes LibrarySM4CBC(const Bytes &iv, const Bytes &key, const Bytes &plain) {
  const cryptoext::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n1, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

TEST(HexTextTest, DecodesHexadecimalText) {
  struct Case {
    const char *text;
    bool reversed;
    unsigned int result;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0a1B", false, VESK_OK, {0x0A, 0x1B}},
      {"0a1B", true, VESK_OK, {0x1B, 0x0A}},
      {"ABC", false, VESK_OK, {0xAB}},  // a trailing odd digit is ignored
      {"", false, VESK_OK, {}},
      {"0x12", false, VESK_ERR_INVALID_ARG, {}},
      {"12 34", false, VESK_ERR_INVALID_ARG, {}},
      {"1g", false, VESK_ERR_INVALID_ARG, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    unsigned char *out = nullptr;
    int size = -1;
    ASSERT_EQ(ConvertStringToBinaryData(&text[0], &out, &size, c.reversed), c.result);
    if (c.result == VESK_OK) {
      EXPECT_EQ(size, static_cast<int>(c.bytes.size()));
      EXPECT_EQ(TakeBytes(out, size), c.bytes);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, -1);
    }
  }
  unsigned char *out = nullptr;
  int size = 0;
  char text[] = "00";
  EXPECT_EQ(ConvertStringToBinaryData(nullptr, &out, &size, false), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConvertStringToBinaryData(text, nullptr, &size, false), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConvertStringToBinaryData(text, &out, nullptr, false), VESK_ERR_INVALID_ARG);
}

TEST(HexTextTest, EncodesBytesAsHexadecimalText) {
  struct Case {
    Bytes bytes;
    bool upper, reversed;
    const char *text;
  };
  const Case cases[] = {
      {{0xAB, 0x01}, true, false, "AB01"},
      {{0xAB, 0x01}, false, true, "01ab"},
      {{}, true, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Bytes data = c.bytes;
    char *text = nullptr;
    ASSERT_EQ(ConvertBinaryDataToString(data.data(), static_cast<int>(data.size()), c.upper,
                                        c.reversed, &text),
              VESK_OK);
    EXPECT_EQ(sipcore_test::TakeText(text), c.text);
  }
  unsigned char byte = 1;
  EXPECT_EQ(ConvertBinaryDataToString(&byte, 1, true, false, nullptr), VESK_ERR_INVALID_ARG);
  char *text = nullptr;
  EXPECT_EQ(ConvertBinaryDataToString(nullptr, 4, true, false, &text), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(text, nullptr);
}

TEST(SwapByteOrderTest, ReversesInPlace) {
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}}};
  for (const auto &c : cases) {
    Bytes data = c.first;
    SwapByteOrder(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(data, c.second);
  }
}

TEST(GenRandomDataTest, RefusesBadArguments) {
  unsigned char buf[4] = {0};
  EXPECT_EQ(GenRandomData(nullptr, 4, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GenRandomData(buf, 0, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GenRandomData(buf, -1, false), VESK_ERR_INVALID_ARG);
}

TEST(GenRandomDataTest, NonZeroBytesComeFromTheGenerator) {
  // Many bytes: about 16 of 4096 come out zero and must be replaced.
  Bytes buf(4096);
  ASSERT_EQ(GenRandomData(buf.data(), static_cast<int>(buf.size()), true), VESK_OK);
  for (unsigned char b : buf) ASSERT_NE(b, 0);

  // Zero bytes are replaced by further draws of the same generator, never by another source.
  const Bytes script = {0x00, 0x11, 0x00, 0x22, /* replacements: */ 0x00, 0x33, 0x44};
  FakeRandom fake(FakeRandom::Mode::kScripted, script);
  unsigned char four[4] = {0};
  ASSERT_EQ(GenRandomData(four, 4, true), VESK_OK);
  EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x44, 0x11, 0x33, 0x22}));
}

TEST(GenRandomDataTest, GeneratorFailuresAreReported) {
  struct Case {
    FakeRandom::Mode mode;
    bool nonZero;
  };
  const Case cases[] = {
      {FakeRandom::Mode::kBytesFail, false},
      {FakeRandom::Mode::kNotSeeded, false},
      // A generator that only yields zeros cannot fill a no-zero buffer: no endless loop.
      {FakeRandom::Mode::kAlwaysZero, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FakeRandom fake(c.mode);
    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(GenRandomData(buf, 8, c.nonZero), VESK_ERR_FAILED);
    if (c.mode != FakeRandom::Mode::kNotSeeded) {
      EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0)) << "a failed draw leaves no usable bytes";
    }
  }
}

TEST(RSAEncryptTest, EncryptsUnderADerPublicKey) {
  const RSATestKey &key = RSATestKey::Get1024();
  Bytes der = key.PublicDer();
  Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char *out = nullptr;
  int size = 0;
  ASSERT_EQ(RSA_Encrypt_ByPubKey(der.data(), static_cast<int>(der.size()), plain.data(),
                                 static_cast<int>(plain.size()), &out, &size, RSA_PKCS1_PADDING),
            VESK_OK);
  ASSERT_EQ(size, 128);
  EXPECT_EQ(key.Decrypt(TakeBytes(out, size), RSA_PKCS1_PADDING), plain);
}

TEST(RSAEncryptTest, RefusesShortOrBrokenKeys) {
  const cryptoext::PkeyPtr small(EVP_RSA_gen(512));
  unsigned char *der512 = nullptr;
  const int n512 = i2d_RSAPublicKey(EVP_PKEY_get0_RSA(small.get()), &der512);
  Bytes key512(der512, der512 + n512);
  OPENSSL_free(der512);
  Bytes broken = {0x30, 0x03, 0x02, 0x01};
  Bytes plain(16, 0x5A);

  struct Case {
    const char *name;
    Bytes key;
    unsigned char *plain;
    unsigned int result;
  };
  const Case cases[] = {
      {"512-bit key", key512, plain.data(), VESK_ERR_FAILED},
      {"not a key", broken, plain.data(), VESK_ERR_FAILED},
      {"no plain data", RSATestKey::Get1024().PublicDer(), nullptr, VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes key = c.key;
    unsigned char *out = nullptr;
    int size = 0;
    EXPECT_EQ(RSA_Encrypt_ByPubKey(key.data(), static_cast<int>(key.size()), c.plain, 16, &out,
                                   &size, RSA_PKCS1_PADDING),
              c.result);
    EXPECT_EQ(out, nullptr);
  }
  // A block that the key cannot take is an encryption failure (raw RSA needs a full block).
  Bytes key = RSATestKey::Get2048().PublicDer();
  Bytes block(128, 0x01);
  unsigned char *out = nullptr;
  int size = 0;
  EXPECT_EQ(RSA_Encrypt_ByPubKey(key.data(), static_cast<int>(key.size()), block.data(), 128, &out,
                                 &size, RSA_NO_PADDING),
            VESK_ERR_ENCRYPT_FAILED);
  EXPECT_EQ(out, nullptr);
}

TEST(StorageCipherTest, IsSM4CBCKeyedFromTheKDFOfThePin) {
  Bytes pin(32);
  for (size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<unsigned char>(0xA0 + i);
  Bytes derived(32);
  ASSERT_EQ(cryptoext::_SM2_KDF(pin.data(), 32, 256, derived.data()), 1);
  const Bytes iv(derived.begin(), derived.begin() + 16);
  const Bytes key(derived.begin() + 16, derived.end());

  for (size_t n : {size_t{0}, size_t{5}, size_t{16}, size_t{33}}) {
    SCOPED_TRACE(n);
    Bytes plain(n, 0x61);
    unsigned char *out = nullptr;
    int size = 0;
    ASSERT_EQ(SM4EncryptByPin_CBC(plain.data(), static_cast<int>(n), pin.data(), 32, &out, &size),
              VESK_OK);
    const Bytes cipher = TakeBytes(out, size);
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(cipher, LibrarySM4CBC(iv, key, plain));

    // Deterministic, and reversible under the same pin.
    ASSERT_EQ(SM4EncryptByPin_CBC(plain.data(), static_cast<int>(n), pin.data(), 32, &out, &size),
              VESK_OK);
    EXPECT_EQ(TakeBytes(out, size), cipher);
    Bytes again = cipher;
    ASSERT_EQ(SM4DecryptByPin_CBC(again.data(), static_cast<int>(again.size()), pin.data(), 32,
                                  &out, &size),
              VESK_OK);
    EXPECT_EQ(TakeBytes(out, size), plain);
  }

  Bytes data(8, 1);
  unsigned char *out = nullptr;
  int size = 0;
  EXPECT_EQ(SM4EncryptByPin_CBC(data.data(), 8, nullptr, 32, &out, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM4EncryptByPin_CBC(data.data(), 8, pin.data(), 0, &out, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM4EncryptByPin_CBC(data.data(), 8, pin.data(), 32, nullptr, &size),
            VESK_ERR_INVALID_ARG);
  // A cipher text that is not whole blocks does not decrypt.
  EXPECT_NE(SM4DecryptByPin_CBC(data.data(), 8, pin.data(), 32, &out, &size), VESK_OK);
  EXPECT_EQ(out, nullptr);
}

TEST(SM2EncryptTest, HandsOutC1C3C2WithoutTheMarker) {
  const SM2TestKey &key = SM2TestKey::Get();
  Bytes x(key.x, key.x + 32), y(key.y, key.y + 32);
  Bytes plain(16);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i + 1);
  unsigned char *out = nullptr;
  int size = 0;
  ASSERT_EQ(SM2_Encrypt_C1C3C2(plain.data(), 16, x.data(), 32, y.data(), 32, &out, &size), VESK_OK);
  ASSERT_EQ(size, 112);
  EXPECT_EQ(key.Decrypt(TakeBytes(out, size)), plain);

  // The DER form carries the same encryption as SM2Cipher.
  ASSERT_EQ(SM2_Encrypt_C1C3C2_ASN1(plain.data(), 16, x.data(), 32, y.data(), 32, &out, &size),
            VESK_OK);
  Bytes der = TakeBytes(out, size);
  ASSERT_EQ(Decode_SM2Cipher(der.data(), static_cast<int>(der.size()), &out, &size), VESK_OK);
  Bytes c1c2c3 = TakeBytes(out, size);
  Bytes d(key.d, key.d + 32);
  ASSERT_EQ(SM2_Decrypt(c1c2c3.data(), static_cast<int>(c1c2c3.size()), d.data(), 32, &out, &size),
            VESK_OK);
  EXPECT_EQ(TakeBytes(out, size), plain);
}

TEST(SM2EncryptTest, RefusesBadKeysAndSizes) {
  const SM2TestKey &key = SM2TestKey::Get();
  Bytes x(key.x, key.x + 32), y(key.y, key.y + 32);
  Bytes offCurve = y;
  offCurve[31] ^= 0x01;
  Bytes plain(16, 0x42);
  struct Case {
    const char *name;
    int plainSize;
    Bytes *y;
    int xSize, ySize;
    unsigned int result;
  };
  const Case cases[] = {
      {"point off the curve", 16, &offCurve, 32, 32, VESK_ERR_FAILED},
      {"short X", 16, &y, 31, 32, VESK_ERR_INVALID_ARG},
      {"short Y", 16, &y, 32, 16, VESK_ERR_INVALID_ARG},
      {"empty plain text", 0, &y, 32, 32, VESK_ERR_INVALID_ARG},
      {"negative plain size", -5, &y, 32, 32, VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char *out = nullptr;
    int size = 0;
    EXPECT_EQ(SM2_Encrypt_C1C3C2(plain.data(), c.plainSize, x.data(), c.xSize, c.y->data(),
                                 c.ySize, &out, &size),
              c.result);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(RSAVerifyTest, VerifiesPKCS1Signatures) {
  const RSATestKey &key = RSATestKey::Get1024();
  Bytes der = key.PublicDer();
  std::string text = "server key text";
  Bytes sig = key.SignSHA1(text);
  Bytes data(text.begin(), text.end());
  Bytes other = data;
  other[0] ^= 0x20;
  Bytes broken = {0x30, 0x00};

  struct Case {
    const char *name;
    Bytes *data;
    Bytes *key;
    int dataSize;
    unsigned int result;
  };
  const Case cases[] = {
      {"good signature", &data, &der, static_cast<int>(data.size()), VESK_OK},
      {"other data", &other, &der, static_cast<int>(other.size()), VESK_ERR_BAD_SIGNATURE},
      {"key does not parse", &data, &broken, static_cast<int>(data.size()), VESK_ERR_FAILED},
      {"empty data", &data, &der, 0, VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RSA_VerifyPKCS1SignatureByPublicKey(c.data->data(), c.dataSize, c.key->data(),
                                                  static_cast<int>(c.key->size()), NID_sha1,
                                                  sig.data(), static_cast<int>(sig.size())),
              c.result);
  }
}

// ---- Regular expressions ----

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// n nested groups around one "a".
std::string NestedGroups(size_t n) { return Repeat("(", n) + "a" + Repeat(")", n); }

struct RegexCase {
  std::string name, reg, text;
  unsigned int result;
  bool match;
};

void ExpectRegexResults(const std::vector<RegexCase> &cases) {
  for (const RegexCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reg = c.reg, text = c.text;
    bool match = !c.match;  // the flag is written only on success
    ASSERT_EQ(CheckRegexMatch(&reg[0], &text[0], &match), c.result);
    EXPECT_EQ(match, c.result == VESK_OK ? c.match : !c.match);
  }
}

// The rules pages check passwords with keep their meaning.
TEST(CheckRegexMatchTest, OrdinaryRules) {
  const std::string lookaheads = "^(?=.*[0-9])(?=.*[a-z]).{8,}$";
  const std::string threeClasses = "^(?=.*\\d)(?=.*[a-z])(?=.*[A-Z]).{8,16}$";
  ExpectRegexResults({
      {"whole match only", "[0-9]+", "123a", VESK_OK, false},
      {"any character", "a.c", "abc", VESK_OK, true},
      {"look-aheads", lookaheads, "abcdefg1", VESK_OK, true},
      {"look-aheads, no digit", lookaheads, "abcdefgh", VESK_OK, false},
      {"look-aheads, too short", lookaheads, "abcdef1", VESK_OK, false},
      {"three classes", threeClasses, "abcdeF12", VESK_OK, true},
      {"three classes, 17 characters", threeClasses, "abcdeF12abcdeF12a", VESK_OK, false},
      {"counted repeat", "[a-zA-Z0-9]{6,16}", "abc123", VESK_OK, true},
      {"counted repeat, too short", "[a-zA-Z0-9]{6,16}", "abc12", VESK_OK, false},
      {"back-reference", "(.)\\1\\1", "aaa", VESK_OK, true},
      {"back-reference mismatch", "(.)\\1\\1", "aab", VESK_OK, false},
      {"no character thrice running", "^(?!.*(.)\\1\\1).*$", "abaab", VESK_OK, true},
      {"a character thrice running", "^(?!.*(.)\\1\\1).*$", "abaaab", VESK_OK, false},
      {"word characters", "\\w+", "ab_9", VESK_OK, true},
      {"word characters, dash", "\\w+", "ab-9", VESK_OK, false},
      {"digits", "\\d{4}", "2024", VESK_OK, true},
      {"a special character last", "[\\s\\S]*[^\\w\\s]", "Tr0ub4dor&", VESK_OK, true},
      {"whole match tries every alternative", "a|ab", "ab", VESK_OK, true},
      {"empty expression", "", "", VESK_OK, true},
      // Escapes and anchors as page script reads them.
      {"\\x escape", "\\x41b", "Ab", VESK_OK, true},
      {"\\u escape", "\\u0041\\u00e9", "A\xC3\xA9", VESK_OK, true},
      {"$ only at the end", "abc$", "abc\n", VESK_OK, false},
      {". stops at line breaks", "a.b", "a\rb", VESK_OK, false},
      {"unset group matches empty", "(a)?\\1b", "b", VESK_OK, true},
      {"empty class matches nothing", "a[]", "a", VESK_OK, false},
      {"negated empty class matches anything", "a[^]", "a%", VESK_OK, true},
      // UTF-8 text is read as characters.
      {"characters, not bytes", "^.{8}$", "p\xC3\xA4sswo\xCC\x88rd", VESK_OK, false},
      {"eight characters", "^.{8}$", "p\xC3\xA4ssw\xC3\xB6rd", VESK_OK, true},
      {"non-ASCII class", "[\xC3\xA4\xC3\xB6\xC3\xBC]+", "\xC3\xBC\xC3\xA4", VESK_OK, true},
      {"ASCII only", "^[\\x00-\\x7F]*$", "p\xC3\xA4ss", VESK_OK, false},
      {"euro sign", "\\d+\xE2\x82\xAC", "99\xE2\x82\xAC", VESK_OK, true},
      // Other text is read as bytes.
      {"Latin-1 bytes", "^.{2}$", "\xE9t", VESK_OK, true},
      {"expression not UTF-8", "\xE9.", "\xE9t", VESK_OK, true},
      // What does not compile.
      {"unbalanced", "(", "abc", SIP_ERR_REGEX, false},
      {"unclosed class", "[a-z", "abc", SIP_ERR_REGEX, false},
      {"single-byte escape refused", "\\C", "a", SIP_ERR_REGEX, false},
  });
  bool match = false;
  char text[] = "a";
  EXPECT_EQ(CheckRegexMatch(nullptr, text, &match), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CheckRegexMatch(text, nullptr, &match), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CheckRegexMatch(text, text, nullptr), VESK_ERR_INVALID_ARG);
}

// Expressions written to make a backtracking matcher run for ever: each ends with its right
// answer or, at the work bound, with SIP_ERR_REGEX; the same one every time.
TEST(CheckRegexMatchTest, HostileExpressionsEndWithinTheWorkBound) {
  const std::string a26(26, 'a'), a40(40, 'a'), longest(SIP_REGEX_MAX_TEXT_LENGTH, 'a');
  const std::string alternatives = "(" + Repeat("a|", 200) + "a)*";
  ExpectRegexResults({
      // The engine sees at once that no "b" is there.
      {"back-reference and alternation, 26", "(x?)\\1(a|a)*b", a26, VESK_OK, false},
      {"back-reference and alternation, 40", "(x?)\\1(a|a)*b", a40, VESK_OK, false},
      {"back-reference and alternation, matching", "(x?)\\1(a|a)*b", a40 + "b", VESK_OK, true},
      {"(a*)*b", "(a*)*b", a40, VESK_OK, false},
      // Without a single required character they reach the bound.
      {"back-reference and alternation, class, 26", "(x?)\\1(a|a)*[bc]", a26, SIP_ERR_REGEX,
       false},
      {"back-reference and alternation, class, 40", "(x?)\\1(a|a)*[bc]", a40, SIP_ERR_REGEX,
       false},
      {"nested alternation", "((a|a)|(a|a))*", a40 + "b", SIP_ERR_REGEX, false},
      {"nested alternation, deeper", "(((a|a)|(a|a))|((a|a)|(a|a)))*", a26 + "!", SIP_ERR_REGEX,
       false},
      {"nested alternation, matching", "((a|a)|(a|a))*", a40, VESK_OK, true},
      {"nested repeat", "(a+)+$", a40 + "!", SIP_ERR_REGEX, false},
      {"nested repeat, matching", "(a+)+$", a40, VESK_OK, true},
      {"nested star", "(a*)*[bc]", a40, SIP_ERR_REGEX, false},
      {"optional or not", "^(a|a?)+$", a40 + "!", SIP_ERR_REGEX, false},
      // The expression cannot raise the bound for itself.
      {"raised limit", "(*LIMIT_MATCH=100000000)(x?)\\1(a|a)*[bc]", a40, SIP_ERR_REGEX, false},
      // Deep and wide expressions on the longest text.
      {"deep nesting, one character", NestedGroups(240) + "*", "a", VESK_OK, true},
      {"deep nesting, four characters", NestedGroups(240) + "*", "aaaa", SIP_ERR_REGEX, false},
      {"deep nesting, longest text", NestedGroups(240) + "*", longest, SIP_ERR_REGEX, false},
      {"nesting too deep", NestedGroups(SIP_REGEX_NEST_LIMIT + 1), "a", SIP_ERR_REGEX, false},
      {"many alternatives, longest text", alternatives, longest, VESK_OK, true},
      {"many alternatives, back-reference", alternatives + "\\1", Repeat("a", 64), VESK_OK, true},
      {"compiles too large", "((a{1000}){1000}){1000}", "a", SIP_ERR_REGEX, false},
      // Beyond the length bounds the call is refused rather than run.
      {"longest text", ".*", longest, VESK_OK, true},
      {"text too long", ".*", longest + "a", SIP_ERR_REGEX, false},
      {"expression too long", Repeat("a", SIP_REGEX_MAX_PATTERN_LENGTH + 1), "a", SIP_ERR_REGEX,
       false},
  });
}

// Expressions are ECMAScript only. Constructs whose PCRE2 meaning differs keep their ECMAScript
// one; everything beyond the grammar is refused by the scanner, before PCRE2 sees it, including
// what PCRE2 would have accepted.
TEST(CheckRegexMatchTest, EcmaScriptGrammarOnly) {
  const std::string tenGroups = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)";
  ExpectRegexResults({
      {"\\v is the vertical tab", "a\\vb", "a\x0B" "b", VESK_OK, true},
      {"\\v is no class of line breaks", "a\\vb", "a\nb", VESK_OK, false},
      {"\\v in a class", "[\\v]", "\n", VESK_OK, false},
      {"\\0 is NUL", "[^\\0]+", "abc", VESK_OK, true},
      {"\\10 refers to group 10", tenGroups + "\\10", "abcdefghijj", VESK_OK, true},
      {"back-reference in its own group", "(a\\1)", "a", VESK_OK, true},
      {"lazy quantifiers", "a+?b{1,3}?c*?", "aabc", VESK_OK, true},
      {"lazy counted repeat", "a{2,}?", "aaa", VESK_OK, true},
      {"[ inside a class", "[a[]+", "a[", VESK_OK, true},
      {"class names", "[[:digit:][:upper:]]+[^[:alpha:]]", "1A2!", VESK_OK, true},
      {"lone ] and }", "a]}", "a]}", VESK_OK, true},
      {"escaped symbols", "\\-\\/\\.\\$\\{\\}", "-/.${}", VESK_OK, true},
      {"control letter", "\\cJ\\ci", "\n\t", VESK_OK, true},
      {"backspace in a class", "[\\b]", "\b", VESK_OK, true},
      {"word boundaries", "\\bab\\B.", "abc", VESK_OK, true},
      {"look-aheads", "(?=a)(?!ab)a.", "ac", VESK_OK, true},
      {"groups and alternation", "(?:a|b)+(c|)", "abba", VESK_OK, true},
  });

  // Each one is refused by the scanner itself.
  const std::vector<std::string> refused = {
      // PCRE2's verbs, conditionals, recursion and subroutine calls, callouts, branch reset,
      // atomic groups.
      "(*NO_START_OPT)a", "(*LIMIT_MATCH=1)a", "(*UTF)a", "a(*ACCEPT)", "(*)", "(?(?=a)a|b)",
      "(a)(?(1)a|b)", "(?(DEFINE)a)b", "(?R)?", "a(?0)?", "(a)(?1)", "(a)(?-1)", "(?+1)(a)",
      "(?&n)", "(?P>n)", "(a)\\g<1>", "(a)\\g'1'", "(a)\\g1", "(a)\\g{1}", "(a)\\g{-1}",
      "(?C1)a", "(?C\"x\")a", "(?|(a)|(b))", "(?>a+)",
      // Possessive and doubled quantifiers.
      "a*+", "a++", "a?+", "a{2}+", "a{1,}+", "a**", "a{2}{3}", "a???",
      // \K, inline options, comments, look-behind, named groups and references.
      "a\\Kb", "(?i)a", "(?i:a)", "(?x)a", "(?s).", "(?m)^a", "(?^)a", "(?#c)a", "(?<=a)b",
      "(?<!a)b", "(?<n>a)", "(?'n'a)", "(?P<n>a)", "\\k<n>", "\\k{n}",
      // The other escapes of letters, and malformed ones.
      "\\A", "\\z", "\\Z", "\\G", "\\h", "\\H", "\\V", "\\R", "\\X", "\\N", "\\p{L}", "\\P{L}",
      "\\Qa\\E", "\\E", "\\e", "\\a", "\\o{101}", "\\U", "\\L", "\\C", "\\\xC3\xA9", "\\x4",
      "\\xZZ", "\\x{41}", "\\u12", "\\u{41}", "\\c1", "\\c", "\\01", "a\\",
      // Classes.
      "[[.a.]]", "[[=a=]]", "[[:word:]]", "[[:^alpha:]]", "[[:alpha]", "[\\1]", "[\\B]",
      "[\\p{L}]", "[\\Qa\\E]", "[a",
      // Quantifiers on nothing or on an assertion, malformed braces.
      "*a", "a|*b", "(+a)", "^*", "$+", "\\b?", "(?=a)*", "(?!a){2}", "a{", "a{1", "a{x}",
      "x{,3}", "{1}a", "a{3,2}", "a{65536}",
      // Back-references to groups not opened before them, unbalanced parentheses.
      "\\1", "\\2(a)(b)", "(a)\\2", "(a)\\18", ")", "(a))", "((a)", "(?", "(?:a",
  };
  for (const std::string &reg : refused) {
    SCOPED_TRACE(reg);
    SIPRegexTranslation translation;
    EXPECT_FALSE(translation.Scan(reg.data(), reg.size()));
    std::string copy = reg, text = "a";
    bool match = true;
    EXPECT_EQ(CheckRegexMatch(&copy[0], &text[0], &match), SIP_ERR_REGEX);
    EXPECT_TRUE(match);
  }
}

// The work bound counts what the matcher does, not only the items it tries. The first three
// expressions try about 3,000 items each, far below the bound, but each time test up to a
// thousand characters in one item (a repeat that fails at the end of the text, a greedy scan,
// a back-reference that differs in its last character): counting those characters brings them
// to the bound. The next ones give a million ways through nothing or backtrack without end.
// Ordinary rules on long texts stay far below the bound.
TEST(CheckRegexMatchTest, WorkBoundCountsWhatTheMatchDoes) {
  const std::string longest(SIP_REGEX_MAX_TEXT_LENGTH, 'a');
  const std::string a40(40, 'a');
  // The most one item can add: its units and the characters passed over and tested.
  const unsigned long long nOneItem = 8 + 4ULL * SIP_REGEX_MAX_TEXT_LENGTH;
  struct WorkCase {
    std::string name, reg, text;
    unsigned int result;
  };
  const std::vector<WorkCase> cases = {
      {"repeat fails at the end", "(?:|){10}(?:[^b]{1001}|x)", std::string(1000, 'a'),
       SIP_ERR_REGEX},
      {"greedy scan", "(?:|){10}\\w*\\W", longest, SIP_ERR_REGEX},
      {"back-reference differs last", "(a{500})(?:|){10}\\1", std::string(999, 'a') + "b",
       SIP_ERR_REGEX},
      {"optional items", "(?:|){16}(?:\\x01?){1000}[\\x01\\x02]", a40, SIP_ERR_REGEX},
      {"scan in a look-ahead", "(?:|){20}(?=.*[xy])", longest, SIP_ERR_REGEX},
      {"back-reference compare", "(.*)(?:|){20}\\1\\1", longest, SIP_ERR_REGEX},
      {"many groups", Repeat("()", 200) + "(?:(a)|a)*[bc]", a40, SIP_ERR_REGEX},
      {"nested repeat", "(a+)+$", a40 + "!", SIP_ERR_REGEX},
      // Ordinary rules.
      {"look-aheads, longest text", "^(?=.*\\d)(?=.*[a-z]).{8,}$", "1" + longest.substr(1),
       VESK_OK},
      {"no character twice, 64 characters", "^(?!.*(.).*\\1).*$",
       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#", VESK_OK},
      {"no character thrice running, longest text", "^(?!.*(.)\\1\\1).*$",
       Repeat("ab", SIP_REGEX_MAX_TEXT_LENGTH / 2), VESK_OK},
  };
  for (const WorkCase &c : cases) {
    SCOPED_TRACE(c.name);
    SIPRegexMatcher matcher;
    ASSERT_EQ(matcher.Compile(c.reg.c_str()), VESK_OK);
    bool match = false;
    EXPECT_EQ(matcher.Match(c.text.c_str(), &match), c.result);
    if (c.result == SIP_ERR_REGEX) {
      EXPECT_GT(matcher.Work(), SIP_REGEX_WORK_LIMIT);
      EXPECT_LE(matcher.Work(), SIP_REGEX_WORK_LIMIT + nOneItem);
    } else {
      EXPECT_TRUE(match);
      EXPECT_LT(matcher.Work(), SIP_REGEX_WORK_LIMIT / 4);
    }
  }
  // The attack written with room for six thousand optional items does not even compile.
  std::string reg = "(?:|){16}(?:\\x01?){6000}[\\x01\\x02]", text(40, 'a');
  bool match = false;
  EXPECT_EQ(CheckRegexMatch(&reg[0], &text[0], &match), SIP_ERR_REGEX);
}

// The match does not depend on the caller's stack: it holds on a thread with a small one.
TEST(CheckRegexMatchTest, HostileExpressionsOnASmallCallerStack) {
  struct Job {
    unsigned int nested = 0, hostile = 0;
    bool nestedMatch = false, hostileMatch = false;
  } job;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *arg) -> void * {
                  Job *j = static_cast<Job *>(arg);
                  std::string reg = NestedGroups(SIP_REGEX_NEST_LIMIT) + "*";
                  std::string text = "a";
                  j->nested = CheckRegexMatch(&reg[0], &text[0], &j->nestedMatch);
                  reg = "(x?)\\1(a|a)*[bc]";
                  text.assign(64, 'a');
                  j->hostile = CheckRegexMatch(&reg[0], &text[0], &j->hostileMatch);
                  return nullptr;
                },
                &job),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.nested, VESK_OK);
  EXPECT_TRUE(job.nestedMatch);
  EXPECT_EQ(job.hostile, SIP_ERR_REGEX);
}

}  // namespace
