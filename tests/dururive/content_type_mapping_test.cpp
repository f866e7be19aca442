// The byte-level mappings of the SM content types, against files that a separate splicer made
// from the stock CLI's output (data/certs/make_fixtures.sh): each mapping must give the CLI's
// own bytes back exactly, and the reverse mapping the spliced file.
#include "sm_content_types.h"

#include <string>

#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "ossl_ptr.h"

namespace {

using vesk_test::Bytes;

Bytes Fixture(const std::string& name) {
  return FixtureFile(std::string(VESK_TEST_DATA_DIR) + "/certs/" + name);
}

constexpr int kData = 21, kSignedData = 22, kSmData = 928, kSmSignedData = 930;

TEST(ContentTypeMapping, GivesTheStockBytesBackAndMapsTheOtherWay) {
  const Bytes sm_bundle = Fixture("rsa/root_smtype.p7b"), bundle = Fixture("rsa/root.p7b");
  const Bytes sm_pfx = Fixture("rsa/both_smdata.p12"), pfx = Fixture("rsa/both_3des.p12");
  Bytes out;
  ASSERT_TRUE(cryptoext::MapSmSignedDataToSignedData(sm_bundle.data(), sm_bundle.size(), &out));
  EXPECT_EQ(out, bundle);
  ASSERT_TRUE(cryptoext::MapSmDataAuthSafeToData(sm_pfx.data(), sm_pfx.size(), &out));
  EXPECT_EQ(out, pfx);

  ASSERT_TRUE(cryptoext::ReplaceContentInfoType(bundle.data(), bundle.size(), kSignedData,
                                                kSmSignedData, &out));
  EXPECT_EQ(out, sm_bundle);
  ASSERT_TRUE(
      cryptoext::ReplacePfxAuthSafeType(pfx.data(), pfx.size(), kData, kSmData, &out));
  EXPECT_EQ(out, sm_pfx);

  // The mapped file still opens: its MAC covers the authSafe's content only.
  ASSERT_TRUE(cryptoext::MapSmDataAuthSafeToData(sm_pfx.data(), sm_pfx.size(), &out));
  const unsigned char* p = out.data();
  cryptoext::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(out.size())));
  ASSERT_NE(p12, nullptr);
  EXPECT_EQ(PKCS12_verify_mac(p12.get(), "test123", -1), 1);
}

TEST(ContentTypeMapping, LeavesOtherTypesAndBrokenBytesAlone) {
  const Bytes bundle = Fixture("rsa/root.p7b"), pfx = Fixture("rsa/both_3des.p12");
  const Bytes sm_bundle = Fixture("rsa/root_smtype.p7b"), sm_pfx = Fixture("rsa/both_smdata.p12");
  const Bytes untouched = {0xEE};
  Bytes out = untouched;
  EXPECT_FALSE(cryptoext::MapSmSignedDataToSignedData(bundle.data(), bundle.size(), &out));
  EXPECT_FALSE(cryptoext::MapSmDataAuthSafeToData(pfx.data(), pfx.size(), &out));
  // The PFX mapping looks at the authSafe, not at the outer structure, and the other way.
  EXPECT_FALSE(cryptoext::MapSmSignedDataToSignedData(sm_pfx.data(), sm_pfx.size(), &out));
  EXPECT_FALSE(cryptoext::MapSmDataAuthSafeToData(sm_bundle.data(), sm_bundle.size(), &out));
  EXPECT_FALSE(cryptoext::MapSmSignedDataToSignedData(nullptr, 10, &out));
  // Every cut of the files ends inside a length: nothing is read past the cut.
  for (size_t n = 0; n < sm_bundle.size(); ++n) {
    const Bytes cut(sm_bundle.begin(), sm_bundle.begin() + static_cast<long>(n));
    EXPECT_FALSE(cryptoext::MapSmSignedDataToSignedData(cut.data(), cut.size(), &out)) << n;
  }
  for (size_t n = 0; n < sm_pfx.size(); ++n) {
    const Bytes cut(sm_pfx.begin(), sm_pfx.begin() + static_cast<long>(n));
    EXPECT_FALSE(cryptoext::MapSmDataAuthSafeToData(cut.data(), cut.size(), &out)) << n;
  }
  EXPECT_EQ(out, untouched);
}

TEST(ContentTypeMapping, IndefiniteOuterLengthAndTrailingBytes) {
  // The bundle re-encoded with an indefinite outer length (BER), and followed by other bytes.
  const Bytes sm_bundle = Fixture("rsa/root_smtype.p7b"), bundle = Fixture("rsa/root.p7b");
  ASSERT_EQ(sm_bundle[1], 0x82);  // 30 82 hh ll: a four-octet header
  const Bytes sm_content(sm_bundle.begin() + 4, sm_bundle.end());
  const Bytes content(bundle.begin() + 4, bundle.end());
  const Bytes eoc = {0x00, 0x00};
  const Bytes sm_indefinite = Concat(Concat(Bytes{0x30, 0x80}, sm_content), eoc);
  Bytes out;
  ASSERT_TRUE(
      cryptoext::MapSmSignedDataToSignedData(sm_indefinite.data(), sm_indefinite.size(), &out));
  EXPECT_EQ(out, Concat(Concat(Bytes{0x30, 0x80}, content), eoc));
  const unsigned char* p = out.data();
  cryptoext::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(out.size())));
  ASSERT_NE(p7, nullptr);
  EXPECT_TRUE(PKCS7_type_is_signed(p7.get()));

  const Bytes tail = {0x01, 0x02, 0x03};
  const Bytes with_tail = Concat(sm_bundle, tail);
  ASSERT_TRUE(cryptoext::MapSmSignedDataToSignedData(with_tail.data(), with_tail.size(), &out));
  EXPECT_EQ(out, Concat(bundle, tail));
}

}  // namespace
