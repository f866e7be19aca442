// The library items of the SM2 key container read and write the toolkit's container: a
// container made by the command line reads with both and writes back to the same bytes, a
// container written with the items opens with the toolkit's reader, and the BIO reader reads
// memory and files.
#include "pfx_sm2.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>
#include <string>

#include "SMFileCertOperations.h"
#include "ossl_ptr.h"
#include "sm2_test_util.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using PfxSm2Ptr = OsslPtr<PFX_SM2, PFX_SM2_free>;
using ToolkitPfxPtr = OsslPtr<SM2_PFX, SM2_PFX_free>;

const std::string kContainer =
    vesk_test::DataPath("../../dururive/data/container/sign_container.der");

template <class T>
Bytes ToDer(int (*i2d)(const T *, unsigned char **), const T *item) {
  unsigned char *der = nullptr;
  const int len = i2d(item, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

Bytes OctetBytes(const ASN1_OCTET_STRING *os) {
  const unsigned char *p = ASN1_STRING_get0_data(os);
  return Bytes(p, p + ASN1_STRING_length(os));
}

void ExpectSameFields(const PFX_SM2 &ours, const SM2_PFX &toolkit) {
  EXPECT_EQ(ASN1_INTEGER_get(toolkit.version), ASN1_INTEGER_get(ours.version));
  EXPECT_EQ(0, OBJ_cmp(toolkit.privateData->dataID, ours.privateData->dataID));
  EXPECT_EQ(0, OBJ_cmp(toolkit.privateData->dataEncryptedAlg,
                       ours.privateData->dataEncryptedAlg));
  EXPECT_EQ(OctetBytes(toolkit.privateData->encryptedSM2PrivateKey),
            OctetBytes(ours.privateData->encryptedSM2PrivateKey));
  EXPECT_EQ(0, OBJ_cmp(toolkit.publicData->dataID, ours.publicData->dataID));
  EXPECT_EQ(OctetBytes(toolkit.publicData->SM2Certificate),
            OctetBytes(ours.publicData->SM2Certificate));
}

TEST(PfxSm2, ReadsAndWritesTheToolkitsContainer) {
  const Bytes der = vesk_test::ReadBytes(kContainer);
  ASSERT_FALSE(der.empty());
  const unsigned char *p = der.data();
  PfxSm2Ptr ours(d2i_PFX_SM2(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, ours);
  EXPECT_EQ(der.data() + der.size(), p);
  p = der.data();
  ToolkitPfxPtr toolkit(d2i_SM2_PFX(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, toolkit);
  ExpectSameFields(*ours, *toolkit);
  EXPECT_EQ(der, ToDer(i2d_PFX_SM2, ours.get()));
  EXPECT_EQ(der, ToDer(i2d_SM2_PFX, toolkit.get()));
}

// A container assembled field by field with the items opens with the toolkit's reader.
TEST(PfxSm2, TheToolkitReadsWhatTheItemsWrite) {
  const Bytes key = vesk_test::HexBytes("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
  const Bytes cert = vesk_test::HexBytes("3003020105");
  PfxSm2Ptr pfx(PFX_SM2_new());
  ASSERT_NE(nullptr, pfx);
  ASSERT_EQ(1, ASN1_INTEGER_set(pfx->version, 1));
  ASN1_OBJECT_free(pfx->privateData->dataID);
  pfx->privateData->dataID = OBJ_txt2obj(SM2_PFX_DATA_OID, 1);
  ASN1_OBJECT_free(pfx->privateData->dataEncryptedAlg);
  pfx->privateData->dataEncryptedAlg = OBJ_txt2obj(SM2_PFX_SM4_CBC_OID, 1);
  ASSERT_EQ(1, ASN1_OCTET_STRING_set(pfx->privateData->encryptedSM2PrivateKey, key.data(),
                                     static_cast<int>(key.size())));
  ASN1_OBJECT_free(pfx->publicData->dataID);
  pfx->publicData->dataID = OBJ_txt2obj(SM2_PFX_DATA_OID, 1);
  ASSERT_EQ(1, ASN1_OCTET_STRING_set(pfx->publicData->SM2Certificate, cert.data(),
                                     static_cast<int>(cert.size())));
  const Bytes der = ToDer(i2d_PFX_SM2, pfx.get());
  ASSERT_FALSE(der.empty());

  const unsigned char *p = der.data();
  ToolkitPfxPtr toolkit(d2i_SM2_PFX(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, toolkit);
  ExpectSameFields(*pfx, *toolkit);
  unsigned char *enc_key = nullptr;
  unsigned char *cert_out = nullptr;
  int enc_key_len = 0, cert_len = 0;
  ASSERT_EQ(VESK_OK, ParseSM2PFX(der.data(), static_cast<int>(der.size()), &enc_key,
                                 &enc_key_len, &cert_out, &cert_len));
  std::unique_ptr<unsigned char[]> enc_key_owner(enc_key), cert_owner(cert_out);
  EXPECT_EQ(key, Bytes(enc_key, enc_key + enc_key_len));
  EXPECT_EQ(cert, Bytes(cert_out, cert_out + cert_len));
}

TEST(PfxSm2, BioReaderReadsMemoryAndFiles) {
  const Bytes der = vesk_test::ReadBytes(kContainer);
  ASSERT_FALSE(der.empty());
  BioPtr file(BIO_new_file(kContainer.c_str(), "rb"));
  PfxSm2Ptr from_file(d2i_SM2_PFX_bio(file.get(), nullptr));
  ASSERT_NE(nullptr, from_file);
  EXPECT_EQ(der, ToDer(i2d_PFX_SM2, from_file.get()));

  BioPtr memory(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  PFX_SM2 *out = nullptr;
  PfxSm2Ptr from_memory(d2i_SM2_PFX_bio(memory.get(), &out));
  ASSERT_NE(nullptr, from_memory);
  EXPECT_EQ(from_memory.get(), out);
  EXPECT_EQ(der, ToDer(i2d_PFX_SM2, from_memory.get()));

  // Truncated bytes, and a container whose version is an OCTET STRING, do not read.
  const Bytes truncated(der.begin(), der.end() - 1);
  Bytes wrong_tag = der;
  ASSERT_EQ(0x02, wrong_tag[4]);
  wrong_tag[4] = 0x04;
  const Bytes *bad_inputs[] = {&truncated, &wrong_tag};
  for (const Bytes *bad : bad_inputs) {
    BioPtr bio(BIO_new_mem_buf(bad->data(), static_cast<int>(bad->size())));
    EXPECT_EQ(nullptr, d2i_SM2_PFX_bio(bio.get(), nullptr));
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace cryptoext
