/*
 * Plays the page's server: it turns the box's Base64 texts back into the client random and the
 * typed value. withPrivateKeyHex loads the SM2 private key into a wiped buffer, and
 * decryptClientRandom uses that key to recover the client random. decryptValue then needs that
 * random together with the server random made by makeServerRandom, so the calls come in that
 * order. Base64 work goes through Base64EncodeEx and Base64DecodeEx, and sha1Base64 builds the
 * text that output type 2 carries.
 */
#include "PageServer.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "Base64Utility.h"
#include "DataEncryption.h"
#include "RSADataEncryption.h"
#include "ossl_ptr.h"
#include "sm3.h"

namespace npbrowser {

namespace {

// x1 || y1 || C3 || C2 of a 16-byte client random.
constexpr size_t kEncryptedClientRandomSize = size_t{2} * cryptoext::kSm2FieldSize +
                                              cryptoext::kSm3DigestLength + kRandomSize;

using cryptoext::SecretBnPtr;

// Gives the value 0 to 15 of one hex character in either case, or -1 for anything else.
[[nodiscard]] int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string base64Encode(const unsigned char *data, size_t size) {
  char *text = nullptr;
  int length = 0;
  // The size is capped at 0x7FFFFFFF because the helper takes an int length; any failure gives an
  // empty string, which callers treat as failure.
  if (size > 0x7FFFFFFF ||
      Base64EncodeEx(const_cast<unsigned char *>(data), static_cast<int>(size), &text, &length,
                     ATL_BASE64_FLAG_NOCRLF) != VESK_OK)
    return std::string();
  std::string out(text, static_cast<size_t>(length));
  // The buffer returned by Base64EncodeEx is released with delete[] once it has been copied.
  delete[] text;
  return out;
}

bool base64Decode(const std::string &text, std::vector<unsigned char> *bytes) {
  // Decoded bytes land first in a wiped buffer; only the copy in *bytes is an ordinary vector.
  WipedBuffer decoded;
  if (text.empty() || text.size() > 0x7FFFFFFF ||
      Base64DecodeEx(text.c_str(), static_cast<int>(text.size()), decoded.out(),
                     decoded.size_out()) != VESK_OK)
    return false;
  bytes->assign(decoded.get(), decoded.get() + decoded.size());
  // Empty text, text beyond the int range and text that decodes to zero bytes all give false.
  return !bytes->empty();
}

// ---------------------------------------------------------------------------------------------

PageServer::~PageServer() = default;

std::unique_ptr<PageServer> PageServer::withPrivateKeyHex(const std::string &privateKeyHex,
                                                          std::string *error) {
  // Each key byte takes exactly two digits, so the length is checked before anything is allocated.
  if (privateKeyHex.size() != 2 * kSM2PrivateKeySize) {
    if (error) *error = "the server's private key must be 64 hexadecimal digits";
    return nullptr;
  }
  std::unique_ptr<PageServer> server(new PageServer);
  server->privateKey_ = WipedBuffer(kSM2PrivateKeySize);
  for (size_t i = 0; i < kSM2PrivateKeySize; ++i) {
    const int high = hexDigit(privateKeyHex[2 * i]);
    const int low = hexDigit(privateKeyHex[2 * i + 1]);
    if (high < 0 || low < 0) {
      if (error) *error = "the server's private key holds a character that is not hexadecimal";
      return nullptr;
    }
    // The high nibble comes first: "1F" stores 31. A bad character at any position discards the
    // half-filled server.
    server->privateKey_.get()[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return server;
}

bool PageServer::makeServerRandom(WipedBuffer<> *raw, std::string *base64) {
  WipedBuffer random(kRandomSize);
  // The outputs are written only on success, so a failure leaves *raw and *base64 as they were.
  if (random == nullptr || RAND_bytes(random.get(), static_cast<int>(random.size())) != 1)
    return false;
  std::string text = base64Encode(random.get(), random.size());
  if (text.empty()) return false;
  *raw = std::move(random);
  *base64 = std::move(text);
  return true;
}

bool PageServer::decryptClientRandom(const std::string &base64, WipedBuffer<> *clientRandom,
                                     std::string *error) const {
  std::vector<unsigned char> cipher;
  // 112 bytes come from exactly 152 Base64 characters; any other length fails here, before any SM2
  // work.
  if (!base64Decode(base64, &cipher) || cipher.size() != kEncryptedClientRandomSize) {
    if (error)
      *error = "the encrypted client random is not Base64 of " +
               std::to_string(kEncryptedClientRandomSize) + " bytes";
    return false;
  }
  // The box leaves out the point marker 0x04 in front of x1 || y1.
  std::vector<unsigned char> marked(1 + cipher.size());
  // 0x04 marks an uncompressed point, so the buffer passed to SM2 is one byte longer than the
  // decoded text.
  marked[0] = 0x04;
  std::memcpy(marked.data() + 1, cipher.data(), cipher.size());

  // BN_bin2bn reads the key bytes big-endian, so the first hex pair of the configured key is its
  // most significant byte.
  SecretBnPtr key(BN_bin2bn(privateKey_.get(), static_cast<int>(privateKey_.size()), nullptr));
  WipedBuffer plain(kRandomSize);
  if (!key || plain == nullptr ||
      _SM2_decrypt_v2(cryptoext::NID_ChinaSM2256, marked.data(), static_cast<unsigned int>(marked.size()),
                      key.get(), plain.get()) != 1) {
    // A wrong key and altered ciphertext are not told apart; both end here.
    if (error) *error = "SM2 decryption of the client random failed (wrong key or altered text)";
    return false;
  }
  *clientRandom = std::move(plain);
  return true;
}

bool PageServer::decryptValue(const std::string &base64, const WipedBuffer<> &serverRandom,
                              const WipedBuffer<> &clientRandom, int cipherType,
                              WipedBuffer<> *plain, std::string *error) {
  // The copies below read up to 12 bytes from each random, and this check keeps them in range.
  if (serverRandom.size() != kRandomSize || clientRandom.size() != kRandomSize) {
    if (error) *error = "both randoms must be 16 bytes";
    return false;
  }
  std::vector<unsigned char> cipher;
  if (!base64Decode(base64, &cipher)) {
    if (error) *error = "the encrypted value is not Base64 text";
    return false;
  }
  const unsigned char *rs = serverRandom.get();
  const unsigned char *rc = clientRandom.get();
  WipedBuffer out;
  VESK_RESULT result;
  // Any nonzero cipher type selects SM4, not just 1.
  if (cipherType != 0) {
    unsigned char key[16], iv[16];
    const cryptoext::ScopedCleanse wipeKey(key, sizeof key), wipeIV(iv, sizeof iv);
    // The SM4 key takes the first 8 bytes of the server random and then the first 8 of the client
    // random; the IV takes the second halves in the same order.
    std::memcpy(key, rs, 8);
    std::memcpy(key + 8, rc, 8);
    std::memcpy(iv, rs + 8, 8);
    std::memcpy(iv + 8, rc + 8, 8);
    result = SM4_Decrypt_CBC(cipher.data(), static_cast<int>(cipher.size()), iv, 16, key, 16,
                             out.out(), out.size_out());
  } else {
    unsigned char key[24], iv[8];
    const cryptoext::ScopedCleanse wipeKey(key, sizeof key), wipeIV(iv, sizeof iv);
    // For triple DES, 12 bytes of each random make the 24-byte key and the last 4 of each make the
    // 8-byte IV, so bytes 12 to 15 of each random feed only the IV.
    std::memcpy(key, rs, 12);
    std::memcpy(key + 12, rc, 12);
    std::memcpy(iv, rs + 12, 4);
    std::memcpy(iv + 4, rc + 12, 4);
    result = SymDecrypt(NID_des_ede3_cbc, iv, key, 24, cipher.data(),
                        static_cast<int>(cipher.size()), out.out(), out.size_out());
  }
  if (result != VESK_OK) {
    char code[16];
    // The helper's result is shown as 0x followed by eight upper-case hex digits.
    std::snprintf(code, sizeof code, "0x%08X", result);
    if (error)
      *error = std::string(cipherType != 0 ? "SM4-CBC" : "triple-DES-CBC") +
               " decryption of the value failed (" + code + ")";
    return false;
  }
  *plain = std::move(out);
  return true;
}

std::string PageServer::sha1Base64(const std::string &value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Returns an empty string if hashing fails; the 20-byte SHA-1 digest encodes to 28 Base64
  // characters ending in one '='.
  if (EVP_Digest(value.data(), value.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    return std::string();
  return base64Encode(digest, length);
}

}  // namespace npbrowser
