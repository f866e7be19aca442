// Step lines as they reach the log: the success shape, the failure shape and the shape with
// the crypto library's error text, read back from a real log file.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Base64Utility.h"
#include "CMSEnvelopeOperations.h"
#include "CertificateOperations.h"
#include "DataEncryption.h"
#include "RSADataEncryption.h"
#include "RSADataSigning.h"
#include "TraceStep.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"

namespace {

// The log with source line numbers replaced by N, so expectations do not follow edits.
std::string Normalized(const LogCapture& log) {
  const std::string text = log.Text();
  const std::string marker = ".cpp(";
  std::string out;
  size_t pos = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, pos)) {
    size_t end = at + marker.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    out += text.substr(pos, at - pos) + marker;
    if (end > at + marker.size()) out += "N";
    pos = end;
  }
  return out + text.substr(pos);
}

class TraceLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok()) << "logging did not open on the capture file";
    ERR_clear_error();
  }
  LogCapture log_;
};

TEST_F(TraceLines, SuccessAndFailureShapes) {
  unsigned char data[1] = {'x'};
  char* text = nullptr;
  ASSERT_EQ(Base64EncodeEx(data, 1, &text, nullptr, 3), VESK_ERR_INVALID_ARG);
  const std::string log = Normalized(log_);
  EXPECT_NE(log.find("[libs/dururive/Base64Utility.cpp(N)]:(Base64EncodeEx -- Check "
                     "ppBase64EncodeStr)\t\t--OK\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[libs/dururive/Base64Utility.cpp(N):](Base64EncodeEx -- Check Base64 flag "
                     "parameter.)\t\t--Failed:(0x80070057) [Reason:ATL_BASE64_FLAG_NONE != dwFlags "
                     "&& ATL_BASE64_FLAG_NOPAD != dwFlags && ATL_BASE64_FLAG_NOCRLF != dwFlags]\n"),
            std::string::npos)
      << log;
  // Later steps are not attempted.
  EXPECT_EQ(log.find("Base64EncodeGetRequiredLength"), std::string::npos) << log;
}

TEST_F(TraceLines, LibraryFailureCarriesTheLibraryErrorText) {
  unsigned char* der = nullptr;
  int length = 0;
  ASSERT_EQ(Encode_ObjectIdentifier("not an oid", &der, &length, true), VESK_ERR_FAILED);
  char library_text[256];
  ERR_error_string_n(ERR_peek_last_error(), library_text, sizeof(library_text));
  EXPECT_NE(ERR_peek_last_error(), 0u);  // the queue is left as it is
  const std::string expected =
      std::string("[libs/dururive/CMSEnvelopeOperations.cpp(N):](Encode_ObjectIdentifier -- "
                  "a2d_ASN1_OBJECT(1))\t\t--Failed:(0xffffffff) [Reason:nValueLength <= 0] Openssl ") +
      library_text + "\n";
  const std::string log = Normalized(log_);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  ERR_clear_error();
}

// The library text belongs to the call that failed: an error left on the queue before (by the
// caller, or by an attempt an earlier step recovered from) never shows, and a failed call that
// pushed nothing gets the shape without library text. The failed call's own error stays queued.
TEST_F(TraceLines, LibraryTextIsNeverAStaleError) {
  cryptoext::PkeyPtr small_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{512}));
  ASSERT_NE(small_key, nullptr);
  unsigned char data[16] = {0};
  unsigned char key[16] = {0};
  unsigned char* der = nullptr;
  int der_size = 0;
  struct Row {
    const char* name;
    std::function<VESK_RESULT()> run;
    const char* failure;       // the failure line up to its reason
    const char* library_text;  // nullptr: the line ends after the reason
  };
  const Row rows[] = {
      {"a check that pushes nothing",
       [&] { return RSAEncrypt(small_key.get(), data, 16, &der, &der_size); },
       "(RSAEncrypt -- RSA_size)\t\t--Failed:(0x80071770) [Reason:nKeyBytes < 128]", nullptr},
      {"a library call that pushes its error",
       [&] { return SM4_Decrypt_CBC(data, 15 + 1, key, 16, key, 16, &der, &der_size); },
       "(SM4_Decrypt_CBC -- EVP_DecryptFinal_ex)\t\t--Failed:(0xffffffff) [Reason:1 != nResult]",
       "bad decrypt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    ERR_raise(ERR_LIB_BN, BN_R_DIV_BY_ZERO);  // stale: nothing the operation did
    EXPECT_NE(row.run(), VESK_OK);
    EXPECT_EQ(der, nullptr);
    const std::string log = Normalized(log_);
    const size_t at = log.find(row.failure);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) + 1 - at);
    EXPECT_EQ(log.find("div by zero"), std::string::npos) << log;
    if (row.library_text == nullptr) {
      EXPECT_EQ(line, std::string(row.failure) + "\n");
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      EXPECT_EQ(line.rfind(std::string(row.failure) + " Openssl error:", 0), 0u) << line;
      EXPECT_NE(line.find(row.library_text), std::string::npos) << line;
      EXPECT_NE(ERR_peek_last_error(), 0u);  // the queue is left as it is
    }
    ERR_clear_error();
  }
}

// A short write names the sizes compared, as the source compares them (no casts in the text).
TEST_F(TraceLines, ShortWritesNameTheComparedSizes) {
  const std::string dir = std::string(VESK_TEST_DATA_DIR) + "/envelope/";
  std::vector<unsigned char> sm2_cert = FixtureFile(dir + "sm2_enc.pem");
  std::vector<unsigned char> rsa_cert = FixtureFile(dir + "rsa_enc.pem");
  char password[] = "test123";
  // Runs an envelope writer over the plain fixture.
  const auto from_plain = [&](const std::function<VESK_RESULT(FILE*)>& write) {
    FILE* plain = fopen((dir + "plain.bin").c_str(), "rb");
    const VESK_RESULT code = write(plain);
    if (plain != nullptr) fclose(plain);
    return code;
  };
  struct Row {
    const char* name;
    std::function<VESK_RESULT(FILE* read_only)> run;
    const char* failure;
  };
  const Row rows[] = {
      {"SM2 file envelope headers",
       [&](FILE* out) {
         return from_plain([&](FILE* plain) {
           return EncryptFileToDerCMSEnvelope(plain, sm2_cert.data(),
                                              static_cast<int>(sm2_cert.size()),
                                              SM2_ENCRYPTED_KEY_SM2CIPHER, out);
         });
       },
       "(EncryptFileToDerCMSEnvelope -- fwrite pbyDerCMSEnvelope error.)\t\t--Failed:(0x8007001d) "
       "[Reason:sizeWrite != nDerCMSEnvelopeSize]\n"},
      {"RSA file envelope headers",
       [&](FILE* out) {
         return from_plain([&](FILE* plain) {
           return RSA_EncryptFileToCMSEnvelope(plain, rsa_cert.data(),
                                               static_cast<int>(rsa_cert.size()), 44, out);
         });
       },
       "(RSA_EncryptFileToCMSEnvelope -- fwrite)\t\t--Failed:(0x8007001d) "
       "[Reason:sizeWrite != nDERCMSEnvelopeSize]\n"},
      {"RSA file envelope content",
       [&](FILE* out) {
         FILE* envelope = fopen((dir + "rsa_env_des3.der").c_str(), "rb");
         FILE* pfx = fopen((dir + "rsa_enc.p12").c_str(), "rb");
         const VESK_RESULT code = RSA_DecryptFileFromCMSEnvelope(envelope, pfx, password, out);
         if (envelope != nullptr) fclose(envelope);
         if (pfx != nullptr) fclose(pfx);
         return code;
       },
       "(DecryptFileEnvelopeContent_ProcessOneNode -- Check write bytes)\t\t--Failed:(0xffffffff) "
       "[Reason:nWriteBytes != nDecryptedDataSize]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    // An output the writes cannot go to: every fwrite comes back short.
    FILE* read_only = fopen((dir + "plain.bin").c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    EXPECT_NE(row.run(read_only), VESK_OK);
    fclose(read_only);
    EXPECT_NE(log_.Text().find(row.failure), std::string::npos) << log_.Text();
  }
  ERR_clear_error();
}

TEST_F(TraceLines, LongLinesAreCutTo511Characters) {
  const std::string reason(600, 'r');
  EXPECT_EQ(
      TraceStepFailed("libs/dururive/x.cpp", 7, "Op", "Step", VESK_ERR_FAILED, reason.c_str()),
      VESK_ERR_FAILED);
  const std::string head = "[libs/dururive/x.cpp(7):](Op -- Step)\t\t--Failed:(0xffffffff) [Reason:";
  const std::string log = log_.Text();
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at), head + reason.substr(0, 511 - head.size()) + "\n");
}

// The reason of the failure line of the step whose callee failed, or "" when no such line.
std::string CalleeFailureReason(const std::string& log, const std::string& operation,
                                const std::string& step) {
  const std::string head = ":](" + operation + " -- " + step + ")\t\t--Failed:(";
  const size_t at = log.find(head);
  if (at == std::string::npos) return "";
  const size_t open = log.find("[Reason:", at);
  const size_t eol = log.find('\n', at);
  if (open == std::string::npos || open > eol) return "";
  const size_t begin = open + 8;
  const size_t close = log.find(']', begin);
  return close > eol ? "" : log.substr(begin, close - begin);
}

// A step whose callee (another toolkit operation) failed writes the reason "VESK_OK != nResult",
// whatever the caller named the variable that holds the callee's result.
TEST_F(TraceLines, FailedCalleeReasonIsTheFixedText) {
  unsigned char key[24] = {0};
  unsigned char iv[8] = {0};
  unsigned char data[16] = {0};
  unsigned char* out = nullptr;
  int out_size = 0;
  const std::vector<unsigned char> noku =
      FixtureFile(std::string(VESK_TEST_DATA_DIR) + "/certs/rsa/noku.der");
  ASSERT_FALSE(noku.empty());
  struct Row {
    const char* operation;
    const char* step;
    VESK_RESULT code;
    std::function<VESK_RESULT()> run;
  };
  const Row rows[] = {
      {"SymEncrypt", "GetEVPCipherbyNID.", VESK_ERR_INVALID_ARG,
       [&] { return SymEncrypt(1, iv, key, 24, data, 16, &out, &out_size); }},
      {"SymDecrypt", "GetEVPCipherbyNID", VESK_ERR_INVALID_ARG,
       [&] { return SymDecrypt(1, iv, key, 24, data, 16, &out, &out_size); }},
      {"CalculateFileHash", "GetEVPMDbyNID", VESK_ERR_BAD_HASH_ALG,
       [&] {
         FILE* file = tmpfile();
         unsigned char* hash = nullptr;
         int hash_size = 0;
         const VESK_RESULT code = CalculateFileHash(file, 1, &hash, &hash_size);
         if (file != nullptr) fclose(file);
         delete[] hash;
         return code;
       }},
      {"CheckCertKeyUsage", "CheckX509KeyUsage", VESK_ERR_KEY_USAGE,
       [&] { return CheckCertKeyUsage(noku.data(), static_cast<int>(noku.size()), 0x80, true); }},
  };
  for (const Row& row : rows) {
    log_.Clear();
    EXPECT_EQ(row.run(), row.code) << row.operation;
    EXPECT_EQ(out, nullptr) << row.operation;
    EXPECT_EQ(CalleeFailureReason(log_.Text(), row.operation, row.step), "VESK_OK != nResult")
        << row.operation << "\n"
        << log_.Text();
  }
  ERR_clear_error();
}

}  // namespace
