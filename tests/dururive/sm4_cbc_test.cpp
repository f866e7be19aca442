// SM4-CBC with and without padding against OpenSSL's own SM4-CBC, refusal of bad padding,
// sizes and lengths, and SM4-CBC keyed from a PIN.
#include "DataEncryption.h"

#include <limits.h>
#include <string.h>

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"
#include "sm2.h"

namespace {

using cryptoext::CipherCtxPtr;
using cryptoext::CipherPtr;
using vesk_test::Bytes;
using vesk_test::HexBytes;

// IV and key used by every SM4 call unless a test passes others. OpenSslEncrypt always uses these
// two, so comparisons against it only hold when a test keeps the defaults.
const Bytes kIV = HexBytes("000102030405060708090A0B0C0D0E0F");
const Bytes kKey = HexBytes("0123456789ABCDEFFEDCBA9876543210");

// Wraps the shared pattern helper so each test only chooses a length and a seed; the same
// arguments always give the same bytes.
Bytes Pattern(size_t n, unsigned seed) { return vesk_test::PatternBytes(n, 13, seed); }

// OpenSSL's own SM4-CBC (default provider), with or without PKCS#7 padding.
Bytes OpenSslEncrypt(const Bytes& plain, bool padding) {
  // Fetching by name from the default library context gives a reference cipher separate from the
  // code under test; a failed fetch leaves a null pointer, which the check below reports.
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // One block of extra room covers the block EVP_EncryptFinal_ex may add with padding, e.g. 16
  // bytes in give 32 out.
  Bytes out(plain.size() + 16);
  int n = 0, final_n = 0;
  // The && chain stops at the first failing step, so no later call runs on a null cipher or
  // context; a failure is recorded, but the function still returns.
  EXPECT_TRUE(cipher && ctx &&
              EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, kKey.data(), kIV.data()) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &final_n) == 1);
  // Trims to the bytes actually written: without padding n + final_n equals the input size, with
  // padding it is rounded up past the next multiple of 16.
  out.resize(static_cast<size_t>(n + final_n));
  return out;
}

using Sm4Operation = VESK_RESULT (*)(unsigned char*, int, unsigned char*, int, unsigned char*, int,
                                     unsigned char**, int*);

// Runs one SM4 operation with the given IV and key; on failure checks that nothing was handed
// out.
VESK_RESULT RunSm4(Sm4Operation operation, const Bytes& in, Bytes* out, Bytes iv = kIV,
                Bytes key = kKey, int iv_size = 16, int key_size = 16) {
  // Copies the input because the operation takes non-const pointers, and the caller's bytes must
  // stay as they were.
  Bytes data = in;
  // Snapshot used after the call to check that the operation did not write into the IV it was
  // given.
  const Bytes iv_before = iv;
  unsigned char* result_data = nullptr;
  // -1 is a sentinel: a failing operation must leave both outputs as set here, which the else
  // branch checks.
  int result_size = -1;
  // Empty input is passed as a null pointer with size 0.
  const VESK_RESULT result =
      operation(data.empty() ? nullptr : data.data(), static_cast<int>(data.size()), iv.data(),
                iv_size, key.data(), key_size, &result_data, &result_size);
  if (result == VESK_OK) {
    // On success the caller owns a new[] buffer, hence the delete[] right after copying it.
    out->assign(result_data, result_data + result_size);
    delete[] result_data;
  } else {
    EXPECT_EQ(result_data, nullptr);
    EXPECT_EQ(result_size, -1);
  }
  EXPECT_EQ(iv, iv_before) << "the caller's IV is not changed";
  return result;
}

TEST(Sm4Cbc, PaddedPairMatchesOpenSsl) {
  for (size_t n : {0, 1, 15, 16, 17, 32, 100}) {
    SCOPED_TRACE(n);
    const Bytes plain = Pattern(n, static_cast<unsigned>(n));
    Bytes cipher, back;
    ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &cipher), VESK_OK);
    // Padding always adds 1 to 16 bytes: n = 0 gives 16, n = 15 gives 16, n = 16 gives 32, n = 100
    // gives 112.
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(cipher, OpenSslEncrypt(plain, true));
    ASSERT_EQ(RunSm4(SM4_Decrypt_CBC, cipher, &back), VESK_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST(Sm4Cbc, UnpaddedPairMatchesOpenSsl) {
  // The standard's example block: key = plain text, one block under a zero IV.
  Bytes block;
  // A 16-byte zero IV and the default key, with the key bytes also serving as the plain text.
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC_Nopadding, kKey, &block, Bytes(16, 0)), VESK_OK);
  EXPECT_EQ(block, HexBytes("681EDF34D206965E86B3E94F536E4246"));

  // 70 blocks: the implementations decrypt many blocks at once, with a tail.
  for (size_t n : {0, 16, 32, 80, 16 * 70}) {
    SCOPED_TRACE(n);
    const Bytes plain = Pattern(n, static_cast<unsigned>(n) + 1);
    Bytes cipher, padded, back;
    ASSERT_EQ(RunSm4(SM4_Encrypt_CBC_Nopadding, plain, &cipher), VESK_OK);
    EXPECT_EQ(cipher, OpenSslEncrypt(plain, false));
    ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &padded), VESK_OK);
    // Every n here is a multiple of 16, so CBC chaining over the first n bytes is the same in both
    // modes; the padded output only appends one block.
    EXPECT_EQ(cipher, Bytes(padded.begin(), padded.begin() + static_cast<long>(n)));
    ASSERT_EQ(RunSm4(SM4_Decrypt_CBC_Nopadding, cipher, &back), VESK_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST(Sm4Cbc, IVComesBeforeTheKeyAndItsLengthArgumentsAreIgnoredByEncryption) {
  const Bytes plain = Pattern(20, 9);
  Bytes normal, swapped, zero_lengths;
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &normal), VESK_OK);
  // Passing kKey in the IV position and kIV in the key position changes the output, which shows
  // the argument order matters.
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &swapped, kKey, kIV), VESK_OK);
  EXPECT_NE(normal, swapped);
  // Sizes of 0 still give the same cipher text, so this function reads 16 bytes of IV and key
  // whatever sizes it is given.
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &zero_lengths, kIV, kKey, 0, 0), VESK_OK);
  EXPECT_EQ(normal, zero_lengths);
}

TEST(Sm4Cbc, DecryptionRefusesBadPaddingAndWrongSizes) {
  Bytes cipher;
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, Pattern(20, 4), &cipher), VESK_OK);
  // 20 bytes pad to two blocks.
  ASSERT_EQ(cipher.size(), 32u);
  // The cipher text with the top bit of its last byte flipped.
  Bytes bad_last_block(cipher.begin(), cipher.end() - 1);
  // In CBC, changing the last cipher byte garbles the whole last decrypted block, which this test
  // expects to break the padding check.
  bad_last_block.push_back(cipher.back() ^ 0x80);
  Bytes wrong_key = kKey;
  wrong_key[0] ^= 0x01;
  struct Case {
    const char* name;
    Sm4Operation operation;
    Bytes data;
    int iv_size, key_size;
    Bytes key;
    VESK_RESULT result;
  };
  // Padded decryption reports content errors (no block, a length that is not a multiple of 16, bad
  // padding) as VESK_ERR_FAILED and bad IV or key sizes as VESK_ERR_INVALID_ARG. The unpadded pair
  // refuses lengths that are not multiples of 16 as VESK_ERR_INVALID_ARG.
  const Case cases[] = {
      {"bad padding", SM4_Decrypt_CBC, bad_last_block, 16, 16, kKey, VESK_ERR_FAILED},
      {"no block", SM4_Decrypt_CBC, Bytes(), 16, 16, kKey, VESK_ERR_FAILED},
      {"17 bytes", SM4_Decrypt_CBC, Pattern(17, 1), 16, 16, kKey, VESK_ERR_FAILED},
      {"IV of 8 bytes", SM4_Decrypt_CBC, cipher, 8, 16, kKey, VESK_ERR_INVALID_ARG},
      {"key of 15 bytes", SM4_Decrypt_CBC, cipher, 16, 15, kKey, VESK_ERR_INVALID_ARG},
      {"unpadded, 20 bytes", SM4_Encrypt_CBC_Nopadding, Pattern(20, 1), 16, 16, kKey,
       VESK_ERR_INVALID_ARG},
      {"unpadded, 20 bytes back", SM4_Decrypt_CBC_Nopadding, Pattern(20, 1), 16, 16, kKey,
       VESK_ERR_INVALID_ARG},
      {"unpadded, IV of 15 bytes", SM4_Encrypt_CBC_Nopadding, Pattern(32, 1), 15, 16, kKey,
       VESK_ERR_INVALID_ARG},
      {"unpadded, key of 17 bytes", SM4_Decrypt_CBC_Nopadding, Pattern(32, 1), 16, 17, kKey,
       VESK_ERR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RunSm4 also checks that each refusal leaves the output pointer and size untouched.
    Bytes out;
    EXPECT_EQ(RunSm4(c.operation, c.data, &out, kIV, c.key, c.iv_size, c.key_size), c.result);
  }

  // A wrong key either fails the padding check or gives other bytes, never the plain text.
  Bytes out;
  const VESK_RESULT result = RunSm4(SM4_Decrypt_CBC, cipher, &out, kIV, wrong_key);
  // A wrong key decrypts to unrelated bytes whose last byte may still look like valid padding, so
  // success is accepted as long as the result differs.
  EXPECT_TRUE(result == VESK_ERR_FAILED || out != Pattern(20, 4));
}

// Sizes whose output size would not fit an int, or negative ones, are refused before anything
// is allocated or read (the buffers here are a single byte).
TEST(Sm4Cbc, RefusesNegativeAndOverflowingSizes) {
  struct Case {
    const char* name;
    Sm4Operation operation;
    int size;
  };
  const Case cases[] = {
      {"encrypt", SM4_Encrypt_CBC, -1},
      {"encrypt", SM4_Encrypt_CBC, INT_MAX - 15},  // one padding block more would wrap
      {"encrypt", SM4_Encrypt_CBC, INT_MAX},
      {"decrypt", SM4_Decrypt_CBC, -16},
      {"decrypt", SM4_Decrypt_CBC, INT_MAX - 15},  // the output has room for one block more
      {"unpadded encrypt", SM4_Encrypt_CBC_Nopadding, -16},
      {"unpadded decrypt", SM4_Decrypt_CBC_Nopadding, -16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    // The buffer is one byte, so any size here that passed the checks would read past it; refusal
    // is the only passing outcome.
    unsigned char data[1] = {0};
    Bytes iv = kIV, key = kKey;
    unsigned char* out = nullptr;
    int out_size = -1;
    EXPECT_EQ(c.operation(data, c.size, iv.data(), 16, key.data(), 16, &out, &out_size),
              VESK_ERR_INVALID_ARG);
    // These three calls do not depend on c.size: a null data pointer with a positive size, a null
    // IV and a null output pointer must each be refused for every operation.
    EXPECT_EQ(c.operation(nullptr, 16, iv.data(), 16, key.data(), 16, &out, &out_size),
              VESK_ERR_INVALID_ARG);
    EXPECT_EQ(c.operation(data, 0, nullptr, 16, key.data(), 16, &out, &out_size),
              VESK_ERR_INVALID_ARG);
    EXPECT_EQ(c.operation(data, 0, iv.data(), 16, key.data(), 16, nullptr, &out_size),
              VESK_ERR_INVALID_ARG);
    // None of the refused calls may touch the outputs.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_size, -1);
  }
}

// The PIN's bytes without the NUL go through the key-derivation function: IV = the first 16
// derived bytes, key = the last 16.
TEST(Sm4ByPin, IsSm4CbcUnderTheDerivedIVAndKey) {
  // The empty PIN passes a length of 0 to the derivation function.
  for (const char* pin : {"123456", "", "a much longer pass phrase with spaces"}) {
    SCOPED_TRACE(pin);
    // 256 bits of derived output fill these 32 bytes exactly.
    Bytes derived(32);
    ASSERT_EQ(cryptoext::_SM2_KDF(reinterpret_cast<const unsigned char*>(pin),
                                  static_cast<unsigned>(strlen(pin)), 256, derived.data()),
              1);
    const Bytes iv(derived.begin(), derived.begin() + 16), key(derived.begin() + 16, derived.end());
    Bytes plain = Pattern(32, 2);  // a raw private key's size
    Bytes expected;
    ASSERT_EQ(RunSm4(SM4_Encrypt_CBC, plain, &expected, iv, key), VESK_OK);

    unsigned char* out = nullptr;
    int size = 0;
    ASSERT_EQ(SM4EncryptByPin(plain.data(), 32, pin, &out, &size), VESK_OK);
    Bytes cipher(out, out + size);
    delete[] out;
    EXPECT_EQ(cipher, expected);
    // 32 bytes padded: 32 / 16 + 1 = 3 blocks = 48 bytes.
    EXPECT_EQ(cipher.size(), 48u);

    // out and size are overwritten with the decrypted buffer, which is freed after the comparison.
    ASSERT_EQ(SM4DecryptByPin(cipher.data(), size, pin, &out, &size), VESK_OK);
    EXPECT_EQ(Bytes(out, out + size), plain);
    delete[] out;

    // Another PIN fails the padding check or gives other bytes.
    out = nullptr;
    const VESK_RESULT result = SM4DecryptByPin(cipher.data(), 48, "654321", &out, &size);
    if (result == VESK_OK) {
      EXPECT_NE(Bytes(out, out + size), plain);
      delete[] out;
    } else {
      EXPECT_EQ(result, VESK_ERR_FAILED);
      EXPECT_EQ(out, nullptr);
    }
  }

  unsigned char data[16] = {0};
  unsigned char* out = nullptr;
  int size = 0;
  EXPECT_EQ(SM4EncryptByPin(data, 16, nullptr, &out, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(SM4DecryptByPin(data, 16, nullptr, &out, &size), VESK_ERR_INVALID_ARG);
  // 15 bytes are not a whole block, which by-PIN decryption reports as VESK_ERR_FAILED, as padded
  // decryption does, rather than as an argument error.
  EXPECT_EQ(SM4DecryptByPin(data, 15, "123456", &out, &size), VESK_ERR_FAILED);
  EXPECT_EQ(out, nullptr);
}

// Captures log output per test; SetUp also empties the OpenSSL error queue so that each test
// starts with none queued.
class Sm4CbcTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok()) << "logging did not open on the capture file";
    ERR_clear_error();
  }
  // Searches the whole captured text, so a check passes if the text appears anywhere since SetUp.
  bool Logged(const std::string& text) const { return log_.Text().find(text) != std::string::npos; }
  LogCapture log_;
};

TEST_F(Sm4CbcTrace, FailuresNameTheirStep) {
  Bytes out;
  // The IV size and key size are both wrong, but only the IV check is logged, so the call stops at
  // the first failing check.
  EXPECT_EQ(RunSm4(SM4_Decrypt_CBC, Pattern(32, 1), &out, kIV, kKey, 8, 8), VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(Logged("(SM4_Decrypt_CBC -- Check Parameters(IVSize))\t\t--Failed:(0x80070057) "
                     "[Reason:16 != nIVSize]\n"))
      << log_.Text();
  EXPECT_FALSE(Logged("nSymKeySize")) << "the key length is not looked at";

  // 17 bytes pass the parameter checks and fail only when EVP_DecryptFinal_ex runs.
  EXPECT_EQ(RunSm4(SM4_Decrypt_CBC, Pattern(17, 1), &out), VESK_ERR_FAILED);
  EXPECT_TRUE(Logged("(SM4_Decrypt_CBC -- EVP_DecryptFinal_ex)\t\t--Failed:(0xffffffff) "
                     "[Reason:1 != nResult] Openssl "))
      << log_.Text();

  EXPECT_EQ(RunSm4(SM4_Decrypt_CBC_Nopadding, Pattern(20, 1), &out), VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(Logged("(SM4_Decrypt_CBC_Nopadding -- Check Parameters(nEncryptedDataSize))\t\t"
                     "--Failed:(0x80070057) [Reason:0 != nEncryptedDataSize %16]\n"))
      << log_.Text();
  // Clears the errors the failed decryption queued, so they are not left for later code.
  ERR_clear_error();
}

// The unpadded pair ciphers all blocks in one call but still writes one step line per block.
TEST_F(Sm4CbcTrace, UnpaddedPairWritesAStepLinePerBlock) {
  Bytes cipher, back;
  ASSERT_EQ(RunSm4(SM4_Encrypt_CBC_Nopadding, Pattern(48, 2), &cipher), VESK_OK);
  ASSERT_EQ(RunSm4(SM4_Decrypt_CBC_Nopadding, cipher, &back), VESK_OK);
  const std::string line = "(SM4_Encrypt -- SM4_cbc_encrypt)\t\t--OK\n";
  const std::string text = log_.Text();
  size_t lines = 0;
  // Counts the occurrences of the exact line, starting each search one character past the last
  // match.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++lines;
  }
  // 48 bytes are 3 blocks; encryption and decryption each log 3 lines, and both write this same
  // line naming the encrypt step.
  EXPECT_EQ(lines, 6u) << text;
}

}  // namespace
