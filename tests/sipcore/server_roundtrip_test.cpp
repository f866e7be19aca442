// The proof that a server can read what the box releases: the test plays the page's server
// with keys it generated, types a password into a handle through the flat interface, takes
// the released forms and takes them apart again with the server's keys and both randoms.
#include <gtest/gtest.h>

#include <string>

#include "SIPInterface.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"
#include "log_capture.h"
#include "release_test_support.h"

namespace {

using namespace sipcore_test;

// Keystrokes as the edit control passes them ('\b' is the delete key), and what they leave.
const char kKeystrokes[] = "Tr0ub4x\b\b4dor&3#\b";
const char kTyped[] = "Tr0ub4dor&3";

// The page's 16-byte server random; a zero byte is fine for the mixed keys.
const Bytes kServerRandom = {0x5A, 0x00, 0x13, 0xC7, 0x88, 0x21, 0xFE, 0x40,
                             0x09, 0x7B, 0xE2, 0x31, 0x6D, 0xA4, 0x1F, 0x95};

// The client random, as the server recovers it: SM2 (cipher type other than 0) or RSA (0).
Bytes ServerClientRandom(void *handle, int nCipherType, int nStringType) {
  std::string key;
  if (nCipherType != 0) {
    const Bytes pub = SM2TestKey::Get().Public();
    key = nStringType != 0 ? UpperHex(pub) : Base64Text(pub);
  } else {
    const Bytes der = RSATestKey::Get1024().PublicDer();
    key = nStringType != 0 ? UpperHex(der) : Base64Text(der);
  }
  char *pszOut = nullptr;
  const unsigned int nResult =
      GetEncryptedClientRandom(handle, nCipherType, &key[0], nStringType, &pszOut);
  EXPECT_EQ(nResult, VESK_OK);
  const std::string text = TakeText(pszOut);
  const Bytes cipher = Base64Bytes(text);
  if (nCipherType != 0) {
    // x1 y1 C3 C2 without 0x04: 112 bytes, 152 Base64 characters.
    EXPECT_EQ(text.size(), 152u);
    EXPECT_EQ(cipher.size(), 112u);
    return SM2TestKey::Get().Decrypt(cipher);
  }
  EXPECT_EQ(cipher.size(), 128u);
  return RSATestKey::Get1024().Decrypt(cipher, RSA_PKCS1_PADDING);
}

class ServerRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_handle.init_result(), VESK_OK);
    ASSERT_EQ(m_handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    ASSERT_EQ(m_handle.Type(kKeystrokes), VESK_OK);
  }
  Handle m_handle;
};

TEST_F(ServerRoundTripTest, ServerDecryptsTheValueWithBothRandoms) {
  struct Case {
    const char *name;
    int nCipherType;
    int nOutputValueType;
    int nStringType;  // how the client random's key is passed
    bool bSM4;        // what the server expects to decrypt with
    std::string expected;
  };
  const Case cases[] = {
      {"SM2 client random, SM4 value", 1, 1, 1, true, kTyped},
      {"RSA client random, triple-DES value", 0, 1, 0, false, kTyped},
      {"SM4 of the SHA-1 Base64", 1, 2, 0, true, sipcore_test::Sha1Base64(kTyped)},
      {"triple DES of the SHA-1 Base64", 0, 2, 1, false, sipcore_test::Sha1Base64(kTyped)},
      {"cipher type 2 is SM4", 2, 1, 1, true, kTyped},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rc = ServerClientRandom(m_handle.get(), c.nCipherType, c.nStringType);
    ASSERT_EQ(rc.size(), 16u);

    char *pszOut = nullptr;
    ASSERT_EQ(GetEncryptedValue(m_handle.get(), c.nCipherType, c.nOutputValueType, &pszOut),
              VESK_OK);
    const Bytes cipher = Base64Bytes(TakeText(pszOut));
    EXPECT_EQ(ToText(sipcore_test::ServerDecryptValue(c.bSM4, kServerRandom, rc, cipher)),
              c.expected);
  }
}

TEST_F(ServerRoundTripTest, BothKeyTypesCarryTheSameClientRandom) {
  const Bytes bySM2 = ServerClientRandom(m_handle.get(), 1, 1);
  const Bytes byRSA = ServerClientRandom(m_handle.get(), 0, 0);
  ASSERT_EQ(bySM2.size(), 16u);
  EXPECT_EQ(bySM2, byRSA);
  for (unsigned char b : bySM2) EXPECT_NE(b, 0) << "the client random holds no zero byte";

  // Another handle has a client random of its own.
  Handle other;
  ASSERT_EQ(other.init_result(), VESK_OK);
  EXPECT_NE(ServerClientRandom(other.get(), 1, 1), bySM2);
}

TEST(ServerRoundTripPinTest, ServerRecoversThePinBlock) {
  struct Case {
    const char *value;
    int nCipherType;  // 1: SM2 and SM4; every other type RSA and triple DES
    Bytes expectedBlock;
  };
  const Case cases[] = {
      {"1234", 1, {0x04, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"12345", 0, {0x05, 0x12, 0x34, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Only the first 12 characters are carried.
      {"98765432109876", 1, {0x0C, 0x98, 0x76, 0x54, 0x32, 0x10, 0x98, 0xFF}},
      // Cipher type 2 takes RSA here (while GetEncryptedValue takes SM4 for it).
      {"1", 2, {0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Handle handle;
    ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    ASSERT_EQ(handle.Type(c.value), VESK_OK);
    const bool bSM2 = c.nCipherType == 1;
    std::string key =
        UpperHex(bSM2 ? SM2TestKey::Get().Public() : RSATestKey::Get1024().PublicDer());

    char *pszOut = nullptr;
    ASSERT_EQ(GetEncryptedValueWithPinPublicKey(handle.get(), c.nCipherType, &key[0], &pszOut),
              VESK_OK);
    const Bytes outer = Base64Bytes(TakeText(pszOut));

    const Bytes rc = ServerClientRandom(handle.get(), bSM2 ? 1 : 0, 1);
    const std::string hexText =
        ToText(sipcore_test::ServerDecryptValue(bSM2, kServerRandom, rc, outer));
    // Upper-case hexadecimal of the PIN block's cipher text: SM2 104 bytes, RSA 128.
    ASSERT_EQ(hexText.size(), bSM2 ? 208u : 256u);
    EXPECT_EQ(hexText, UpperHex(HexBytes(hexText)));
    const Bytes encryptedPin = HexBytes(hexText);
    const Bytes block = bSM2 ? SM2TestKey::Get().Decrypt(encryptedPin)
                             : RSATestKey::Get1024().Decrypt(encryptedPin, RSA_PKCS1_PADDING);
    EXPECT_EQ(block, c.expectedBlock);
  }
}

// The DRUV block, decrypted by the server: 00 02 P random 00 V, P = "%02d" length and the
// server random; the random part holds no zero byte, so a PKCS#1 unpadding yields V.
void ExpectDRUVBlock(const Bytes &block, const Bytes &padding, const std::string &value) {
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  EXPECT_EQ(Bytes(block.begin() + 2, block.begin() + 2 + static_cast<long>(padding.size())),
            padding);
  const size_t valueStart = 128 - value.size();
  for (size_t i = 2 + padding.size(); i + 1 < valueStart; ++i) {
    EXPECT_NE(block[i], 0x00) << "random byte " << i;
  }
  EXPECT_EQ(block[valueStart - 1], 0x00);
  EXPECT_EQ(ToText(Bytes(block.begin() + static_cast<long>(valueStart), block.end())), value);
  EXPECT_EQ(ToText(sipcore_test::Pkcs1Unpad(block)), value);
}

TEST(ServerRoundTripDRUVTest, ServerOpensTheDRUVBlock) {
  const std::string druvRandom = "Kq7#mZ2!pL9@xW4$";  // 16 characters of text
  const Bytes binaryRandom = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
  struct Case {
    const char *name;
    bool bSM2;
    bool bDRUVRandom;  // the random set by DRUV_SetServerRandom, else by SetServerRandom
  };
  const Case cases[] = {
      {"RSA, text random", false, true},
      {"SM2, text random", true, true},
      {"RSA, Base64 random without zero bytes", false, false},
      {"SM2, Base64 random without zero bytes", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle;
    if (c.bDRUVRandom) {
      ASSERT_EQ(handle.SetDRUVServerRandom(druvRandom), VESK_OK);
    } else {
      ASSERT_EQ(handle.SetServerRandomBytes(binaryRandom), VESK_OK);
    }
    ASSERT_EQ(handle.Type(kKeystrokes), VESK_OK);
    Bytes padding = ToBytes("16");
    const Bytes random = c.bDRUVRandom ? ToBytes(druvRandom) : binaryRandom;
    padding.insert(padding.end(), random.begin(), random.end());

    std::string key =
        UpperHex(c.bSM2 ? SM2TestKey::Get().Public() : RSATestKey::Get1024().PublicDer());
    char *pszOut = nullptr;
    ASSERT_EQ(c.bSM2 ? DRUV_GetSM2EncryptedValue(handle.get(), &key[0], &pszOut)
                     : DRUV_GetRSAEncryptedValue(handle.get(), &key[0], &pszOut),
              VESK_OK);
    const std::string text = TakeText(pszOut);
    const Bytes cipher = Base64Bytes(text);
    Bytes block;
    if (c.bSM2) {
      EXPECT_EQ(text.size(), 300u);  // 224 bytes: C1, C3 and the 128-byte C2
      block = SM2TestKey::Get().Decrypt(cipher);
    } else {
      EXPECT_EQ(text.size(), 172u);  // one 128-byte RSA block
      block = RSATestKey::Get1024().Decrypt(cipher, RSA_NO_PADDING);
      // An ordinary PKCS#1 v1.5 decryption reads the value straight out.
      EXPECT_EQ(ToText(RSATestKey::Get1024().Decrypt(cipher, RSA_PKCS1_PADDING)), kTyped);
    }
    ExpectDRUVBlock(block, padding, kTyped);
  }
}

// No trace line of a whole run holds the typed value or a random, in text, hexadecimal or
// Base64.
TEST(ServerRoundTripTraceTest, NoTraceLineHoldsTheValueOrARandom) {
  LogCapture capture;
  ASSERT_TRUE(capture.ok()) << "logging did not open on the capture file";

  Bytes clientRandom;
  const std::string druvRandom = "Kq7#mZ2!pL9@xW4$";
  {
    Handle handle;
    ASSERT_EQ(handle.init_result(), VESK_OK);
    ASSERT_EQ(handle.SetServerRandomBytes(kServerRandom), VESK_OK);
    ASSERT_EQ(handle.Type(kKeystrokes), VESK_OK);
    clientRandom = ServerClientRandom(handle.get(), 1, 1);
    ServerClientRandom(handle.get(), 0, 0);

    std::string sm2Key = UpperHex(SM2TestKey::Get().Public());
    std::string rsaKey = UpperHex(RSATestKey::Get1024().PublicDer());
    for (int nCipherType : {0, 1}) {
      for (int nOutputValueType : {1, 2, 3}) {
        char *pszOut = nullptr;
        GetEncryptedValue(handle.get(), nCipherType, nOutputValueType, &pszOut);
        delete[] pszOut;
      }
      char *pszOut = nullptr;
      EXPECT_EQ(GetEncryptedValueWithPinPublicKey(handle.get(), nCipherType,
                                                  nCipherType == 1 ? &sm2Key[0] : &rsaKey[0],
                                                  &pszOut),
                VESK_OK);
      delete[] pszOut;
    }
    char *pszHash = nullptr;
    EXPECT_EQ(GetBase64InputHashValue(handle.get(), &sm2Key[0], static_cast<int>(sm2Key.size()),
                                      &pszHash),
              VESK_OK);
    delete[] pszHash;

    ASSERT_EQ(handle.SetDRUVServerRandom(druvRandom), VESK_OK);
    char *pszOut = nullptr;
    EXPECT_EQ(DRUV_GetSM2EncryptedValue(handle.get(), &sm2Key[0], &pszOut), VESK_OK);
    delete[] pszOut;
    pszOut = nullptr;
    EXPECT_EQ(DRUV_GetRSAEncryptedValue(handle.get(), &rsaKey[0], &pszOut), VESK_OK);
    delete[] pszOut;
    std::string salt = "salt";
    pszOut = nullptr;
    EXPECT_EQ(DRUV_GetPasswordHashWithSalt(handle.get(), &salt[0], &pszOut), VESK_OK);
    delete[] pszOut;
    int nStrength = -1;
    EXPECT_EQ(DRUV_GetPasswordStrength(handle.get(), &nStrength), VESK_OK);
  }
  ASSERT_EQ(clientRandom.size(), 16u);

  const std::string log = capture.Text();
  // The run was traced, its failures too.
  EXPECT_NE(log.find("GetEncryptedValue - Base64EncodeEx success"), std::string::npos);
  EXPECT_NE(log.find("GetEncryptedValue - Unknown output value type failed(0xe0010006)"),
            std::string::npos);

  const Bytes secrets[] = {ToBytes(kTyped), kServerRandom, clientRandom, ToBytes(druvRandom)};
  for (const Bytes &secret : secrets) {
    for (const std::string &needle :
         {ToText(secret), UpperHex(secret), LowerHex(secret), Base64Text(secret)}) {
      EXPECT_EQ(log.find(needle), std::string::npos) << "the log holds " << needle;
    }
  }
}

}  // namespace
