// The release formats one step at a time: sizes, refusals and the result codes that tell a
// caller what went wrong; the salted SM3 digest; the comparison of two handles' values.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

#include "SIPHandle.h"
#include "SIPInterface.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"
#include "release_test_support.h"

namespace {

using namespace sipcore_test;

// Sixteen distinct bytes. The refusal cases show that a DRUV random of any other length is
// refused, so every handle here gets 16 bytes.
const Bytes kServerRandom = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

TEST(ReleaseFormatsTest, EncryptedValueSizes) {
  struct Case {
    const char *value;
    int nCipherType;
    int nOutputValueType;
    size_t cipherBytes;
  };
  // cipherBytes is the decoded length, and padding always adds at least one byte. Type 1 has
  // 16-byte blocks: 6 bytes become 16, and 16 bytes become 32. Type 0 has 8-byte blocks: 6 become
  // 8, and 16 become 24. Output type 2 encrypts the 28 Base64 characters instead of the value;
  // both block sizes pad 28 to 32.
  const Case cases[] = {
      {"abcdef", 1, 1, 16},            {"abcdefghijklmnop", 1, 1, 32},
      {"abcdef", 0, 1, 8},             {"abcdefghijklmnop", 0, 1, 24},
      {"abcdef", 1, 2, 32},            {"abcdef", 0, 2, 32},  // 28 Base64 characters
      {"abcdefghijklmnop", 2, 1, 32},  // every cipher type but 0 is SM4
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " type " + std::to_string(c.nCipherType) + "/" +
                 std::to_string(c.nOutputValueType));
    Handle handle;
    ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    ASSERT_EQ(handle.Type(c.value), VESK_OK);
    char *pszOut = nullptr;
    ASSERT_EQ(GetEncryptedValue(handle.get(), c.nCipherType, c.nOutputValueType, &pszOut),
              VESK_OK);
    const std::string text = TakeText(pszOut);
    // The released text must be one Base64 line; a line break anywhere means the encoder wrapped
    // its output.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Bytes(text).size(), c.cipherBytes);
  }
}

TEST(ReleaseFormatsTest, EncryptedValueRefusals) {
  enum class Setup { kNothing, kValueOnly, kBoth, kShortDRUVRandom, kLongDRUVRandom };
  struct Case {
    const char *name;
    Setup setup;
    int nOutputValueType;
    bool bNullOut;
    unsigned int expected;
  };
  const Case cases[] = {
      {"null output", Setup::kBoth, 1, true, VESK_ERR_INVALID_ARG},
      // The value is tested before the server random.
      {"nothing entered", Setup::kNothing, 1, false, SIP_ERR_NO_VALUE},
      {"no server random", Setup::kValueOnly, 1, false, SIP_ERR_NO_SERVER_RANDOM},
      {"output type 3", Setup::kBoth, 3, false, SIP_ERR_OUTPUT_VALUE_TYPE},
      {"output type 0", Setup::kBoth, 0, false, SIP_ERR_OUTPUT_VALUE_TYPE},
      // A DRUV server random that is not 16 bytes cannot make the mixed key.
      {"15-byte DRUV random", Setup::kShortDRUVRandom, 1, false, VESK_ERR_INVALID_ARG},
      {"17-byte DRUV random", Setup::kLongDRUVRandom, 1, false, VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    if (c.setup != Setup::kNothing) {
      ASSERT_EQ(handle.Type("secret"), VESK_OK);
    }
    if (c.setup == Setup::kBoth) {
      ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    }
    if (c.setup == Setup::kShortDRUVRandom || c.setup == Setup::kLongDRUVRandom) {
      ASSERT_EQ(handle.SetDRUVServerRandom(
                    std::string(c.setup == Setup::kShortDRUVRandom ? 15 : 17, 'r')),
                VESK_OK);
    }
    // Each refusal is tried with both cipher types, which shows the checks give the same code
    // whichever cipher is chosen.
    for (int nCipherType : {0, 1}) {
      // Sentinel() marks the output as untouched. Every refusal must leave it as it was, so no
      // partly made text reaches the caller.
      char *pszOut = Sentinel();
      EXPECT_EQ(GetEncryptedValue(handle.get(), nCipherType, c.nOutputValueType,
                                  c.bNullOut ? nullptr : &pszOut),
                c.expected);
      EXPECT_EQ(pszOut, Sentinel());
    }
  }
}

TEST(ReleaseFormatsTest, EncryptedClientRandomRefusals) {
  const std::string sm2Hex = UpperHex(SM2TestKey::Get().Public());
  // 128 hexadecimal characters decode to 64 bytes, the length of X || Y. The key therefore passes
  // the length check and is expected to fail later, as a point the curve does not hold.
  const std::string offCurve(128, '1');
  struct Case {
    const char *name;
    int nCipherType;
    const char *key;  // null: no key text
    int nStringType;
    bool bNullOut;
    unsigned int expected;
  };
  // nStringType 0 reads the key as Base64 and 1 as hexadecimal. The same empty text therefore
  // fails at Base64 decoding under type 0 but as a bad argument under type 1. Skipping two
  // hexadecimal digits drops one byte, leaving 63.
  const Case cases[] = {
      {"null key text", 1, nullptr, 1, false, VESK_ERR_INVALID_ARG},
      {"null output", 1, sm2Hex.c_str(), 1, true, VESK_ERR_INVALID_ARG},
      {"empty Base64 key", 1, "", 0, false, VESK_ERR_BASE64_DECODE},
      {"not hexadecimal", 1, "0x12", 1, false, VESK_ERR_INVALID_ARG},
      // The SM2 key is X || Y: fewer than 64 bytes are refused, not read past.
      {"63-byte SM2 key", 1, sm2Hex.c_str() + 2, 1, false, VESK_ERR_INVALID_ARG},
      {"empty hexadecimal SM2 key", 1, "", 1, false, VESK_ERR_INVALID_ARG},
      {"SM2 key off the curve", 1, offCurve.c_str(), 1, false, VESK_ERR_FAILED},
      {"RSA key that does not parse", 0, "3003020101", 1, false, VESK_ERR_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    // The interface takes a non-const char*, so the key is copied into a writable string. The null
    // case passes nullptr instead of &key[0].
    std::string key = c.key != nullptr ? c.key : "";
    char *pszOut = Sentinel();
    EXPECT_EQ(GetEncryptedClientRandom(handle.get(), c.nCipherType,
                                       c.key != nullptr ? &key[0] : nullptr, c.nStringType,
                                       c.bNullOut ? nullptr : &pszOut),
              c.expected);
    EXPECT_EQ(pszOut, Sentinel());
  }
}

TEST(ReleaseFormatsTest, PinBlockRefusals) {
  const std::string sm2Hex = UpperHex(SM2TestKey::Get().Public());
  const std::string rsaHex = UpperHex(RSATestKey::Get1024().PublicDer());
  struct Case {
    const char *name;
    bool bValue;
    bool bServerRandom;
    int nCipherType;
    const char *key;
    unsigned int expected;
  };
  // Cipher type 1 takes the SM2 key, and types 0 and 2 take the RSA key.
  const Case cases[] = {
      {"null key", true, true, 1, nullptr, VESK_ERR_INVALID_ARG},
      {"nothing entered", false, true, 1, sm2Hex.c_str(), SIP_ERR_NO_VALUE},
      {"no server random", true, false, 1, sm2Hex.c_str(), SIP_ERR_NO_SERVER_RANDOM},
      {"63-byte SM2 key", true, true, 1, sm2Hex.c_str() + 2, VESK_ERR_INVALID_ARG},
      {"key not hexadecimal", true, true, 0, "RSA", VESK_ERR_INVALID_ARG},
      // Cipher type 2 takes the RSA path: an SM2 key does not parse there.
      {"SM2 key for cipher type 2", true, true, 2, sm2Hex.c_str(), VESK_ERR_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    if (c.bValue) {
      ASSERT_EQ(handle.Type("1234"), VESK_OK);
    }
    if (c.bServerRandom) {
      ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    }
    std::string key = c.key != nullptr ? c.key : "";
    char *pszOut = Sentinel();
    EXPECT_EQ(GetEncryptedValueWithPinPublicKey(handle.get(), c.nCipherType,
                                                c.key != nullptr ? &key[0] : nullptr, &pszOut),
              c.expected);
    EXPECT_EQ(pszOut, Sentinel());
  }
  // A null output pointer.
  Handle handle;
  ASSERT_EQ(handle.Type("1234"), VESK_OK);
  ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
  std::string key = rsaHex;
  EXPECT_EQ(GetEncryptedValueWithPinPublicKey(handle.get(), 0, &key[0], nullptr),
            VESK_ERR_INVALID_ARG);
}

// Hashes data in one call into a 32-byte SM3 digest.
Bytes SM3(const Bytes &data) {
  Bytes digest(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sm3(), nullptr);
  return digest;
}

// The expected text is Base64 of SM3(SM3(key) || SM3(value) || SM3 of the fixed third string).
// That is 96 bytes hashed to 32, and 32 bytes encode to 11 groups of 4, which is 44 characters.
TEST(ReleaseFormatsTest, SaltedSM3HashOfKeyAndValue) {
  const std::string value = "Tr0ub4dor&3";
  // The key holds a zero byte and is passed with its size, so the hash must use nKeySize rather
  // than stop at the first NUL.
  const Bytes key = {0x04, 0x00, 0xAB, 0xCD, 0xEF};  // any bytes, zeros included
  Bytes joined = SM3(key);
  const Bytes h2 = SM3(ToBytes(value));
  const Bytes h3 = SM3(ToBytes("wbrx_mesh_tolk"));
  joined.insert(joined.end(), h2.begin(), h2.end());
  joined.insert(joined.end(), h3.begin(), h3.end());
  const std::string expected = Base64Text(SM3(joined));

  Handle handle;
  ASSERT_EQ(handle.Type(value), VESK_OK);
  char *pszOut = nullptr;
  ASSERT_EQ(GetBase64InputHashValue(handle.get(),
                                    reinterpret_cast<char *>(const_cast<unsigned char *>(key.data())),
                                    static_cast<int>(key.size()), &pszOut),
            VESK_OK);
  const std::string text = TakeText(pszOut);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text, expected);
}

TEST(ReleaseFormatsTest, SaltedSM3HashRefusals) {
  // A writable array, as the interface takes char*. Size 3 leaves out the terminator. Size 0 is
  // refused even though the pointer is valid.
  char key[] = "key";
  struct Case {
    const char *name;
    bool bValue;
    char *key;
    int nKeySize;
    bool bNullOut;
    unsigned int expected;
  };
  const Case cases[] = {
      {"null key", true, nullptr, 3, false, VESK_ERR_INVALID_ARG},
      {"key size 0", true, key, 0, false, VESK_ERR_INVALID_ARG},
      {"null output", true, key, 3, true, VESK_ERR_INVALID_ARG},
      {"nothing entered", false, key, 3, false, SIP_ERR_NO_VALUE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    if (c.bValue) {
      ASSERT_EQ(handle.Type("value"), VESK_OK);
    }
    char *pszOut = Sentinel();
    EXPECT_EQ(GetBase64InputHashValue(handle.get(), c.key, c.nKeySize,
                                      c.bNullOut ? nullptr : &pszOut),
              c.expected);
    EXPECT_EQ(pszOut, Sentinel());
  }
}

TEST(ReleaseFormatsTest, ComparesTwoHandlesWithoutReleasingEither) {
  // Each side is a list of insert calls ('\b' deletes).
  struct Case {
    std::vector<std::string> first;
    std::vector<std::string> second;
    unsigned int expected;
    unsigned char match;
  };
  // Splitting the inserts differently, or typing an extra character and deleting it, still
  // matches. A single extra character on either side, or a change of case, gives VESK_OK with
  // match 0. An empty side returns SIP_ERR_NO_VALUE and leaves match as it was.
  const Case cases[] = {
      {{"pass", "word"}, {"p", "a", "s", "s", "w", "o", "r", "d"}, VESK_OK, 1},
      {{"password"}, {"passwordX", "\b"}, VESK_OK, 1},
      {{"password"}, {"password!"}, VESK_OK, 0},
      {{"password!"}, {"password"}, VESK_OK, 0},
      {{"Password"}, {"password"}, VESK_OK, 0},
      {{"password"}, {}, SIP_ERR_NO_VALUE, 0xAA},
      {{}, {"password"}, SIP_ERR_NO_VALUE, 0xAA},
  };
  for (const Case &c : cases) {
    Handle first, second;
    auto fill = [](Handle &h, const std::vector<std::string> &calls) {
      for (const std::string &call : calls) {
        if (call == "\b") {
          ASSERT_EQ(DeleteCharacter(h.get()), VESK_OK);
        } else {
          ASSERT_EQ(h.Insert(call), VESK_OK);
        }
      }
    };
    fill(first, c.first);
    fill(second, c.second);
    // 0xAA is neither 0 nor 1, so a refusal that wrote match would show up.
    unsigned char match = 0xAA;
    EXPECT_EQ(CheckInputValueMatch(first.get(), second.get(), &match), c.expected);
    EXPECT_EQ(match, c.match);
  }
  Handle one;
  ASSERT_EQ(one.Type("x"), VESK_OK);
  // Calls the member directly with null for both the other handle and the output, bypassing the
  // flat interface's own argument checks.
  EXPECT_EQ(static_cast<SIPHandle *>(one.get())->CheckInputValueMatch(nullptr, nullptr),
            VESK_ERR_INVALID_ARG);
}

}  // namespace
