// Symmetric ciphers by NID in memory and through files, random keys, and RSA PKCS#1 v1.5.
#include "RSADataEncryption.h"

#include <limits.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "DURuriveInit.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"
#include "temp_dir.h"

namespace {

using vesk_test::Bytes;
using vesk_test::TempDir;

// Builds deterministic test bytes of length n from the shared pattern helper. The keys, the IV and
// the plain texts below each pass their own seed.
Bytes Pattern(size_t n, unsigned seed = 7) { return vesk_test::PatternBytes(n, 131, seed); }

// kKey24 serves both 3DES entries, and kKey16 serves RC4 and SM4. kIV16 is the SM4 IV, and its
// first 8 bytes become the 3DES-CBC IV.
const Bytes kKey24 = Pattern(24, 1);
const Bytes kKey16 = Pattern(16, 2);
const Bytes kIV16 = Pattern(16, 3);

// The library's own cipher by name, for cross-checks (RC4 needs the toolkit's start-up).
Bytes LibraryCipher(const char* name, bool encrypt, const Bytes& key, const Bytes& iv,
                    const Bytes& in, bool padding = true) {
  // Fetches from the default library context. A name that no loaded provider offers yields null,
  // and the chain below then reports failure.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EVP_CipherUpdate can write up to the input length plus one block less a byte, and
  // EVP_CipherFinal_ex at most one block. With blocks of 8 or 16 bytes here, 32 spare bytes always
  // suffice.
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  // Each step runs only if the previous one succeeded. An empty iv is passed as null for RC4 and
  // ECB. With padding off, whole-block plain texts come out unpadded, which is how the bad-padding
  // cases are made.
  const bool ok =
      cipher != nullptr && ctx != nullptr &&
      EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt,
                         nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  // Both objects are freed on success and failure alike, before the result is chosen.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  // On failure a fixed two-byte value comes back instead, so the comparison in the caller fails
  // rather than the test stopping.
  if (!ok) return Bytes{0xBA, 0xD0};
  // The true length is what Update and Final wrote together. For example, 15 bytes of 3DES give 8
  // + 8 = 16.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// nid is the number the toolkit's API takes for the cipher. library_name is the same cipher's
// name, used for LibraryCipher cross-checks.
struct Cipher {
  int nid;
  const char* library_name;
  Bytes key;
  Bytes iv;
};
// An empty iv marks a cipher used without one; the helpers pass null for it. The 3DES-CBC IV is 8
// bytes, matching its block size.
const Cipher kRc4 = {5, "RC4", kKey16, {}};
const Cipher kDes3Ecb = {33, "DES-EDE3-ECB", kKey24, {}};
const Cipher kDes3Cbc = {44, "DES-EDE3-CBC", kKey24, Bytes(kIV16.begin(), kIV16.begin() + 8)};
const Cipher kSm4Cbc = {923, "SM4-CBC", kKey16, kIV16};

// bytes is filled only when code is VESK_OK.
struct Result {
  VESK_RESULT code;
  Bytes bytes;
};

// Passes copies of the key and the data, so the shared constants stay untouched whatever the
// toolkit does with its buffers. Empty data goes in as a null pointer with length 0.
Result Encrypt(const Cipher& c, const Bytes& data) {
  Bytes key = c.key, in = data;
  unsigned char* out = nullptr;
  // -1 is never a valid result length, so it shows whether the toolkit wrote the size.
  int out_size = -1;
  Result r;
  r.code = SymEncrypt(c.nid, c.iv.empty() ? nullptr : c.iv.data(), key.data(),
                      static_cast<int>(key.size()), in.empty() ? nullptr : in.data(),
                      static_cast<int>(in.size()), &out, &out_size);
  // The output buffer belongs to the caller and is released with delete[] on every path.
  if (r.code == VESK_OK) r.bytes.assign(out, out + out_size);
  delete[] out;
  return r;
}

// Works like Encrypt but also copies the IV. When nul_after is given, it reports whether the byte
// just past the plain text is zero.
Result Decrypt(const Cipher& c, const Bytes& data, bool* nul_after = nullptr) {
  Bytes key = c.key, iv = c.iv, in = data;
  unsigned char* out = nullptr;
  int out_size = -1;
  Result r;
  r.code = SymDecrypt(c.nid, iv.empty() ? nullptr : iv.data(), key.data(),
                      static_cast<int>(key.size()), in.empty() ? nullptr : in.data(),
                      static_cast<int>(in.size()), &out, &out_size);
  if (r.code == VESK_OK) {
    r.bytes.assign(out, out + out_size);
    // Reads one byte beyond out_size. The round-trip test expects that byte to be a terminating
    // zero.
    if (nul_after) *nul_after = out[out_size] == 0;
  } else if (out != nullptr || out_size != -1) {
    r.code = 0xBADBADu;  // a failure must leave the outputs unset
  }
  delete[] out;
  return r;
}

// Every test starts the toolkit first. A start-up while already started still returns VESK_OK, so
// the order of tests does not matter.
class Symmetric : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DURuriveInitialize(), VESK_OK); }
};

TEST_F(Symmetric, InMemoryRoundTripsMatchTheLibrary) {
  // RC4 is a stream cipher, and the two 3DES modes are 8-byte block ciphers with padding.
  for (const Cipher* c : {&kRc4, &kDes3Ecb, &kDes3Cbc}) {
    // The sizes cover empty input, a single byte, one short of a block multiple, an exact multiple
    // and a long input.
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}}) {
      SCOPED_TRACE(std::string(c->library_name) + " " + std::to_string(size));
      const Bytes plain = Pattern(size);
      const Result enc = Encrypt(*c, plain);
      ASSERT_EQ(enc.code, VESK_OK);
      // RC4 keeps the length. Padding always adds at least one byte up to the next multiple of 8:
      // 0→8, 1→8, 15→16, 16→24, 1000→1008.
      EXPECT_EQ(enc.bytes.size(), c->nid == 5 ? size : (size / 8 + 1) * 8);
      // Cross-checks the result against the library's own cipher with its default padding.
      EXPECT_EQ(enc.bytes, LibraryCipher(c->library_name, true, c->key, c->iv, plain));
      bool nul_after = false;
      const Result dec = Decrypt(*c, enc.bytes, &nul_after);
      ASSERT_EQ(dec.code, VESK_OK);
      EXPECT_EQ(dec.bytes, plain);
      // Checks the zero byte just past the decrypted plain text.
      EXPECT_TRUE(nul_after);
    }
  }
}

// SM4 is accepted for decryption only.
TEST_F(Symmetric, Sm4CbcDecryptsOnly) {
  const Bytes plain = Pattern(33);
  const Bytes cipher_text = LibraryCipher("SM4-CBC", true, kKey16, kIV16, plain);
  // SM4 has 16-byte blocks, so 33 bytes pad to 33 / 16 + 1 = 3 blocks, which is 48 bytes.
  ASSERT_EQ(cipher_text.size(), 48u);
  const Result dec = Decrypt(kSm4Cbc, cipher_text);
  EXPECT_EQ(dec.code, VESK_OK);
  EXPECT_EQ(dec.bytes, plain);
  // Encrypting with SM4 is refused as an invalid argument.
  EXPECT_EQ(Encrypt(kSm4Cbc, plain).code, VESK_ERR_INVALID_ARG);
}

// Each case must fail as a decryption, and through Decrypt it must also leave the outputs unset.
TEST_F(Symmetric, BadPaddingOrLengthFailsWithoutHandingOutPlainText) {
  // Whole blocks whose last plain byte is 0: no valid padding.
  const Bytes unpadded = Pattern(16, 9);
  Bytes bad_padding_plain = unpadded;
  // A final plain byte of 0 cannot be a padding length, which runs from 1 to the block size.
  // Encrypted without padding, these 16 bytes form two 3DES blocks or one SM4 block that no
  // decryption can unpad.
  bad_padding_plain.back() = 0;
  struct Case {
    const char* name;
    const Cipher* cipher;
    Bytes cipher_text;
  };
  const Case cases[] = {
      {"3DES-CBC bad padding", &kDes3Cbc,
       LibraryCipher("DES-EDE3-CBC", true, kDes3Cbc.key, kDes3Cbc.iv, bad_padding_plain, false)},
      {"3DES-ECB bad padding", &kDes3Ecb,
       LibraryCipher("DES-EDE3-ECB", true, kKey24, {}, bad_padding_plain, false)},
      {"SM4-CBC bad padding", &kSm4Cbc,
       LibraryCipher("SM4-CBC", true, kKey16, kIV16, bad_padding_plain, false)},
      {"3DES-CBC not whole blocks", &kDes3Cbc, Pattern(13)},
      {"3DES-CBC empty", &kDes3Cbc, Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected code can only come back untouched if nothing was handed out; otherwise Decrypt
    // turns it into 0xBADBAD.
    EXPECT_EQ(Decrypt(*c.cipher, c.cipher_text).code, VESK_ERR_DECRYPT_FAILED);
  }
  // Clears the library errors queued by the failed decryptions, so they do not appear in later log
  // lines.
  ERR_clear_error();
}

// Runs one symmetric operation with a key buffer of exactly the given length (so that reading
// past it is caught by the address sanitizer) and the given IV.
enum class Op { kEncrypt, kDecrypt, kFileEncrypt, kFileDecrypt };

// The key is zero-filled. When an IV is given, it is copied into a heap buffer of its exact size;
// a null IV stays null.
VESK_RESULT RunWithKey(Op op, int nid, size_t key_size, const Bytes* iv) {
  std::unique_ptr<unsigned char[]> key(new unsigned char[key_size ? key_size : 1]());
  std::unique_ptr<unsigned char[]> iv_copy;
  if (iv) {
    iv_copy.reset(new unsigned char[iv->size()]);
    std::copy(iv->begin(), iv->end(), iv_copy.get());
  }
  unsigned char data[16] = {0};
  unsigned char* out = nullptr;
  int out_size = -1;
  VESK_RESULT result = VESK_OK;
  // The in-memory operations work on 16 zero bytes. The file operations use a 16-byte input file.
  if (op == Op::kEncrypt || op == Op::kDecrypt) {
    result = op == Op::kEncrypt
                 ? SymEncrypt(nid, iv_copy.get(), key.get(), static_cast<int>(key_size), data, 16,
                              &out, &out_size)
                 : SymDecrypt(nid, iv_copy.get(), key.get(), static_cast<int>(key_size), data, 16,
                              &out, &out_size);
    delete[] out;
    // A refusal must leave both outputs as they were; otherwise the result reads as 0xBADBAD.
    if (result != VESK_OK && (out != nullptr || out_size != -1)) return 0xBADBADu;
    return result;
  }
  // Input and output files live in a fresh temporary directory, and both are closed before it goes
  // away.
  TempDir dir;
  FILE* in = fopen(dir.Write("in", Bytes(16, 1)).c_str(), "rb");
  FILE* output = fopen(dir.File("out").c_str(), "wb");
  result = op == Op::kFileEncrypt
               ? SymFileEncrypt(nid, iv_copy.get(), key.get(), static_cast<int>(key_size), in,
                                output)
               : SymFileDecrypt(nid, iv_copy.get(), key.get(), static_cast<int>(key_size), in,
                                output);
  fclose(in);
  fclose(output);
  return result;
}

// Each case names what is checked: 3DES needs 24 key bytes, RC4 and SM4 need 16, and CBC modes
// need an IV. Neither SM4 nor 3DES-ECB can encrypt files, and SM4 cannot encrypt at all.
TEST_F(Symmetric, KeyLengthsIVsAndAlgorithmsAreChecked) {
  const Bytes iv8(8, 1), iv16(16, 1);
  struct Case {
    const char* name;
    Op op;
    int nid;
    size_t key_size;
    const Bytes* iv;
    VESK_RESULT result;
  };
  const Case cases[] = {
      {"encrypt 3DES-CBC 16-byte key", Op::kEncrypt, 44, 16, &iv8, VESK_ERR_INVALID_ARG},
      {"encrypt 3DES-ECB 16-byte key", Op::kEncrypt, 33, 16, nullptr, VESK_ERR_INVALID_ARG},
      {"encrypt RC4 24-byte key", Op::kEncrypt, 5, 24, nullptr, VESK_ERR_INVALID_ARG},
      {"encrypt 3DES-CBC without IV", Op::kEncrypt, 44, 24, nullptr, VESK_ERR_INVALID_ARG},
      {"encrypt unknown NID", Op::kEncrypt, 999, 16, &iv16, VESK_ERR_INVALID_ARG},
      {"decrypt 3DES-CBC 16-byte key", Op::kDecrypt, 44, 16, &iv8, VESK_ERR_INVALID_ARG},
      {"decrypt 3DES-ECB 8-byte key", Op::kDecrypt, 33, 8, nullptr, VESK_ERR_INVALID_ARG},
      {"decrypt RC4 5-byte key", Op::kDecrypt, 5, 5, nullptr, VESK_ERR_INVALID_ARG},
      {"decrypt SM4-CBC 8-byte key", Op::kDecrypt, 923, 8, &iv16, VESK_ERR_INVALID_ARG},
      {"decrypt 3DES-CBC without IV", Op::kDecrypt, 44, 24, nullptr, VESK_ERR_INVALID_ARG},
      {"decrypt SM4-CBC without IV", Op::kDecrypt, 923, 16, nullptr, VESK_ERR_INVALID_ARG},
      {"decrypt SM4-CBC right key", Op::kDecrypt, 923, 16, &iv16, VESK_ERR_DECRYPT_FAILED},
      {"file encrypt 3DES-ECB", Op::kFileEncrypt, 33, 24, nullptr, VESK_ERR_INVALID_ARG},
      {"file encrypt SM4-CBC", Op::kFileEncrypt, 923, 16, &iv16, VESK_ERR_INVALID_ARG},
      {"file encrypt 3DES-CBC 16-byte key", Op::kFileEncrypt, 44, 16, &iv8, VESK_ERR_INVALID_ARG},
      {"file encrypt 3DES-CBC without IV", Op::kFileEncrypt, 44, 24, nullptr, VESK_ERR_INVALID_ARG},
      {"file decrypt 3DES-CBC 8-byte key", Op::kFileDecrypt, 44, 8, &iv8, VESK_ERR_INVALID_ARG},
      {"file decrypt SM4-CBC without IV", Op::kFileDecrypt, 923, 16, nullptr, VESK_ERR_INVALID_ARG},
      {"file decrypt RC4 right key", Op::kFileDecrypt, 5, 16, nullptr, VESK_OK},
  };
  // Two cases pass all the checks. With SM4 and 16 zero bytes, decryption fails at the padding and
  // returns VESK_ERR_DECRYPT_FAILED. RC4 has no padding, so decrypting the file gives VESK_OK.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWithKey(c.op, c.nid, c.key_size, c.iv), c.result);
  }
  ERR_clear_error();
}

TEST_F(Symmetric, BadSizesAndPointersAreRefusedBeforeAnyWork) {
  // data holds only 16 bytes, so the INT_MAX call must be refused from its length alone.
  // 2147483647 / 8 + 1 = 268435456 blocks of 8 give 2147483648, one past INT_MAX.
  unsigned char key[24] = {0}, iv[8] = {0}, data[16] = {0};
  // out and out_size must keep these values through every refusal below; the last two checks
  // confirm it.
  unsigned char* out = nullptr;
  int out_size = -1;
  // (INT_MAX / 8 + 1) * 8 does not fit the output length.
  EXPECT_EQ(SymEncrypt(44, iv, key, 24, data, INT_MAX, &out, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymEncrypt(44, iv, key, 24, data, -1, &out, &out_size), VESK_ERR_INVALID_ARG);
  // A null data pointer is refused even with a positive length, as are a null key and null output
  // pointers.
  EXPECT_EQ(SymEncrypt(44, iv, key, 24, nullptr, 8, &out, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymEncrypt(44, iv, nullptr, 24, data, 8, &out, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymEncrypt(44, iv, key, 24, data, 8, nullptr, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymDecrypt(44, iv, key, 24, data, -8, &out, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymDecrypt(44, iv, key, 24, nullptr, 8, &out, &out_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymDecrypt(44, iv, key, 24, data, 8, &out, nullptr), VESK_ERR_INVALID_ARG);
  // A null input or output file is refused before any stream is touched.
  EXPECT_EQ(SymFileEncrypt(44, iv, key, 24, nullptr, stdout), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SymFileDecrypt(44, iv, key, 24, stdin, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_size, -1);
}

// Encrypts data through files, checks the cipher text against the in-memory operation and
// decrypts it back through files.
TEST_F(Symmetric, FileRoundTripsStreamInChunks) {
  // The sizes include 16384 and three times 16384 plus 5, so one is a whole multiple of that
  // length and one leaves a 5-byte tail.
  TempDir dir;
  for (const Cipher* c : {&kDes3Cbc, &kRc4}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{3 * 16384 + 5}}) {
      SCOPED_TRACE(std::string(c->library_name) + " " + std::to_string(size));
      const Bytes plain = Pattern(size);
      Bytes key = c->key, iv = c->iv;
      // An empty IV is passed as null, as the in-memory helpers do.
      unsigned char* ivp = iv.empty() ? nullptr : iv.data();

      FILE* in = fopen(dir.Write("plain", plain).c_str(), "rb");
      FILE* out = fopen(dir.File("cipher").c_str(), "wb");
      ASSERT_TRUE(in && out);
      fseek(in, 0, SEEK_END);  // read from the start wherever the file stands
      EXPECT_EQ(SymFileEncrypt(c->nid, ivp, key.data(), static_cast<int>(key.size()), in, out),
                VESK_OK);
      fclose(in);
      fclose(out);
      const Bytes cipher_text = vesk_test::ReadBytes(dir.File("cipher"));
      // The file output must match the in-memory output byte for byte.
      EXPECT_EQ(cipher_text, Encrypt(*c, plain).bytes);
      // For example, 49157 bytes of 3DES pad to 49157 / 8 + 1 = 6145 blocks, which is 49160 bytes.
      EXPECT_EQ(cipher_text.size(), c->nid == 5 ? size : (size / 8 + 1) * 8);

      in = fopen(dir.File("cipher").c_str(), "rb");
      out = fopen(dir.File("back").c_str(), "wb");
      ASSERT_TRUE(in && out);
      EXPECT_EQ(SymFileDecrypt(c->nid, ivp, key.data(), static_cast<int>(key.size()), in, out),
                VESK_OK);
      fclose(in);
      fclose(out);
      // Decrypting the file must restore the original bytes exactly.
      EXPECT_EQ(vesk_test::ReadBytes(dir.File("back")), plain);
    }
  }
}

// SM4 file decryption works even though SM4 encryption is refused. A 3DES cipher text one byte
// short of whole blocks must fail.
TEST_F(Symmetric, FileDecryptionOfSm4AndOfDamagedFiles) {
  TempDir dir;
  // 32771 bytes, so the data spans more than two 16384-byte lengths with a ragged end.
  const Bytes plain = Pattern(2 * 16384 + 3);
  struct Case {
    const char* name;
    const Cipher* cipher;
    Bytes cipher_text;
    VESK_RESULT result;
  };
  Bytes truncated = Encrypt(kDes3Cbc, plain).bytes;
  // Dropping one byte leaves 32775 bytes, which is not a multiple of 8.
  truncated.pop_back();
  const Case cases[] = {
      {"SM4-CBC from the library", &kSm4Cbc,
       LibraryCipher("SM4-CBC", true, kKey16, kIV16, plain), VESK_OK},
      {"3DES-CBC cut short", &kDes3Cbc, truncated, VESK_ERR_DECRYPT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes key = c.cipher->key, iv = c.cipher->iv;
    FILE* in = fopen(dir.Write("cipher", c.cipher_text).c_str(), "rb");
    FILE* out = fopen(dir.File("back").c_str(), "wb");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(SymFileDecrypt(c.cipher->nid, iv.data(), key.data(), static_cast<int>(key.size()),
                             in, out),
              c.result);
    fclose(in);
    fclose(out);
    if (c.result == VESK_OK) {
      EXPECT_EQ(vesk_test::ReadBytes(dir.File("back")), plain);
    }
  }
  // Clears the errors queued by the failed case.
  ERR_clear_error();
}

// A stream opened "ab" is write-only, so reading from it fails. A stream opened "rb" is read-only,
// so writing to it fails. Each case therefore shows one direction of fault.
TEST_F(Symmetric, FileReadAndWriteFaults) {
  TempDir dir;
  Bytes key = kDes3Cbc.key, iv = kDes3Cbc.iv;
  const std::string plain_path = dir.Write("plain", Pattern(100));
  const std::string cipher_path = dir.Write("cipher", Encrypt(kDes3Cbc, Pattern(100)).bytes);
  struct Case {
    const char* name;
    bool encrypt;
    const std::string* input;
    const char* input_mode;
    const char* output_mode;
    VESK_RESULT result;
  };
  const Case cases[] = {
      {"encrypt, input not readable", true, &plain_path, "ab", "wb", VESK_ERR_READ_FAULT},
      {"encrypt, output not writable", true, &plain_path, "rb", "rb", VESK_ERR_WRITE_FAULT},
      {"decrypt, input not readable", false, &cipher_path, "ab", "wb", VESK_ERR_READ_FAULT},
      {"decrypt, output not writable", false, &cipher_path, "rb", "rb", VESK_ERR_WRITE_FAULT},
  };
  // The output file must already exist, or the "rb" open would fail before the toolkit is called.
  const std::string output_path = dir.Write("out", Bytes(4, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* in = fopen(c.input->c_str(), c.input_mode);
    FILE* out = fopen(output_path.c_str(), c.output_mode);
    ASSERT_TRUE(in && out);
    setvbuf(out, nullptr, _IONBF, 0);  // a refused write shows at once
    // All four cases use 3DES-CBC with its 24-byte key and 8-byte IV, so the argument checks pass
    // and only the stream fault is exercised.
    EXPECT_EQ(c.encrypt ? SymFileEncrypt(44, iv.data(), key.data(), 24, in, out)
                        : SymFileDecrypt(44, iv.data(), key.data(), 24, in, out),
              c.result);
    fclose(in);
    fclose(out);
  }
}

TEST_F(Symmetric, GeneratedKeys) {
  unsigned char* key = nullptr;
  int size = 0;
  // A 3DES-CBC key is 24 bytes, made of three 8-byte DES keys.
  ASSERT_EQ(GenerateSymKey(44, &key, &size), VESK_OK);
  ASSERT_EQ(size, 24);
  // Each part must have odd parity and must not be a weak DES key.
  for (int part = 0; part < 3; ++part) {
    DES_cblock block;
    std::copy(key + 8 * part, key + 8 * part + 8, block);
    EXPECT_EQ(DES_check_key_parity(&block), 1);
    EXPECT_EQ(DES_is_weak_key(&block), 0);
  }
  const Bytes first(key, key + size);
  delete[] key;

  // An RC4 key is 16 bytes.
  ASSERT_EQ(GenerateSymKey(5, &key, &size), VESK_OK);
  EXPECT_EQ(size, 16);
  delete[] key;
  ASSERT_EQ(GenerateSymKey(44, &key, &size), VESK_OK);
  // A second 3DES key must differ from the first.
  EXPECT_NE(Bytes(key, key + size), first);
  delete[] key;

  // key is reset to null so the last check shows that refusals leave the pointer unset.
  key = nullptr;
  // Key generation is refused for SM4 and 3DES-ECB, and for a null output pointer.
  EXPECT_EQ(GenerateSymKey(923, &key, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GenerateSymKey(33, &key, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GenerateSymKey(5, nullptr, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(key, nullptr);
}

// A missing log capture is a fatal failure, since the test is about the log text itself.
TEST_F(Symmetric, StepLinesOfAKeyCheck) {
  LogCapture log;
  ASSERT_TRUE(log.ok()) << "logging did not open on the capture file";
  EXPECT_EQ(RunWithKey(Op::kEncrypt, 44, 16, nullptr), VESK_ERR_INVALID_ARG);
  const std::string text = log.Text();
  // A passed step is logged as the function, the step and "--OK". A failed step carries the code
  // in hex and a bracketed reason.
  EXPECT_NE(text.find("(SymEncrypt -- GetEVPCipherbyNID.)\t\t--OK\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(SymEncrypt -- Check 3DES key length.)\t\t--Failed:(0x80070057) "
                      "[Reason:DES3_KEY_LEN != nKeyDataSize]\n"),
            std::string::npos)
      << text;
  // No "New memory" line may appear, so the key check fails before any step the toolkit logs under
  // that name.
  EXPECT_EQ(text.find("New memory"), std::string::npos) << text;
}

using cryptoext::PkeyPtr;

// The keys are built once for the suite: RSA at 1024 and 512 bits, an EC key on P-256, and a copy
// of the 1024-bit key that holds only its public half.
class Rsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DURuriveInitialize(), VESK_OK);
    key1024_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
    key512_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{512}));
    ec_key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // The public half alone.
    unsigned char* der = nullptr;
    // i2d_PublicKey allocates der, and d2i_PublicKey advances p. A separate pointer therefore
    // keeps der free-able.
    const int len = i2d_PublicKey(key1024_.get(), &der);
    const unsigned char* p = der;
    // The DER carries no algorithm identifier, so the key type must be named.
    public1024_.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, len));
    OPENSSL_free(der);
  }
  // Releases the shared keys when the suite ends.
  static void TearDownTestSuite() {
    key1024_.reset();
    key512_.reset();
    ec_key_.reset();
    public1024_.reset();
  }
  // Checks every key in each test, so a failed generation shows as a test failure rather than a
  // null key being handed on.
  void SetUp() override {
    ASSERT_NE(key1024_, nullptr);
    ASSERT_NE(key512_, nullptr);
    ASSERT_NE(ec_key_, nullptr);
    ASSERT_NE(public1024_, nullptr);
  }
  // Each test starts with an empty library error queue.
  void TearDown() override { ERR_clear_error(); }

  // data is taken by value, so the toolkit gets a writable copy.
  static Result Enc(EVP_PKEY* key, Bytes data, int size) {
    return Run(RSAEncrypt, key, data, size);
  }
  static Result Dec(EVP_PKEY* key, Bytes data, int size) {
    return Run(RSADecrypt, key, data, size);
  }
  // Runs RSAEncrypt or RSADecrypt; a failure that hands anything out reads as 0xBADBAD.
  static Result Run(VESK_RESULT (*op)(EVP_PKEY*, unsigned char*, int, unsigned char**, int*),
                    EVP_PKEY* key, Bytes data, int size) {
    unsigned char* out = nullptr;
    int out_size = -1;
    Result r;
    // Empty data goes in as a null pointer while size keeps its value. The last two checks of
    // RefusesBadKeysAndLengths rely on this.
    r.code = op(key, data.empty() ? nullptr : data.data(), size, &out, &out_size);
    if (r.code == VESK_OK) r.bytes.assign(out, out + out_size);
    if (r.code != VESK_OK && (out != nullptr || out_size != -1)) r.code = 0xBADBADu;
    delete[] out;
    return r;
  }

  // These are shared by all tests of the suite and defined just below the class.
  static PkeyPtr key1024_, key512_, ec_key_, public1024_;
};
PkeyPtr Rsa::key1024_, Rsa::key512_, Rsa::ec_key_, Rsa::public1024_;

// With PKCS#1 v1.5 padding, a 1024-bit modulus is 128 bytes, so at most 128 - 11 = 117 plain bytes
// fit. Every cipher text is 128 bytes.
TEST_F(Rsa, RoundTripsUpToModulusMinus11) {
  for (int size : {1, 50, 117}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(static_cast<size_t>(size));
    // Encrypts under the public-only copy and decrypts with the full key.
    const Result enc = Enc(public1024_.get(), plain, size);
    ASSERT_EQ(enc.code, VESK_OK);
    EXPECT_EQ(enc.bytes.size(), 128u);
    const Result dec = Dec(key1024_.get(), enc.bytes, 128);
    ASSERT_EQ(dec.code, VESK_OK);
    EXPECT_EQ(dec.bytes, plain);
  }
}

TEST_F(Rsa, DecryptsTheLibrarysPkcs1CipherText) {
  const Bytes plain = Pattern(40);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key1024_.get(), nullptr);
  Bytes cipher_text(128);
  size_t len = cipher_text.size();
  // The library sets len to the real cipher text length, which is then passed on.
  ASSERT_TRUE(ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx, cipher_text.data(), &len, plain.data(), plain.size()) == 1);
  EVP_PKEY_CTX_free(ctx);
  const Result dec = Dec(key1024_.get(), cipher_text, static_cast<int>(len));
  EXPECT_EQ(dec.code, VESK_OK);
  EXPECT_EQ(dec.bytes, plain);
}

// Each refusal names its step. Lengths are the library's to refuse: a plain text longer than
// the modulus minus 11 bytes and a cipher text longer than the modulus fail at the library
// call with its error text, and an empty or negative length fails at the same step.
TEST_F(Rsa, RefusesBadKeysAndLengths) {
  // 300 bytes, so even the 129-byte case reads inside the buffer.
  const Bytes data = Pattern(300);
  struct Case {
    const char* name;
    bool encrypt;
    EVP_PKEY* key;
    int size;
    VESK_RESULT result;
    const char* step;
    const char* library_text;  // the library's reason on the failure line, or nullptr for none
  };
  // The 512-bit keys are refused at the RSA_size step, and the EC key at EVP_PKEY_get1_RSA.
  // Neither refusal depends on the data length.
  const Case cases[] = {
      {"encrypt without key", true, nullptr, 10, VESK_ERR_INVALID_ARG,
       "Check parameter(EvpPubKey)", nullptr},
      {"encrypt 0 bytes", true, public1024_.get(), 0, VESK_ERR_ENCRYPT_FAILED,
       "RSA_public_encrypt", nullptr},
      {"encrypt negative length", true, public1024_.get(), -5, VESK_ERR_ENCRYPT_FAILED,
       "RSA_public_encrypt", nullptr},
      {"encrypt modulus - 10 bytes", true, public1024_.get(), 118, VESK_ERR_ENCRYPT_FAILED,
       "RSA_public_encrypt", "data too large for key size"},
      {"encrypt under a 512-bit key", true, key512_.get(), 10, VESK_ERR_ENCRYPT_FAILED, "RSA_size",
       nullptr},
      {"encrypt under an EC key", true, ec_key_.get(), 10, VESK_ERR_ENCRYPT_FAILED,
       "EVP_PKEY_get1_RSA", "expecting an rsa key"},
      {"decrypt without key", false, nullptr, 128, VESK_ERR_INVALID_ARG,
       "Check parameter(EvpPriKey)", nullptr},
      {"decrypt 0 bytes", false, key1024_.get(), 0, VESK_ERR_DECRYPT_FAILED, "RSA_private_decrypt",
       nullptr},
      {"decrypt negative length", false, key1024_.get(), -1, VESK_ERR_DECRYPT_FAILED,
       "RSA_private_decrypt", nullptr},
      {"decrypt more than the modulus", false, key1024_.get(), 129, VESK_ERR_DECRYPT_FAILED,
       "RSA_private_decrypt", "data greater than mod len"},
      {"decrypt under a 512-bit key", false, key512_.get(), 64, VESK_ERR_DECRYPT_FAILED, "RSA_size",
       nullptr},
      {"decrypt under an EC key", false, ec_key_.get(), 64, VESK_ERR_DECRYPT_FAILED,
       "EVP_PKEY_get1_RSA", "expecting an rsa key"},
      {"decrypt under a public key", false, public1024_.get(), 128, VESK_ERR_DECRYPT_FAILED,
       "RSA_private_decrypt", "missing private key"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log for each case, so the search finds only this case's failure line.
    log.Clear();
    EXPECT_EQ(c.encrypt ? Enc(c.key, data, c.size).code : Dec(c.key, data, c.size).code,
              c.result);
    const std::string text = log.Text();
    // The head matches the function and step of the failure line up to the opening of its hex
    // code.
    const std::string head = std::string(c.encrypt ? "(RSAEncrypt -- " : "(RSADecrypt -- ") +
                             c.step + ")\t\t--Failed:(";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts the line at its newline; a last line without one runs to the end of the text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    if (c.library_text != nullptr) {
      // A library reason follows the toolkit's bracketed reason after "] Openssl ".
      EXPECT_NE(line.find(std::string("] Openssl ")), std::string::npos) << line;
      EXPECT_NE(line.find(c.library_text), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("Openssl"), std::string::npos) << line;  // the call pushed nothing
    }
  }
  // A null data pointer with length 10 is refused as an invalid argument. A length of 0 with real
  // data, by contrast, reaches the library call.
  EXPECT_EQ(Enc(public1024_.get(), Bytes(), 10).code, VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Dec(key1024_.get(), Bytes(), 10).code, VESK_ERR_INVALID_ARG);
}

}  // namespace
