// The DRUV operations: the block's limits and refusals, the padded server random, the salted
// MD5 digest, the strength rating and the check of a server key against an RSA signature.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "SIPHandle.h"
#include "SIPInterface.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"
#include "log_capture.h"
#include "release_test_support.h"

namespace {

using namespace sipcore_test;

// Each case sets a server random of randomLength 'r' bytes and types a value of valueLength 'v'
// bytes, then encrypts with the SM2 test key and decrypts back to the 128-byte block. Bytes 0 and
// 1 come first, then P, then more random bytes, and the value sits at the end. For a 16-byte
// random, P is "16" plus 16 bytes, 18 in all. 2 + 18 + 106 = 126 leaves two bytes: one random byte
// and the byte Pkcs1Unpad needs before the value. A 107-byte value leaves no random byte, and a
// 108-byte value leaves no room at all.
TEST(DRUVTest, BlockLimits) {
  struct Case {
    size_t randomLength;
    size_t valueLength;
    unsigned int expected;
  };
  // Second group: P = "100" plus 100 bytes = 103, so 2 + 103 + 21 = 126, the same limit as the
  // first group. Last case: P = "126" plus 126 bytes = 129, more than the whole block.
  const Case cases[] = {
      // P of 18 bytes: the value may take 106 bytes and leave one random byte.
      {16, 1, VESK_OK},
      {16, 106, VESK_OK},
      {16, 107, VESK_ERR_FAILED},  // no room for a single random byte
      {16, 108, SIP_ERR_SERVER_RANDOM_TOO_LONG},
      // A three-digit length: P = "100" and the 100 bytes.
      {100, 21, VESK_OK},
      {100, 22, VESK_ERR_FAILED},
      // P of 129 bytes does not fit whatever the value.
      {126, 1, SIP_ERR_SERVER_RANDOM_TOO_LONG},
  };
  // The key goes in as upper-case hexadecimal text, in a mutable string because the call takes a
  // char pointer.
  std::string sm2Key = UpperHex(SM2TestKey::Get().Public());
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.randomLength) + "-byte random, " +
                 std::to_string(c.valueLength) + "-byte value");
    Handle handle;
    const std::string random(c.randomLength, 'r');
    const std::string value(c.valueLength, 'v');
    // The server random is set before the value, and neither step depends on the other's length.
    ASSERT_EQ(handle.SetDRUVServerRandom(random), VESK_OK);
    ASSERT_EQ(handle.Insert(value), VESK_OK);
    // Starts null so a refused call can be checked to hand out nothing.
    char *pszOut = nullptr;
    EXPECT_EQ(DRUV_GetSM2EncryptedValue(handle.get(), &sm2Key[0], &pszOut), c.expected);
    if (c.expected != VESK_OK) {
      EXPECT_EQ(pszOut, nullptr);
      continue;
    }
    // The output is Base64 text of the ciphertext; TakeText takes it from the toolkit, and the SM2
    // test key's private half decrypts it.
    const Bytes block = SM2TestKey::Get().Decrypt(Base64Bytes(TakeText(pszOut)));
    // The block is 128 bytes for every accepted length pair.
    ASSERT_EQ(block.size(), 128u);
    // P is the random's length in decimal followed by the random itself, for example
    // "16rrrrrrrrrrrrrrrr".
    const std::string padding = std::to_string(c.randomLength) + random;
    // P starts right after the block's first two bytes.
    EXPECT_EQ(ToText(Bytes(block.begin() + 2, block.begin() + 2 + static_cast<long>(padding.size()))),
              padding);
    EXPECT_EQ(ToText(sipcore_test::Pkcs1Unpad(block)), value);
  }
}

// Each case leaves out one input or spoils one, and checks which code comes back. The cases also
// fix the order of the checks, because earlier cases leave several inputs missing at once. Every
// refusal must leave the output pointer at its sentinel.
TEST(DRUVTest, EncryptedValueRefusals) {
  const std::string sm2Hex = UpperHex(SM2TestKey::Get().Public());
  const std::string rsaHex = UpperHex(RSATestKey::Get1024().PublicDer());
  const std::string rsa2048Hex = UpperHex(RSATestKey::Get2048().PublicDer());
  // 128 hexadecimal digits decode to the 64 bytes of X || Y, so this key passes the length check
  // and is refused only at the curve check.
  const std::string offCurve(128, '1');
  enum class Random { kNone, kText, kWithZeroByte };
  struct Case {
    const char *name;
    bool bValue;
    Random random;
    bool bSM2;
    const char *key;  // null: no key
    bool bNullOut;
    unsigned int expected;
  };
  const Case cases[] = {
      // The value is tested first, the key after the server random.
      {"nothing entered", false, Random::kText, true, nullptr, false, SIP_ERR_NO_VALUE},
      {"no server random", true, Random::kNone, true, nullptr, false, SIP_ERR_NO_SERVER_RANDOM},
      {"no public key", true, Random::kText, true, nullptr, false, SIP_ERR_NO_PUBLIC_KEY},
      {"null output", true, Random::kText, true, sm2Hex.c_str(), true, VESK_ERR_INVALID_ARG},
      {"key not hexadecimal", true, Random::kText, false, "xyz", false, VESK_ERR_INVALID_ARG},
      // X || Y: fewer than 64 bytes are refused, not read past.
      {"63-byte SM2 key", true, Random::kText, true, sm2Hex.c_str() + 2, false,
       VESK_ERR_INVALID_ARG},
      {"SM2 key off the curve", true, Random::kText, true, offCurve.c_str(), false,
       VESK_ERR_FAILED},
      {"RSA key that does not parse", true, Random::kText, false, "3003020101", false,
       VESK_ERR_FAILED},
      // Raw RSA takes the 128-byte block only under a 1024-bit modulus.
      {"2048-bit RSA key", true, Random::kText, false, rsa2048Hex.c_str(), false,
       VESK_ERR_ENCRYPT_FAILED},
      // A server random of random bytes that holds a zero byte would cut the padding string
      // short: the receiver would take part of P for the value.
      {"zero byte in P, RSA", true, Random::kWithZeroByte, false, rsaHex.c_str(), false,
       SIP_ERR_SERVER_RANDOM_TOO_LONG},
      {"zero byte in P, SM2", true, Random::kWithZeroByte, true, sm2Hex.c_str(), false,
       SIP_ERR_SERVER_RANDOM_TOO_LONG},
  };
  // Sixteen bytes with a zero byte in the seventh position, set as raw bytes rather than as text.
  const Bytes randomWithZero = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x00, 0x38,
                                0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    if (c.bValue) {
      ASSERT_EQ(handle.Type("value"), VESK_OK);
    }
    if (c.random == Random::kText) {
      ASSERT_EQ(handle.SetDRUVServerRandom("0123456789abcdef"), VESK_OK);
    }
    if (c.random == Random::kWithZeroByte) {
      ASSERT_EQ(handle.SetServerRandomBytes(randomWithZero), VESK_OK);
    }
    // The key is copied into a mutable string because the call takes char*; a null case passes a
    // null pointer instead.
    std::string key = c.key != nullptr ? c.key : "";
    char *pszKey = c.key != nullptr ? &key[0] : nullptr;
    // Preset to a marker so the test can see that no refused call wrote to the output.
    char *pszOut = Sentinel();
    // The "null output" case passes a null pointer-to-pointer rather than a null string.
    char **ppszOut = c.bNullOut ? nullptr : &pszOut;
    EXPECT_EQ(c.bSM2 ? DRUV_GetSM2EncryptedValue(handle.get(), pszKey, ppszOut)
                     : DRUV_GetRSAEncryptedValue(handle.get(), pszKey, ppszOut),
              c.expected);
    EXPECT_EQ(pszOut, Sentinel());
  }
  // Only cipher types 0 (RSA) and 1 (SM2) exist.
  Handle handle;
  ASSERT_EQ(handle.Type("value"), VESK_OK);
  ASSERT_EQ(handle.SetDRUVServerRandom("0123456789abcdef"), VESK_OK);
  std::string key = sm2Hex;
  char *pszOut = Sentinel();
  // The member call takes the cipher type directly. With a value, a random and a valid SM2 key all
  // present, type 2 is still refused.
  EXPECT_EQ(static_cast<SIPHandle *>(handle.get())->DRUV_GetEncryptedValue(2, &key[0], &pszOut),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(pszOut, Sentinel());
}

// Each case first sets a server random, then calls DRUV_SetServerRandom and reads P back. A
// failing call must leave no random behind. A successful call turns "ab=c+" into "05ab=c+": the
// length is written with at least two digits, and the text is neither decoded nor checked for
// size.
TEST(DRUVTest, ServerRandomAndItsPadding) {
  struct Case {
    const char *name;
    const char *text;  // null: null text
    unsigned int expected;
    std::string padding;  // P after the call; empty: no server random is left
  };
  const Case cases[] = {
      {"16 characters", "0123456789abcdef", VESK_OK, "160123456789abcdef"},
      // At least two digits; no size rule and no decoding.
      {"5 characters", "ab=c+", VESK_OK, "05ab=c+"},
      // A failing call removes the random set before.
      {"empty text", "", VESK_ERR_INVALID_ARG, ""},
      {"null text", nullptr, VESK_ERR_INVALID_ARG, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    // Sets an earlier random so a failing call can be seen to remove it.
    ASSERT_EQ(handle.SetDRUVServerRandom("previous random"), VESK_OK);
    std::string text = c.text != nullptr ? c.text : "";
    EXPECT_EQ(DRUV_SetServerRandom(handle.get(), c.text != nullptr ? &text[0] : nullptr),
              c.expected);

    SIPHandle *pHandle = static_cast<SIPHandle *>(handle.get());
    unsigned char *pbyPadding = nullptr;
    int nPaddingSize = 0;
    // Reads P straight from the handle; the caller owns the returned buffer.
    const unsigned int nResult = pHandle->DRUV_GetServerRandomPaddingValue(&pbyPadding,
                                                                           &nPaddingSize);
    // An empty expected P means the handle must report no server random and hand back no buffer.
    if (c.padding.empty()) {
      EXPECT_EQ(nResult, SIP_ERR_NO_SERVER_RANDOM);
      EXPECT_EQ(pbyPadding, nullptr);
    } else {
      ASSERT_EQ(nResult, VESK_OK);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(pbyPadding), static_cast<size_t>(nPaddingSize)),
                c.padding);
    }
    // Frees the buffer on both paths; on the refusal path it is still null.
    delete[] pbyPadding;
  }
}

// Reference digest computed with the crypto library's one-shot call, returned as upper-case
// hexadecimal of the 16 digest bytes.
std::string MD5Hex(const std::string &data) {
  unsigned char digest[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  return UpperHex(Bytes(digest, digest + 16));
}

TEST(DRUVTest, SaltedMD5Hash) {
  // Types the value into a fresh handle, skipping that step for an empty value so the handle holds
  // none, then hashes it with the salt and takes the text result.
  auto hash = [](const std::string &salt, const std::string &value, std::string *pOut) {
    Handle handle;
    if (!value.empty() && handle.Type(value) != VESK_OK) return VESK_ERR_FAILED;
    std::string text = salt;
    char *pszOut = nullptr;
    const unsigned int nResult = DRUV_GetPasswordHashWithSalt(handle.get(), &text[0], &pszOut);
    *pOut = TakeText(pszOut);
    return nResult;
  };
  std::string first, second;
  // "ab" + "cd" and "abc" + "d" both hash "abcd", which shows the salt and value are joined with
  // no separator or length prefix.
  ASSERT_EQ(hash("ab", "cd", &first), VESK_OK);
  EXPECT_EQ(first, MD5Hex("abcd"));  // upper-case hexadecimal, salt first
  ASSERT_EQ(hash("abc", "d", &second), VESK_OK);
  EXPECT_EQ(second, first);

  std::string out;
  // An empty salt is refused with the code for a missing server random, even though a value is
  // present.
  EXPECT_EQ(hash("", "cd", &out), SIP_ERR_NO_SERVER_RANDOM);
  EXPECT_EQ(hash("ab", "", &out), SIP_ERR_NO_VALUE);
  Handle handle;
  ASSERT_EQ(handle.Type("cd"), VESK_OK);
  char salt[] = "ab";
  EXPECT_EQ(DRUV_GetPasswordHashWithSalt(handle.get(), nullptr, nullptr),
            SIP_ERR_NO_SERVER_RANDOM);
  EXPECT_EQ(DRUV_GetPasswordHashWithSalt(handle.get(), salt, nullptr), SIP_ERR_NO_SERVER_RANDOM);
}

// The rating counts the character classes present, capped at 3, and drops to 0 for an alphabet
// run, a keyboard run or a dictionary word. For example, "a1" has two classes and rates 2.
// "Tr0ub4dor&3" has four classes and rates 3, because none of the rules that give 0 catch it.
TEST(DRUVTest, StrengthRating) {
  struct Case {
    const char *value;
    int strength;
  };
  const Case cases[] = {
      {"aB3!", 3},         // four classes, capped at 3
      {"Ab1", 3},          {"a1", 2},     {"A!", 2},
      {"13579", 1},        // one class, no run
      {"abc", 0},          // alphabet run
      {"a b", 0},          // the blank left of the a key starts a keyboard run
      {"qwerty", 0},       // keyboard run
      {"password", 0},     // dictionary word
      {"Tr0ub4dor&3", 3},
      {"\xC3\xA9x9", 2},   // bytes above 127 count in no class
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Handle handle;
    ASSERT_EQ(handle.Type(c.value), VESK_OK);
    // Preset to -1 so a call that writes nothing can be told apart from a rating of 0.
    int strength = -1;
    EXPECT_EQ(DRUV_GetPasswordStrength(handle.get(), &strength), VESK_OK);
    EXPECT_EQ(strength, c.strength);
  }
  Handle handle;
  int strength = -1;
  // With nothing typed, the call is refused and the preset value stays untouched.
  EXPECT_EQ(DRUV_GetPasswordStrength(handle.get(), &strength), SIP_ERR_NO_VALUE);
  EXPECT_EQ(strength, -1);
  ASSERT_EQ(handle.Type("a"), VESK_OK);
  // Once a value exists, a null output is refused as a bad argument.
  EXPECT_EQ(DRUV_GetPasswordStrength(handle.get(), nullptr), VESK_ERR_INVALID_ARG);
}

// The server key text is signed with RSA over SHA-1 by one of three keys. The call accepts a
// signature that checks against either the product key or the test key. Any other signer, a
// changed text or a signature that is not hexadecimal is refused.
TEST(DRUVTest, VerifyPublicKey) {
  const RSATestKey &product = RSATestKey::Get1024();
  const RSATestKey &test = RSATestKey::Get1024b();
  const RSATestKey &stranger = RSATestKey::Get2048();
  const std::string keyText = "04A1B2C3D4E5F60718293A4B5C6D7E8F";
  const std::string productHex = UpperHex(product.PublicDer());
  const std::string testHex = UpperHex(test.PublicDer());
  struct Case {
    const char *name;
    std::string productKey;
    std::string signature;
    unsigned int expected;
  };
  const Case cases[] = {
      {"signed by the product key", productHex, UpperHex(product.SignSHA1(keyText)), VESK_OK},
      {"signed by the test key", productHex, UpperHex(test.SignSHA1(keyText)), VESK_OK},
      // A product key that does not parse leaves the test key to decide.
      {"product key not a key", "3003020101", UpperHex(test.SignSHA1(keyText)), VESK_OK},
      {"signed by neither", productHex, UpperHex(stranger.SignSHA1(keyText)),
       VESK_ERR_BAD_SIGNATURE},
      {"signature of another text", productHex, UpperHex(product.SignSHA1(keyText + "0")),
       VESK_ERR_BAD_SIGNATURE},
      {"signature not hexadecimal", productHex, "zz", VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Mutable copies, because every argument is a char pointer.
    std::string productKey = c.productKey, testKey = testHex, text = keyText,
                signature = c.signature;
    EXPECT_EQ(DRUV_VerifyPublicKey(&productKey[0], &testKey[0], &text[0], &signature[0]),
              c.expected);
  }
  std::string key = productHex, text = keyText, signature = UpperHex(product.SignSHA1(keyText));
  // Each of the four pointers is refused when null, one at a time.
  EXPECT_EQ(DRUV_VerifyPublicKey(nullptr, &key[0], &text[0], &signature[0]),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(DRUV_VerifyPublicKey(&key[0], nullptr, &text[0], &signature[0]),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(DRUV_VerifyPublicKey(&key[0], &key[0], nullptr, &signature[0]), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(DRUV_VerifyPublicKey(&key[0], &key[0], &text[0], nullptr), VESK_ERR_INVALID_ARG);
}

// The test key signs here, so the product key's check fails first and the test key's check then
// passes. The test looks up the position of each trace line in the captured log and requires the
// product failure to come earlier.
TEST(DRUVTest, VerifyPublicKeyTracesTheProductKeyFirst) {
  LogCapture capture;
  ASSERT_TRUE(capture.ok()) << "logging did not open on the capture file";
  const std::string keyText = "server key";
  std::string productKey = UpperHex(RSATestKey::Get1024().PublicDer());
  std::string testKey = UpperHex(RSATestKey::Get1024b().PublicDer());
  std::string text = keyText;
  std::string signature = UpperHex(RSATestKey::Get1024b().SignSHA1(keyText));
  ASSERT_EQ(DRUV_VerifyPublicKey(&productKey[0], &testKey[0], &text[0], &signature[0]), VESK_OK);

  const std::string log = capture.Text();
  const size_t productFailed =
      log.find("RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_PRODUCT failed\n");
  const size_t testPassed = log.find(
      "DRUV_VerifyPublicKey - RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_TEST "
      "success\n");
  ASSERT_NE(productFailed, std::string::npos);
  ASSERT_NE(testPassed, std::string::npos);
  // The product failure line comes before the test success line, so the product key is tried
  // first.
  EXPECT_LT(productFailed, testPassed);
}

}  // namespace
