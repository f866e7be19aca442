// The SM2 key container against containers built by the openssl command line tool, its
// refusal of wrong PINs and bad input, the certificate getters against the tool's view of the
// same certificates, and the EC private-key encoder against the tool's minimal encoding.
// Fixtures: data/container (make_fixtures.sh there says how they are made).
#include "SMFileCertOperations.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "ASN1EngineEx.h"
#include "Base64Utility.h"
#include "DataEncryption.h"
#include "Misc.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"
#include "sm_objects.h"

namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::LowerHex;
using vesk_test::TakeBytes;

// The one PIN that opens every container fixture here and every container the tests build with
// Encapsulate; any other PIN must be refused.
const char kPin[] = "123456";

// Joins the VESK_TEST_DATA_DIR macro with "/container/" and the file name, so every fixture is
// read from the single container directory.
std::string DataPath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/container/" + name;
}

Bytes Fixture(const std::string& name) { return FixtureFile(DataPath(name)); }

// Reads a fixture stored as hex text and returns the bytes that HexBytes makes of it; the
// .skid.hex files are read this way.
Bytes FixtureHex(const std::string& name) {
  const Bytes text = Fixture(name);
  return HexBytes(std::string(text.begin(), text.end()));
}

// Copies count bytes starting at index from; there is no bounds check, so from + count must not
// exceed bytes.size().
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// Runs EncapsulateSM2PFX; on failure checks that nothing was handed out.
VESK_RESULT Encapsulate(const Bytes& cert, const Bytes& key, const char* pin, Bytes* out) {
  // Both outputs start at values the callee would not leave on failure (null and -1), so the else
  // branch can tell whether anything was written.
  unsigned char* data = nullptr;
  int size = -1;
  const VESK_RESULT result = EncapsulateSM2PFX(cert.data(), static_cast<int>(cert.size()),
                                               key.data(), static_cast<int>(key.size()), pin,
                                               &data, &size);
  // On success ownership of the returned buffer passes to TakeBytes, which turns it into Bytes for
  // comparison.
  if (result == VESK_OK) {
    *out = TakeBytes(data, size);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, -1);
  }
  return result;
}

// Runs DecryptSM2PFX; on failure checks that nothing was handed out.
VESK_RESULT Decrypt(const Bytes& container, const char* pin, Bytes* key, Bytes* cert) {
  unsigned char* key_data = nullptr;
  unsigned char* cert_data = nullptr;
  // The -1 sizes act as sentinels: a failed call must leave all four outputs exactly as set here.
  int key_size = -1, cert_size = -1;
  const VESK_RESULT result =
      DecryptSM2PFX(container.data(), static_cast<int>(container.size()), pin, &key_data,
                    &key_size, &cert_data, &cert_size);
  if (result == VESK_OK) {
    *key = TakeBytes(key_data, key_size);
    *cert = TakeBytes(cert_data, cert_size);
  } else {
    EXPECT_TRUE(key_data == nullptr && cert_data == nullptr && key_size == -1 && cert_size == -1);
  }
  return result;
}

// Runs DecryptKeyPairFromSM2PFX; on failure checks that the key pair was not touched.
VESK_RESULT DecryptPair(const Bytes& container, const char* pin, Bytes* d, Bytes* xy) {
  // The struct is filled by DecryptKeyPairFromSM2PFX; CleanupSM2KeyPair below is called on both
  // paths, so on failure the test relies on the pointers being null and the size zero.
  SM2_KEY_PAIR_st pair;
  const VESK_RESULT result =
      DecryptKeyPairFromSM2PFX(container.data(), static_cast<int>(container.size()), pin, &pair);
  // The private key and both coordinates are copied into Bytes before CleanupSM2KeyPair releases
  // the struct's buffers; the 32-byte reads of X and Y depend on the two size expectations just
  // above.
  if (result == VESK_OK) {
    EXPECT_EQ(pair.nPublicKeyXSize, 32);
    EXPECT_EQ(pair.nPublicKeyYSize, 32);
    *d = Bytes(pair.pbyPrivateKey, pair.pbyPrivateKey + pair.nPrivateKeySize);
    *xy = Concat(Bytes(pair.pbyPublicKeyX, pair.pbyPublicKeyX + 32),
                 Bytes(pair.pbyPublicKeyY, pair.pbyPublicKeyY + 32));
  } else {
    EXPECT_TRUE(pair.pbyPrivateKey == nullptr && pair.pbyPublicKeyX == nullptr &&
                pair.pbyPublicKeyY == nullptr && pair.nPrivateKeySize == 0);
  }
  CleanupSM2KeyPair(&pair);
  return result;
}

// ---- Container ----

TEST(SM2Container, EncapsulateEqualsTheCommandLineContainer) {
  // "zerox" is the fixture whose public X starts with a zero byte (checked at the end of the next
  // test), so fixed-width coordinate handling is exercised as well as the plain key.
  for (const std::string name : {"sign", "zerox"}) {
    SCOPED_TRACE(name);
    const Bytes cli = Fixture(name + "_container.der");
    Bytes ours;
    // Byte equality with the command line tool's file requires that encapsulating the same
    // certificate, key and PIN gives the same DER every time.
    ASSERT_EQ(Encapsulate(Fixture(name + ".der"), Fixture(name + ".d.bin"), kPin, &ours), VESK_OK);
    // Comparing LowerHex strings rather than byte vectors makes a mismatch print as readable hex
    // text.
    EXPECT_EQ(LowerHex(ours), LowerHex(cli));

    // The container file is the Base64 text of the same DER, with line breaks.
    const Bytes b64 = Fixture(name + "_container.b64");
    unsigned char* decoded = nullptr;
    int decoded_size = 0;
    // The Base64 decoder must accept the line breaks in the .b64 file; the decoded bytes must then
    // equal the DER fixture exactly.
    ASSERT_EQ(Base64DecodeEx(reinterpret_cast<const char*>(b64.data()),
                             static_cast<int>(b64.size()), &decoded, &decoded_size),
              VESK_OK);
    EXPECT_EQ(TakeBytes(decoded, decoded_size), cli);
  }
}

TEST(SM2Container, OpensTheCommandLineContainer) {
  for (const std::string name : {"sign", "zerox"}) {
    SCOPED_TRACE(name);
    const Bytes container = Fixture(name + "_container.der");
    Bytes key, cert;
    // The opener returns the raw 32-byte private key and the certificate DER exactly as they went
    // in.
    ASSERT_EQ(Decrypt(container, kPin, &key, &cert), VESK_OK);
    EXPECT_EQ(key, Fixture(name + ".d.bin"));
    EXPECT_EQ(cert, Fixture(name + ".der"));

    Bytes d, xy;
    // The key pair opener must give the same d, and X and Y that equal the fixture's 64-byte X ||
    // Y.
    ASSERT_EQ(DecryptPair(container, kPin, &d, &xy), VESK_OK);
    EXPECT_EQ(d, Fixture(name + ".d.bin"));
    EXPECT_EQ(xy, Fixture(name + ".xy.bin"));
  }
  // Guards the fixture itself: without a leading-zero X the zerox case above would test nothing
  // beyond the sign case.
  EXPECT_EQ(Fixture("zerox.xy.bin")[0], 0) << "the zerox fixture has an X with a leading zero";
}

// The library items and the toolkit's DER tree read the same layout: version 1, private data
// (two OIDs and the 48-byte encrypted key), public data (OID and the certificate).
TEST(SM2Container, ItemsRoundTripTheLayout) {
  const Bytes cli = Fixture("sign_container.der");
  const unsigned char* in = cli.data();
  cryptoext::OsslPtr<SM2_PFX, SM2_PFX_free> pfx(
      d2i_SM2_PFX(nullptr, &in, static_cast<long>(cli.size())));
  ASSERT_NE(pfx, nullptr);
  EXPECT_EQ(in, cli.data() + cli.size());
  EXPECT_EQ(ASN1_INTEGER_get(pfx->version), 1);
  const auto oid_text = [](const ASN1_OBJECT* object) {
    char text[64] = {0};
    // The final argument 1 asks OBJ_obj2txt for the dotted numeric form, which is what the
    // expected strings hold.
    OBJ_obj2txt(text, sizeof(text), object, 1);
    return std::string(text);
  };
  EXPECT_EQ(oid_text(pfx->privateData->dataID), "1.2.156.10197.6.1.4.2.1");
  EXPECT_EQ(oid_text(pfx->privateData->dataEncryptedAlg), "1.2.156.10197.1.104");
  EXPECT_EQ(oid_text(pfx->publicData->dataID), "1.2.156.10197.6.1.4.2.1");
  EXPECT_EQ(ASN1_STRING_length(pfx->privateData->encryptedSM2PrivateKey), 48);
  unsigned char* der = nullptr;
  // Re-encoding the parsed structure must give back the input bytes, so decode and encode agree on
  // the layout.
  const int der_size = i2d_SM2_PFX(pfx.get(), &der);
  ASSERT_GT(der_size, 0);
  EXPECT_EQ(Bytes(der, der + der_size), cli);
  OPENSSL_free(der);

  // DecodeASN1MemoryEx is handed a mutable copy; the Slice at the end reads from that same copy
  // using the offsets the tree reports.
  Bytes copy = cli;
  NodeEx* root = nullptr;
  ASSERT_EQ(DecodeASN1MemoryEx(copy.data(), copy.size(), &root), VESK_OK);
  // The unique_ptr takes ownership of the tree so it is freed even when a later ASSERT returns
  // early.
  std::unique_ptr<NodeEx> owner(root);
  ASSERT_EQ(root->Tag, 0x30);
  ASSERT_EQ(root->vetNodes.size(), 3u);
  const std::vector<unsigned char> tags = {root->vetNodes[0]->Tag, root->vetNodes[1]->Tag,
                                           root->vetNodes[2]->Tag};
  EXPECT_EQ(tags, (std::vector<unsigned char>{0x02, 0x30, 0x30}));
  const NodeEx* priv = root->vetNodes[1];
  const NodeEx* pub = root->vetNodes[2];
  ASSERT_EQ(priv->vetNodes.size(), 3u);
  ASSERT_EQ(pub->vetNodes.size(), 2u);
  EXPECT_EQ(priv->vetNodes[2]->Tag, 0x04);
  EXPECT_EQ(priv->vetNodes[2]->ValueLength, 48u);
  EXPECT_EQ(pub->vetNodes[1]->Tag, 0x04);
  // StartPosition is used here as the offset of the value's first byte: the 48-byte check above
  // and this slice only line up if it excludes the tag and length octets.
  EXPECT_EQ(Slice(copy, pub->vetNodes[1]->StartPosition, pub->vetNodes[1]->ValueLength),
            Fixture("sign.der"));
}

// Only bytes that do not decode as a container are refused; version and OIDs are not checked
// and trailing bytes are ignored.
TEST(SM2Container, ParseIsLooseAboutContentButNotAboutStructure) {
  const Bytes good = Fixture("sign_container.der");
  // 30 82 02 3A | 02 01 01 | 30 47 06 0A <dataID> ...
  ASSERT_EQ(Slice(good, 4, 3), HexBytes("020101"));
  Bytes version2 = good;
  version2[6] = 0x02;
  Bytes other_oid = good;
  // The private data SEQUENCE starts at 7 with a two-byte header, and the dataID's own two-byte
  // header plus ten content octets put its last octet at index 20.
  other_oid[20] ^= 0x01;  // last octet of the private data's dataID
  Bytes swapped = good;   // private and public data in the other order
  {
    // The private data runs from 7 for 73 bytes (its two header bytes plus 0x47 content), so the
    // public data starts at 80 and runs to the end.
    const Bytes priv = Slice(good, 7, 73), pub = Slice(good, 80, good.size() - 80);
    // The outer header and version are kept, so the total length still matches; only the order of
    // the two inner SEQUENCEs differs, which makes the refusal a matter of structure alone.
    swapped = Concat(Concat(Slice(good, 0, 7), pub), priv);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    bool null_data;
    // "size 0" and "size -1" are built by subtracting the full length, so the passed size is
    // exactly 0 or -1 while the data pointer stays valid.
    int size_delta;  // added to the byte count passed
    VESK_RESULT expected;
  } cases[] = {
      {"version 2", version2, false, 0, VESK_OK},
      {"other OID", other_oid, false, 0, VESK_OK},
      {"trailing bytes", Concat(good, HexBytes("0000")), false, 0, VESK_OK},
      {"one byte short", Slice(good, 0, good.size() - 1), false, 0, VESK_ERR_SM2PFX_DECODE},
      {"fields swapped", swapped, false, 0, VESK_ERR_SM2PFX_DECODE},
      {"empty SEQUENCE", HexBytes("3000"), false, 0, VESK_ERR_SM2PFX_DECODE},
      {"a certificate", Fixture("sign.der"), false, 0, VESK_ERR_SM2PFX_DECODE},
      {"NULL data", good, true, 0, VESK_ERR_SM2PFX_DECODE},
      {"size 0", good, false, -static_cast<int>(good.size()), VESK_ERR_SM2PFX_DECODE},
      {"size -1", good, false, -static_cast<int>(good.size()) - 1, VESK_ERR_SM2PFX_DECODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* key = nullptr;
    unsigned char* cert = nullptr;
    int key_size = -1, cert_size = -1;
    const VESK_RESULT result =
        ParseSM2PFX(c.null_data ? nullptr : c.bytes.data(),
                    static_cast<int>(c.bytes.size()) + c.size_delta, &key, &key_size, &cert,
                    &cert_size);
    EXPECT_EQ(result, c.expected);
    if (result == VESK_OK) {
      // Parsing does not decrypt: the key output is the 48 encrypted bytes, not a 32-byte private
      // key.
      EXPECT_EQ(TakeBytes(key, key_size).size(), 48u);
      EXPECT_EQ(TakeBytes(cert, cert_size), Fixture("sign.der"));
    } else {
      EXPECT_TRUE(key == nullptr && cert == nullptr && key_size == -1 && cert_size == -1);
    }
    // The openers refuse the same bytes with the same code.
    Bytes d, c2;
    // Only cases the helpers can reproduce are repeated: they always pass non-null data and the
    // true size, so the NULL-data and changed-size cases are skipped.
    if (c.expected != VESK_OK && !c.null_data && c.size_delta == 0) {
      EXPECT_EQ(Decrypt(c.bytes, kPin, &d, &c2), c.expected);
      EXPECT_EQ(DecryptPair(c.bytes, kPin, &d, &c2), c.expected);
    }
  }
}

TEST(SM2Container, ParseOutputsAreOptional) {
  const Bytes good = Fixture("sign_container.der");
  const int n = static_cast<int>(good.size());
  int key_size = -1, cert_size = -1;
  // Passing a null data pointer with a valid size pointer means that output is not wanted; its
  // size must then stay untouched at -1.
  EXPECT_EQ(ParseSM2PFX(good.data(), n, nullptr, &key_size, nullptr, &cert_size), VESK_OK);
  EXPECT_EQ(key_size, -1);
  EXPECT_EQ(cert_size, -1);

  unsigned char* cert = nullptr;
  EXPECT_EQ(ParseSM2PFX(good.data(), n, nullptr, nullptr, &cert, &cert_size), VESK_OK);
  EXPECT_EQ(TakeBytes(cert, cert_size), Fixture("sign.der"));

  unsigned char* key = nullptr;
  EXPECT_EQ(ParseSM2PFX(good.data(), n, &key, &key_size, nullptr, nullptr), VESK_OK);
  // The encrypted key is the 48-byte content of the private data's OCTET STRING, which begins at
  // offset 32 of the container.
  EXPECT_EQ(TakeBytes(key, key_size), Slice(good, 32, 48));

  // A data pointer without its size pointer.
  key = nullptr;
  cert = nullptr;
  // A data pointer whose size pointer is null is an invalid combination; the call fails before
  // anything is allocated, so both pointers stay null.
  EXPECT_EQ(ParseSM2PFX(good.data(), n, &key, nullptr, nullptr, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ParseSM2PFX(good.data(), n, nullptr, nullptr, &cert, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(key == nullptr && cert == nullptr);
}

// The padding check alone lets about 1 wrong PIN in 257 through, with a "key" of 48 - padding
// bytes. None of 100,000 wrong PINs may open the container.
TEST(SM2Container, WrongPinsNeverOpen) {
  const Bytes container = Fixture("sign_container.der");
  // The same 48 encrypted bytes that ParseSM2PFX returns; SM4DecryptByPin is called on them
  // directly to count how many PINs get past the padding alone.
  Bytes encrypted_key = Slice(container, 32, 48);
  int padding_passes = 0, opened = 0, other_codes = 0;
  std::string first_padding_pass;
  for (int i = 0; i < 100000; ++i) {
    char pin[16];
    // With i below 100000 the format gives six digits and a leading 0, so every PIN lies between
    // 000000 and 099999 and none is 123456.
    snprintf(pin, sizeof(pin), "%06d", i);  // never the right PIN, 123456
    unsigned char* plain = nullptr;
    int plain_size = 0;
    // SM4DecryptByPin allocates the plaintext only on success, so only that branch frees it.
    if (SM4DecryptByPin(encrypted_key.data(), 48, pin, &plain, &plain_size) == VESK_OK) {
      ++padding_passes;
      if (first_padding_pass.empty()) first_padding_pass = pin;
      delete[] plain;
    }
    Bytes d, xy;
    for (VESK_RESULT result :
         {DecryptPair(container, pin, &d, &xy), Decrypt(container, pin, &d, &xy)}) {
      if (result == VESK_OK) ++opened;
      if (result != VESK_OK && result != VESK_ERR_SM2PFX_DECRYPT) ++other_codes;
    }
  }
  // At about 1 in 257, 100,000 PINs should give several hundred padding passes; requiring more
  // than 100 shows that the size check, not the padding check, did the refusing.
  EXPECT_GT(padding_passes, 100) << "the PIN list must reach past the padding check";
  EXPECT_EQ(opened, 0) << padding_passes;
  EXPECT_EQ(other_codes, 0);

  // Such a PIN is stopped by the size of what it decrypts to.
  LogCapture log;
  ASSERT_TRUE(log.ok());
  Bytes d, xy;
  // A PIN that passed the padding must fail at the private key size step, and the log must name
  // that step and the failed comparison.
  ASSERT_EQ(DecryptPair(container, first_padding_pass.c_str(), &d, &xy), VESK_ERR_SM2PFX_DECRYPT);
  EXPECT_NE(log.Text().find("(DecryptKeyPairFromSM2PFX -- Check private key size)\t\t--Failed:"
                            "(0xa0071108) [Reason:SM2_KEY_FIELD_SIZE != nPrivateKeySize]\n"),
            std::string::npos)
      << log.Text();
  log.Clear();
  // A seven-digit PIN is refused earlier, at SM4DecryptByPin, which the log line below records as
  // the failing step.
  ASSERT_EQ(DecryptPair(container, "1234567", &d, &xy), VESK_ERR_SM2PFX_DECRYPT);
  EXPECT_NE(log.Text().find("(DecryptKeyPairFromSM2PFX -- SM4DecryptByPin)\t\t--Failed:"
                            "(0xa0071108) [Reason:VESK_OK != nResult]\n"),
            std::string::npos)
      << log.Text();
}

// A container holding a 32-byte key that is not the certificate's is refused by the key pair
// opener; a key of another size is refused by both openers.
TEST(SM2Container, KeyMustBelongToTheCertificate) {
  const Bytes cert = Fixture("sign.der");
  const Bytes sign_d = Fixture("sign.d.bin");
  Bytes container, d, other;

  // The sign certificate is packed with the zerox private key: both are well formed, but they do
  // not belong together.
  ASSERT_EQ(Encapsulate(cert, Fixture("zerox.d.bin"), kPin, &container), VESK_OK);
  // DecryptSM2PFX does not compare the key with the certificate, so it still succeeds; only the
  // key pair opener runs the match check.
  EXPECT_EQ(Decrypt(container, kPin, &d, &other), VESK_OK);
  LogCapture log;
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(DecryptPair(container, kPin, &d, &other), VESK_ERR_SM2PFX_DECRYPT);
  EXPECT_NE(log.Text().find("(DecryptKeyPairFromSM2PFX -- CheckSM2PrivateKeyMatchesPublicKey)"
                            "\t\t--Failed:(0xa0071108)"),
            std::string::npos);

  // Keys of 31 and 33 bytes are both packed without complaint, but both openers refuse them when
  // decrypting.
  for (const Bytes& key : {Slice(sign_d, 0, 31), Concat(HexBytes("00"), sign_d)}) {
    SCOPED_TRACE(key.size());
    ASSERT_EQ(Encapsulate(cert, key, kPin, &container), VESK_OK);
    EXPECT_EQ(Decrypt(container, kPin, &d, &other), VESK_ERR_SM2PFX_DECRYPT);
    EXPECT_EQ(DecryptPair(container, kPin, &d, &other), VESK_ERR_SM2PFX_DECRYPT);
  }

  // A certificate that is not an EC certificate: the key pair cannot be made.
  const Bytes rsa = Fixture("rsa.pem");
  // Encapsulation accepts a PEM RSA certificate as opaque bytes; only building the EC key pair
  // fails, with VESK_ERR_FAILED instead of the decrypt error.
  ASSERT_EQ(Encapsulate(rsa, sign_d, kPin, &container), VESK_OK);
  EXPECT_EQ(DecryptPair(container, kPin, &d, &other), VESK_ERR_FAILED);
}

TEST(SM2Container, KeyCheckTable) {
  cryptoext::EcGroupPtr group(cryptoext::NewSmGroup(cryptoext::NID_ChinaSM2256));
  ASSERT_NE(group, nullptr);
  Bytes n(32), g(65);
  // The group order n is written as 32 big-endian bytes, padded on the left.
  ASSERT_EQ(BN_bn2binpad(EC_GROUP_get0_order(group.get()), n.data(), 32), 32);
  // The uncompressed form is 65 bytes: a one-byte prefix followed by X and Y, which Slice(g, 1,
  // 64) keeps.
  ASSERT_EQ(EC_POINT_point2oct(group.get(), EC_GROUP_get0_generator(group.get()),
                               POINT_CONVERSION_UNCOMPRESSED, g.data(), g.size(), nullptr),
            65u);
  const Bytes gxy = Slice(g, 1, 64);
  // -G for d = n - 1, the top of the range.
  cryptoext::EcPointPtr minus_g(EC_POINT_dup(EC_GROUP_get0_generator(group.get()), group.get()));
  // (n - 1)G equals -G, so inverting the generator gives the public point for the largest valid d.
  ASSERT_EQ(EC_POINT_invert(group.get(), minus_g.get(), nullptr), 1);
  // The buffer g is reused for -G; gxy was already copied out of it above.
  ASSERT_EQ(EC_POINT_point2oct(group.get(), minus_g.get(), POINT_CONVERSION_UNCOMPRESSED,
                               g.data(), g.size(), nullptr),
            65u);
  const Bytes minus_gxy = Slice(g, 1, 64);
  // n + 1 gives the point G again, so it can only be refused by a range check on d, not by the
  // point comparison.
  Bytes n_plus_1 = n, n_minus_1 = n;
  n_plus_1[31] += 1;  // the order ends in ...23, no carry
  n_minus_1[31] -= 1;
  // Sixty-two zero digits followed by "01" are 32 bytes holding the value 1.
  const Bytes one = HexBytes(std::string(62, '0') + "01");
  const Bytes zero(32, 0);
  struct Case {
    const char* name;
    Bytes d, xy;
    VESK_RESULT expected;
  } cases[] = {
      {"sign", Fixture("sign.d.bin"), Fixture("sign.xy.bin"), VESK_OK},
      {"leading-zero X", Fixture("zerox.d.bin"), Fixture("zerox.xy.bin"), VESK_OK},
      {"d = 1, G", one, gxy, VESK_OK},
      {"other key", Fixture("sign.d.bin"), Fixture("zerox.xy.bin"), VESK_ERR_FAILED},
      {"d = n - 1, -G", n_minus_1, minus_gxy, VESK_OK},
      {"d = n + 1, G (d G is G, but d is out of range)", n_plus_1, gxy, VESK_ERR_FAILED},
      {"d = n", n, gxy, VESK_ERR_FAILED},
      {"d = 0", zero, gxy, VESK_ERR_FAILED},
      {"31-byte d", Slice(one, 1, 31), gxy, VESK_ERR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // X and Y are passed as the two halves of xy, each 32 bytes long.
    EXPECT_EQ(CheckSM2PrivateKeyMatchesPublicKey(c.d.data(), static_cast<int>(c.d.size()),
                                                 c.xy.data(), 32, c.xy.data() + 32, 32),
              c.expected);
  }
  // A null X pointer is refused as an invalid argument before any curve arithmetic.
  EXPECT_EQ(CheckSM2PrivateKeyMatchesPublicKey(one.data(), 32, nullptr, 32, gxy.data(), 32),
            VESK_ERR_INVALID_ARG);
}

TEST(SM2Container, BadArgumentsChangeNothing) {
  const Bytes cert = Fixture("sign.der");
  const Bytes key = Fixture("sign.d.bin");
  const int cn = static_cast<int>(cert.size()), kn = static_cast<int>(key.size());
  struct Case {
    const char* name;
    const unsigned char* cert;
    int cert_size;
    const unsigned char* key;
    int key_size;
    const char* pin;
  } cases[] = {
      {"NULL certificate", nullptr, cn, key.data(), kn, kPin},
      {"certificate size 0", cert.data(), 0, key.data(), kn, kPin},
      {"certificate size -1", cert.data(), -1, key.data(), kn, kPin},
      {"NULL key", cert.data(), cn, nullptr, kn, kPin},
      {"key size -5", cert.data(), cn, key.data(), -5, kPin},
      {"NULL PIN", cert.data(), cn, key.data(), kn, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* out = nullptr;
    int out_size = -1;
    EXPECT_EQ(EncapsulateSM2PFX(c.cert, c.cert_size, c.key, c.key_size, c.pin, &out, &out_size),
              VESK_ERR_INVALID_ARG);
    EXPECT_TRUE(out == nullptr && out_size == -1);
  }
  int out_size = -1;
  // A null output pointer is refused even though every input is valid.
  EXPECT_EQ(EncapsulateSM2PFX(cert.data(), cn, key.data(), kn, kPin, nullptr, &out_size),
            VESK_ERR_INVALID_ARG);

  const Bytes container = Fixture("sign_container.der");
  const int n = static_cast<int>(container.size());
  unsigned char* data = nullptr;
  int size = -1;
  // The same data and size variables are passed for both key and certificate outputs; this works
  // only because a failing call writes neither.
  EXPECT_EQ(DecryptSM2PFX(container.data(), n, nullptr, &data, &size, &data, &size),
            VESK_ERR_INVALID_ARG);
  // A null certificate output pointer is refused even when the PIN is right.
  EXPECT_EQ(DecryptSM2PFX(container.data(), n, kPin, &data, &size, nullptr, &size),
            VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(data == nullptr && size == -1);
  SM2_KEY_PAIR_st pair;
  EXPECT_EQ(DecryptKeyPairFromSM2PFX(container.data(), n, nullptr, &pair), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(DecryptKeyPairFromSM2PFX(container.data(), n, kPin, nullptr), VESK_ERR_INVALID_ARG);
  // The pair must have no private key buffer after being refused.
  EXPECT_EQ(pair.pbyPrivateKey, nullptr);
}

TEST(SM2Container, CleanupReleasesOnceAndKeepsSizes) {
  const Bytes container = Fixture("sign_container.der");
  SM2_KEY_PAIR_st pair;
  ASSERT_EQ(DecryptKeyPairFromSM2PFX(container.data(), static_cast<int>(container.size()), kPin,
                                     &pair),
            VESK_OK);
  // Cleanup releases the three buffers and nulls the pointers, but leaves nPrivateKeySize at 32.
  CleanupSM2KeyPair(&pair);
  EXPECT_TRUE(pair.pbyPrivateKey == nullptr && pair.pbyPublicKeyX == nullptr &&
              pair.pbyPublicKeyY == nullptr);
  EXPECT_EQ(pair.nPrivateKeySize, 32);
  // A second cleanup of the same struct, a null pointer and a struct never passed to an opener
  // must all be accepted.
  CleanupSM2KeyPair(&pair);
  CleanupSM2KeyPair(nullptr);
  SM2_KEY_PAIR_st never_filled;
  CleanupSM2KeyPair(&never_filled);
}

// The records: OID texts in numeric form only; the container takes over both records.
TEST(SM2Container, RecordsTakeNumericOidsAndHandOverOwnership) {
  const Bytes bytes = HexBytes("0102");
  SM2_PRIVATE_DATA* priv = nullptr;
  // Only dotted numeric OID text is accepted; the name "sm2" fails with VESK_ERR_FAILED rather
  // than an argument error.
  EXPECT_EQ(CreateSM2PrivateData("sm2", "1.2.156.10197.1.104", bytes.data(), 2, &priv),
            VESK_ERR_FAILED);
  EXPECT_EQ(CreateSM2PrivateData("1.2.3", "1.2.4", nullptr, 2, &priv), VESK_ERR_INVALID_ARG);
  // A size of 0x80000000 does not fit an int and is refused before any copy; priv stays null
  // through all three failures.
  EXPECT_EQ(CreateSM2PrivateData("1.2.3", "1.2.4", bytes.data(), 0x80000000u, &priv),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(priv, nullptr);
  SM2_PUBLIC_DATA* pub = nullptr;
  EXPECT_EQ(CreateSM2PublicData("1.2.3", nullptr, 5, &pub), VESK_ERR_INVALID_ARG);
  ASSERT_EQ(CreateSM2PrivateData("1.2.3", "1.2.4", bytes.data(), 2, &priv), VESK_OK);
  ASSERT_EQ(CreateSM2PublicData("1.2.5", bytes.data(), 2, &pub), VESK_OK);

  SM2_PFX* pfx = nullptr;
  SM2_PUBLIC_DATA* no_pub = nullptr;
  // When the call fails, the private record is not taken over and still belongs to the caller.
  EXPECT_EQ(CreateSM2PFX(7, priv, no_pub, &pfx), VESK_ERR_INVALID_ARG);
  EXPECT_NE(priv, nullptr);
  ASSERT_EQ(CreateSM2PFX(7, priv, pub, &pfx), VESK_OK);
  // On success the container owns both records and the caller's pointers are set to null, so only
  // SM2_PFX_free releases them.
  EXPECT_TRUE(priv == nullptr && pub == nullptr);
  unsigned char* der = nullptr;
  const int der_size = i2d_SM2_PFX(pfx, &der);
  // The expected encoding is written out in full, so the version and both records must be encoded
  // exactly as the test built them.
  EXPECT_EQ(LowerHex(Bytes(der, der + der_size)),
            "301b020107300c06022a0306022a0404020102300806022a0504020102");
  OPENSSL_free(der);
  SM2_PFX_free(pfx);
}

// ---- Certificate getters ----

using Getter = VESK_RESULT (*)(const unsigned char*, int, unsigned char**, int*);

// Runs a getter; on failure checks that nothing was handed out.
VESK_RESULT RunGetter(Getter getter, const unsigned char* data, int size, Bytes* out) {
  unsigned char* result_data = nullptr;
  int result_size = -1;
  // The outputs start at null and -1 so a failing getter can be seen to have left them alone.
  const VESK_RESULT result = getter(data, size, &result_data, &result_size);
  if (result == VESK_OK) {
    *out = TakeBytes(result_data, result_size);
  } else {
    EXPECT_TRUE(result_data == nullptr && result_size == -1);
  }
  return result;
}
VESK_RESULT RunGetter(Getter getter, const Bytes& cert, Bytes* out) {
  return RunGetter(getter, cert.data(), static_cast<int>(cert.size()), out);
}

// X || Y, as one output.
VESK_RESULT GetXY(const unsigned char* data, int size, unsigned char** out, int* out_size) {
  unsigned char *x = nullptr, *y = nullptr;
  int x_size = -1, y_size = -1;
  // When out is null, null is passed for X, so the getter's own null-output check is what
  // RefuseBadInput exercises through this adapter.
  const VESK_RESULT result = GetPublicKeyXYFromSM2Cert(data, size, out == nullptr ? nullptr : &x,
                                                       &x_size, &y, &y_size);
  if (result != VESK_OK) {
    EXPECT_TRUE(x == nullptr && y == nullptr && x_size == -1 && y_size == -1);
    return result;
  }
  EXPECT_EQ(x_size, 32);
  EXPECT_EQ(y_size, 32);
  // X and Y are each taken over and joined into one 64-byte value.
  const Bytes xy = Concat(TakeBytes(x, x_size), TakeBytes(y, y_size));
  *out = NewZeroedArray<unsigned char>(xy.size());
  memcpy(*out, xy.data(), xy.size());
  *out_size = static_cast<int>(xy.size());
  return VESK_OK;
}

TEST(CertGetters, MatchTheCommandLineToolForPemAndDer) {
  for (const std::string name : {"sign", "zerox"}) {
    // Each getter must accept both the PEM text and the DER form of the same certificate.
    for (const std::string form : {".pem", ".der"}) {
      SCOPED_TRACE(name + form);
      const Bytes cert = Fixture(name + form);
      Bytes out;
      ASSERT_EQ(RunGetter(GetXY, cert, &out), VESK_OK);
      EXPECT_EQ(out, Fixture(name + ".xy.bin"));
      ASSERT_EQ(RunGetter(GetSubjectKeyIDFromCert, cert, &out), VESK_OK);
      EXPECT_EQ(out, FixtureHex(name + ".skid.hex"));
      if (name == "sign") {
        ASSERT_EQ(RunGetter(GetIssuerFromCert, cert, &out), VESK_OK);
        EXPECT_EQ(out, Fixture("sign.issuer.der"));
        ASSERT_EQ(RunGetter(GetSerialNumberFromCert, cert, &out), VESK_OK);
        // The serial output is compared both with a literal hex string and with the DER fixture
        // made by the tool.
        EXPECT_EQ(LowerHex(out), "02030080ab");
        EXPECT_EQ(out, Fixture("sign.serial.der"));
      }
    }
  }
}

TEST(CertGetters, PublicKeyOfOtherKeyTypes) {
  // P-256: any EC key gives its coordinates (the tool's SubjectPublicKeyInfo ends in X || Y).
  const Bytes p256 = Fixture("p256.pem");
  cryptoext::OsslPtr<BIO, BIO_free> bio(
      BIO_new_mem_buf(p256.data(), static_cast<int>(p256.size())));
  cryptoext::OsslPtr<X509, X509_free> x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(x509, nullptr);
  unsigned char* spki = nullptr;
  // X509_get0_pubkey does not transfer ownership; only the encoded SubjectPublicKeyInfo buffer is
  // freed below.
  const int spki_size = i2d_PUBKEY(X509_get0_pubkey(x509.get()), &spki);
  ASSERT_GT(spki_size, 64);
  // For an uncompressed P-256 point the SubjectPublicKeyInfo ends with X || Y, 32 bytes each, so
  // the last 64 bytes are the expected coordinates.
  const Bytes expected(spki + spki_size - 64, spki + spki_size);
  OPENSSL_free(spki);
  Bytes out;
  ASSERT_EQ(RunGetter(GetXY, p256, &out), VESK_OK);
  EXPECT_EQ(out, expected);
  // P-384 coordinates do not fit 32 bytes; RSA has none.
  EXPECT_EQ(RunGetter(GetXY, Fixture("p384.pem"), &out), VESK_ERR_FAILED);
  EXPECT_EQ(RunGetter(GetXY, Fixture("rsa.pem"), &out), VESK_ERR_FAILED);
  // The other getters take any certificate.
  EXPECT_EQ(RunGetter(GetIssuerFromCert, Fixture("rsa.pem"), &out), VESK_OK);
}

// A self-signed P-256 certificate whose subjectKeyIdentifier extension holds value as its raw
// extension value (whatever bytes they are).
Bytes CertWithSubjectKeyIdValue(const Bytes& value) {
  // These helpers report problems with EXPECT instead of ASSERT because gtest's ASSERT macros can
  // only be used in functions that return void.
  cryptoext::PkeyPtr key(EVP_EC_gen("P-256"));
  cryptoext::OsslPtr<X509, X509_free> x509(X509_new());
  cryptoext::OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> data(ASN1_OCTET_STRING_new());
  EXPECT_TRUE(key && x509 && data);
  X509_NAME* name = X509_get_subject_name(x509.get());
  // Version value 2 means X.509 v3, the version that allows extensions.
  EXPECT_EQ(1, X509_set_version(x509.get(), 2));
  EXPECT_EQ(1, ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 7));
  EXPECT_EQ(1, X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("skid"), -1, -1,
                                          0));
  EXPECT_EQ(1, X509_set_issuer_name(x509.get(), name));
  EXPECT_NE(nullptr, X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0));
  EXPECT_NE(nullptr, X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600));
  EXPECT_EQ(1, X509_set_pubkey(x509.get(), key.get()));
  EXPECT_EQ(1, ASN1_OCTET_STRING_set(data.get(), value.data(), static_cast<int>(value.size())));
  // The extension is built from raw octets, not from an encoded key identifier, so malformed
  // identifier values can be placed in it.
  X509_EXTENSION* ext =
      X509_EXTENSION_create_by_NID(nullptr, NID_subject_key_identifier, 0, data.get());
  EXPECT_NE(ext, nullptr);
  EXPECT_EQ(1, X509_add_ext(x509.get(), ext, -1));
  // X509_add_ext stores its own copy of the extension, so the local one is freed here.
  X509_EXTENSION_free(ext);
  EXPECT_GT(X509_sign(x509.get(), key.get(), EVP_sha256()), 0);
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(x509.get(), &der);
  EXPECT_GT(der_size, 0);
  Bytes out(der, der + der_size);
  OPENSSL_free(der);
  return out;
}

// The identifier is the content of the OCTET STRING the extension value holds, not the value
// less two octets.
TEST(CertGetters, SubjectKeyIdentifierIsTheOctetStringContent) {
  const Bytes id20 = vesk_test::PatternBytes(20, 7, 1);
  struct Case {
    const char* name;
    Bytes cert;
    VESK_RESULT expected;
    Bytes id;
  } cases[] = {
      {"20 bytes", CertWithSubjectKeyIdValue(Concat(HexBytes("0414"), id20)), VESK_OK, id20},
      {"130 bytes (two length octets)", Fixture("skid_long.pem"), VESK_OK,
       FixtureHex("skid_long.skid.hex")},
      {"no extension", Fixture("skid_none.pem"), VESK_ERR_FAILED, {}},
      {"not an OCTET STRING", CertWithSubjectKeyIdValue(HexBytes("020105")), VESK_ERR_FAILED, {}},
      {"one octet", CertWithSubjectKeyIdValue(HexBytes("05")), VESK_ERR_FAILED, {}},
      {"no octets", CertWithSubjectKeyIdValue({}), VESK_ERR_FAILED, {}},
      {"trailing octet", CertWithSubjectKeyIdValue(HexBytes("0401AA00")), VESK_ERR_FAILED, {}},
      {"length past the value", CertWithSubjectKeyIdValue(HexBytes("0405AABB")), VESK_ERR_FAILED,
       {}},
      {"empty identifier", CertWithSubjectKeyIdValue(HexBytes("0400")), VESK_ERR_FAILED, {}},
  };
  // Makes sure the fixture really holds 130 bytes, so the long-form length case is exercised.
  ASSERT_EQ(cases[1].id.size(), 130u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(RunGetter(GetSubjectKeyIDFromCert, c.cert, &out), c.expected);
    if (c.expected == VESK_OK) {
      EXPECT_EQ(out, c.id);
    }
  }
}

TEST(CertGetters, RefuseBadInput) {
  const Bytes der = Fixture("sign.der");
  const Bytes pem = Fixture("sign.pem");
  // PEM text with its terminating NUL: a negative size must not become strlen.
  const std::string pem_text(pem.begin(), pem.end());
  // c_str adds a terminating NUL; with size -1 a getter that fell back to strlen would read valid
  // PEM and succeed, so failure here shows the negative size was refused.
  const unsigned char* pem_c = reinterpret_cast<const unsigned char*>(pem_text.c_str());
  // An encrypted PEM block: no pass phrase is asked for, and it is no DER either.
  std::string encrypted = pem_text;
  // The headers go right after the BEGIN line, which turns the block into an encrypted PEM body
  // that cannot be read without a pass phrase.
  encrypted.insert(encrypted.find('\n') + 1,
                   "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,0123456789ABCDEF\n\n");
  const Bytes encrypted_pem(encrypted.begin(), encrypted.end());
  const Bytes container = Fixture("sign_container.der");
  struct Case {
    const char* name;
    const unsigned char* data;
    int size;
  } cases[] = {
      {"NULL bytes", nullptr, static_cast<int>(der.size())},
      {"size 0", der.data(), 0},
      {"PEM, size -1", pem_c, -1},
      {"DER less one byte", der.data(), static_cast<int>(der.size()) - 1},
      {"encrypted PEM", encrypted_pem.data(), static_cast<int>(encrypted_pem.size())},
      {"a container", container.data(), static_cast<int>(container.size())},
  };
  // Every getter, GetXY included, must refuse every case with VESK_ERR_FAILED.
  for (Getter getter : {&GetXY, &GetIssuerFromCert, &GetSerialNumberFromCert,
                        &GetSubjectKeyIDFromCert}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes out;
      EXPECT_EQ(RunGetter(getter, c.data, c.size, &out), VESK_ERR_FAILED);
    }
    int size = -1;
    // A null output pointer gives VESK_ERR_INVALID_ARG, apart from the input cases above that fail
    // with VESK_ERR_FAILED.
    EXPECT_EQ(getter(der.data(), static_cast<int>(der.size()), nullptr, &size),
              VESK_ERR_INVALID_ARG);
  }
}

// ---- EC private key ----

// The encoder's INTEGER d is minimal: the same DER as the tool writes for the same bytes, also
// for a d that starts with zero octets (about 1 key in 512 would otherwise give a non-minimal
// INTEGER that the library's decoders refuse).
TEST(ECPrivateKey, EqualsTheCommandLineEncoding) {
  const Bytes xy = Fixture("sign.xy.bin");
  for (const std::string name :
       {"sign", "lead00small", "lead00big", "lead0000", "topbit", "zero"}) {
    SCOPED_TRACE(name);
    const Bytes d = Fixture("ecpriv_" + name + ".d.bin");
    ASSERT_EQ(d.size(), 32u);
    unsigned char* der = nullptr;
    int der_size = 0;
    ASSERT_EQ(EncodeECPrivateKey(1, "1.2.156.10197.1.301", d.data(), 32, xy.data(), 32,
                                 xy.data() + 32, 32, &der, &der_size),
              VESK_OK);
    const Bytes ours = TakeBytes(der, der_size);
    // Full-length equality also covers the INTEGER length, so any leftover leading zero octet or
    // missing sign octet would show up here.
    EXPECT_EQ(LowerHex(ours), LowerHex(Fixture("ecpriv_" + name + ".der")));
    // A two-byte outer header and then version 1 means the version INTEGER sits at indices 2 to 4,
    // with the privateKey INTEGER starting at offset 5.
    EXPECT_EQ(Slice(ours, 2, 3), HexBytes("020101"));

    // The library's strict INTEGER decoder takes the privateKey field.
    const unsigned char* in = ours.data() + 5;
    cryptoext::OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> integer(
        d2i_ASN1_INTEGER(nullptr, &in, static_cast<long>(ours.size() - 5)));
    ASSERT_NE(integer, nullptr);
    cryptoext::BnPtr value(ASN1_INTEGER_to_BN(integer.get(), nullptr));
    Bytes back(32);
    // Padding back to 32 bytes restores any leading zero octets the minimal INTEGER dropped, so
    // back must equal d exactly.
    ASSERT_EQ(BN_bn2binpad(value.get(), back.data(), 32), 32);
    EXPECT_EQ(back, d);
  }
}

TEST(ECPrivateKey, TreeAndArguments) {
  const Bytes d = Fixture("sign.d.bin");
  const Bytes xy = Fixture("sign.xy.bin");
  NodeEx* tree = nullptr;
  ASSERT_EQ(ConstructNode_ECPrivateKey(1, "1.2.156.10197.1.301", d.data(), 32, xy.data(), 32,
                                       xy.data() + 32, 32, &tree),
            VESK_OK);
  std::unique_ptr<NodeEx> owner(tree);
  ASSERT_EQ(tree->vetNodes.size(), 4u);
  const std::vector<unsigned char> tags = {tree->Tag, tree->vetNodes[0]->Tag,
                                           tree->vetNodes[1]->Tag, tree->vetNodes[2]->Tag,
                                           tree->vetNodes[3]->Tag};
  // The tree holds a SEQUENCE with two INTEGERs, then the context tags [0] and [1].
  EXPECT_EQ(tags, (std::vector<unsigned char>{0x30, 0x02, 0x02, 0xA0, 0xA1}));
  unsigned char* der = nullptr;
  int der_size = 0;
  // Encoding the tree with the general encoder gives the same bytes as EncodeECPrivateKey and the
  // tool's fixture.
  ASSERT_EQ(EncodeASN1ToMemory(tree, &der, &der_size, nullptr), VESK_OK);
  EXPECT_EQ(TakeBytes(der, der_size), Fixture("ecpriv_sign.der"));

  struct Case {
    const char* name;
    int version;
    const char* oid;
    const unsigned char* d;
    int d_size;
    int x_size;
    VESK_RESULT expected;
  } cases[] = {
      {"version 128", 128, "1.2.156.10197.1.301", d.data(), 32, 32, VESK_ERR_INVALID_ARG},
      {"version -1", -1, "1.2.156.10197.1.301", d.data(), 32, 32, VESK_ERR_INVALID_ARG},
      {"NULL key", 1, "1.2.156.10197.1.301", nullptr, 32, 32, VESK_ERR_INVALID_ARG},
      {"empty key", 1, "1.2.156.10197.1.301", d.data(), 0, 32, VESK_ERR_INVALID_ARG},
      {"negative X size", 1, "1.2.156.10197.1.301", d.data(), 32, -1, VESK_ERR_INVALID_ARG},
      {"NULL OID", 1, nullptr, d.data(), 32, 32, VESK_ERR_INVALID_ARG},
      {"OID text", 1, "not an oid", d.data(), 32, 32, VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs are reset for every case so each failure is checked for writing nothing on its
    // own.
    der = nullptr;
    der_size = -1;
    EXPECT_EQ(EncodeECPrivateKey(c.version, c.oid, c.d, c.d_size, xy.data(), c.x_size,
                                 xy.data() + 32, 32, &der, &der_size),
              c.expected);
    EXPECT_TRUE(der == nullptr && der_size == -1);
  }
}

}  // namespace
