// The file signature check: a file, its detached SHA-1 signature made by `openssl dgst -sha1
// -sign` as Base64 text and the signer's certificate as Base64 text (the toolkit's RSA
// fixtures, tests/dururive/data/rsasig), and whole-file reading.
#include "PluginFileSignature.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>

#include <gtest/gtest.h>

#include "VeskResultCodes.h"
#include "base64_text.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using vesk_test::FilePtr;
using vesk_test::TempDir;
using Bytes = std::vector<unsigned char>;

// A fixture of the toolkit's RSA signature tests (tests/dururive/data/rsasig).
std::string Fixture(const std::string& name) {
  // Joins the fixture directory and the name with one slash, so the name must be a bare file name
  // inside that directory.
  return std::string(VESK_RSASIG_FIXTURE_DIR) + "/" + name;
}

// A fixture of the toolkit's signature trust tests (tests/dururive/data/trust).
std::string TrustFixture(const std::string& name) {
  return std::string(VESK_TRUST_FIXTURE_DIR) + "/" + name;
}

// The number of descriptors the process has open.
int OpenDescriptors() {
  // The count includes ".", ".." and the descriptor that opendir itself holds. Those are the same
  // on every call, so only the difference between two calls means anything. Where /proc/self/fd
  // cannot be opened, every call returns 0 and the comparison always holds.
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

TEST(VerifyPluginFileSignature, ResultsOfTheCheck) {
  TempDir dir;
  Bytes changed = vesk_test::ReadBytes(Fixture("data.bin"));
  ASSERT_FALSE(changed.empty());
  // Flips the top bit of byte 12345, so the copy differs from data.bin in one bit. The fixture
  // must therefore hold at least 12346 bytes; the assertion above rules out only an empty file.
  changed[12345] ^= 0x80;
  const std::string changed_file = dir.Write("changed.bin", changed);
  // A zero-length signature file opens and reads without error, so the case below expects the
  // failure at Base64 decoding rather than as a bad argument.
  const std::string empty_file = dir.Write("empty.sig", Bytes());
  const std::string cert = vesk_test::ReadText(Fixture("sign.cert.b64"));
  const std::string other = vesk_test::ReadText(Fixture("other.cert.b64"));
  const std::string data = Fixture("data.bin");
  const std::string sig = Fixture("data.sha1.sig.b64");
  struct Case {
    const char* what;
    std::string source;
    std::string signature;
    std::string cert;
    unsigned int result;
  };
  // The expected codes map to stages. Files that cannot be opened or read as signature text give
  // INVALID_ARG. Signature text that does not decode gives BASE64_DECODE. A certificate that does
  // not parse, or a source that cannot be read, gives FAILED. A check that runs to the end without
  // a match gives BAD_SIGNATURE, and that includes a valid SHA-256 signature checked as SHA-1.
  const Case cases[] = {
      {"64-column LF lines", data, sig, cert, VESK_OK},
      {"CR LF lines", data, Fixture("data.sha1.sig.crlf.b64"), cert, VESK_OK},
      {"one bit of the file changed", changed_file, sig, cert, VESK_ERR_BAD_SIGNATURE},
      {"a SHA-256 signature", data, Fixture("data.sha256.sig.b64"), cert, VESK_ERR_BAD_SIGNATURE},
      {"another certificate", data, sig, other, VESK_ERR_BAD_SIGNATURE},
      {"a certificate text that does not decode to one", data, sig, "AAAA", VESK_ERR_FAILED},
      {"missing signature file", data, dir / "none.sig", cert, VESK_ERR_INVALID_ARG},
      {"missing source file", dir / "none.bin", sig, cert, VESK_ERR_INVALID_ARG},
      {"empty signature file", data, empty_file, cert, VESK_ERR_BASE64_DECODE},
      {"a directory as the signature file", data, dir.path(), cert, VESK_ERR_INVALID_ARG},
      {"a directory as the source file", dir.path(), sig, cert, VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor count is taken for each case, so every failing path must also close each file
    // it opened, not only the success path.
    const int open_before = OpenDescriptors();
    EXPECT_EQ(VerifyPluginFileSignature(c.source.c_str(), c.signature.c_str(), c.cert.c_str()),
              c.result);
    EXPECT_EQ(OpenDescriptors(), open_before);
    // Empties OpenSSL's per-thread error queue, so errors queued by a failing case do not carry
    // into the next case or test.
    ERR_clear_error();
  }
  // Null arguments are tried outside the table because the Case fields are std::string and cannot
  // hold a null pointer.
  EXPECT_EQ(VerifyPluginFileSignature(nullptr, sig.c_str(), cert.c_str()), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(VerifyPluginFileSignature(data.c_str(), nullptr, cert.c_str()), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(VerifyPluginFileSignature(data.c_str(), sig.c_str(), nullptr), VESK_ERR_INVALID_ARG);
}

// The signer's certificate text is read as exactly one DER certificate. An attacker's
// certificate that carries a victim's certificate as PEM text inside verifies the attacker's
// signature and is the attacker's to every reader; the victim's PEM put after the attacker's
// DER is refused (fixtures of tests/dururive/data/trust).
TEST(VerifyPluginFileSignature, CertificateTextIsOneDerCertificate) {
  const Bytes attacker = vesk_test::ReadBytes(TrustFixture("rsa_attacker.der"));
  const Bytes victim_pem = vesk_test::ReadBytes(TrustFixture("rsa_victim.pem"));
  ASSERT_FALSE(attacker.empty());
  ASSERT_FALSE(victim_pem.empty());
  // The victim's PEM bytes follow the DER certificate directly. The expected VESK_ERR_FAILED shows
  // that bytes after the first certificate make the whole text refused rather than ignored.
  Bytes beside = attacker;
  beside.insert(beside.end(), victim_pem.begin(), victim_pem.end());
  const std::string data = TrustFixture("data.txt");
  const std::string sig = TrustFixture("rsa_attacker.sha1.sig.b64");
  // The DER certificate alone is the one whose key made the signature, so it verifies.
  EXPECT_EQ(VerifyPluginFileSignature(data.c_str(), sig.c_str(),
                                      vesk_test::Base64Text(attacker).c_str()),
            VESK_OK);
  EXPECT_EQ(VerifyPluginFileSignature(data.c_str(), sig.c_str(),
                                      vesk_test::Base64Text(beside).c_str()),
            VESK_ERR_FAILED);
  ERR_clear_error();
}

TEST(VerifyPluginFileSignature, StepLines) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  const std::string cert = vesk_test::ReadText(Fixture("sign.cert.b64"));
  ASSERT_EQ(VerifyPluginFileSignature(Fixture("data.bin").c_str(),
                                      Fixture("data.sha1.sig.b64").c_str(), cert.c_str()),
            VESK_OK);
  std::string text = log.Text();
  // Each expected line is searched from where the previous one matched, so the lines must appear
  // in this order, though other lines may sit between them.
  size_t at = 0;
  for (const char* line : {
           "VerifyPluginFileSignature - Check pszSrcFilePath success\n",
           "VerifyPluginFileSignature - Check pszPKCS1SigFilePath success\n",
           "VerifyPluginFileSignature - Check pszBase64VerifyCert success\n",
           "VerifyPluginFileSignature - fopen pszSrcFilePath success\n",
           "VerifyPluginFileSignature - fopen pszPKCS1SigFilePath success\n",
           "ReadFileSimple - ALLOCATE_MEMORY : New buffer success\n",
           "VerifyPluginFileSignature - ReadFileSimple for fpPkcs1SigFile success\n",
           "VerifyPluginFileSignature - ALLOCATE_MEMORY : New buffer success\n",
           "VerifyPluginFileSignature - RSA_VerifyFileSignature_PKCS1 success\n",
       }) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    // Keeps the start of the match, not its end, so two identical entries in a row would both
    // match one occurrence. Every entry above differs, so this does not arise.
    at = found;
  }

  // Drops the success run's lines, so the search below sees only the second call's output.
  log.Clear();
  EXPECT_EQ(VerifyPluginFileSignature(Fixture("data.bin").c_str(),
                                      Fixture("data.sha256.sig.b64").c_str(), cert.c_str()),
            VESK_ERR_BAD_SIGNATURE);
  text = log.Text();
  // The result code appears in hexadecimal in parentheses, so the expected text must match it
  // character for character.
  EXPECT_NE(text.find("VerifyPluginFileSignature - RSA_VerifyFileSignature_PKCS1 "
                      "failed(0x80090006)\n"),
            std::string::npos)
      << text;
  ERR_clear_error();
}

TEST(ReadFileSimple, ReadsTheWholeFileFromItsStart) {
  TempDir dir;
  // A NUL, CR LF and 0xFF in the content mean the read must be binary and counted by length;
  // stopping at NUL or translating line ends would fail the comparison.
  const Bytes content = {'a', 0, 'b', '\r', '\n', 0xFF};
  for (const Bytes& bytes : {content, Bytes()}) {
    FilePtr fp(fopen(dir.Write("f", bytes).c_str(), "rb"));
    ASSERT_NE(fp, nullptr);
    // Moves the stream position one byte before the call. The full content is still expected back,
    // so ReadFileSimple must read from the start and not from the current position. On the empty
    // file fgetc returns EOF and moves nothing.
    fgetc(fp.get());
    unsigned char* data = nullptr;
    int length = -1;
    ASSERT_EQ(ReadFileSimple(fp.get(), &data, &length), 0u);
    // The buffer is freed with delete[], so the caller is expected to own it and it is expected to
    // come from new[].
    std::unique_ptr<unsigned char[]> owner(data);
    ASSERT_EQ(length, static_cast<int>(bytes.size()));
    EXPECT_EQ(Bytes(data, data + length), bytes);
    // Reads one byte past the length, so the buffer must be length + 1 bytes. For the empty file,
    // data[0] is that terminator.
    EXPECT_EQ(data[length], 0);  // NUL-terminated
  }
}

TEST(ReadFileSimple, FilesWithoutASizeAreRefused) {
  TempDir dir;
  int fds[2];
  // A pipe holding three bytes with its write end closed has data but no size that seeking can
  // report.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  FilePtr pipe_end(fdopen(fds[0], "rb"));
  FilePtr directory(fopen(dir.path().c_str(), "rb"));
  ASSERT_NE(pipe_end, nullptr);
  ASSERT_NE(directory, nullptr);  // a directory opens for reading
  for (FILE* fp : {pipe_end.get(), directory.get()}) {
    // Points data at its own address, a non-null value no allocation could return. Together with
    // length -7, this lets the checks tell whether a refused call wrote either output.
    unsigned char* data = reinterpret_cast<unsigned char*>(&data);
    unsigned char* const untouched = data;
    int length = -7;
    EXPECT_EQ(ReadFileSimple(fp, &data, &length), VESK_ERR_INVALID_ARG);
    EXPECT_EQ(data, untouched);
    EXPECT_EQ(length, -7);
  }
  unsigned char* data = nullptr;
  int length = 0;
  EXPECT_EQ(ReadFileSimple(nullptr, &data, &length), VESK_ERR_INVALID_ARG);
  // The stream is valid here, so each refusal comes from the null output pointer alone.
  EXPECT_EQ(ReadFileSimple(directory.get(), nullptr, &length), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ReadFileSimple(directory.get(), &data, nullptr), VESK_ERR_INVALID_ARG);
}

}  // namespace
