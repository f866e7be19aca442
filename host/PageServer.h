// The page's server, for the demonstration and the end-to-end tests: makes the 16-byte server
// random the page hands to the box, and undoes what the box releases: the client random
// encrypted under the server's SM2 public key (x1 || y1 || C3 || C2, Base64) with the
// server's private key, then the value encrypted under the key and IV mixed from both
// randoms (SM4-CBC for cipher type 1, triple-DES-CBC for cipher type 0).
#ifndef VESK_HOST_PAGE_SERVER_H
#define VESK_HOST_PAGE_SERVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace npbrowser {

// A fixed-size byte buffer for secrets (randoms, keys, recovered values): wiped with
// OPENSSL_cleanse when it goes; move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  SecretBytes(const unsigned char *data, size_t size) : bytes_(data, data + size) {}
  ~SecretBytes();
  SecretBytes(SecretBytes &&other) noexcept;
  SecretBytes &operator=(SecretBytes &&other) noexcept;
  SecretBytes(const SecretBytes &) = delete;
  SecretBytes &operator=(const SecretBytes &) = delete;

  unsigned char *data() { return bytes_.data(); }
  const unsigned char *data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string asText() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

// The sizes the box uses.
inline constexpr size_t kRandomSize = 16;
inline constexpr size_t kSM2PrivateKeySize = 32;

class PageServer {
 public:
  // privateKeyHex: the server's SM2 private key, 64 hexadecimal digits. Null with a message
  // when it is not that.
  static std::unique_ptr<PageServer> withPrivateKeyHex(const std::string &privateKeyHex,
                                                       std::string *error);

  // makeServerRandom: 16 fresh random bytes in *raw and their Base64 text (one line, padded)
  // in *base64, as the page passes them in the "ServerRandom" parameter.
  static bool makeServerRandom(SecretBytes *raw, std::string *base64);

  // decryptClientRandom: the 16-byte client random from the box's "GetClientRandom" text
  // (152 Base64 characters of x1 || y1 || C3 || C2). False with a message when the text does
  // not decode to 112 bytes or the SM2 decryption fails (wrong key, altered text).
  bool decryptClientRandom(const std::string &base64, SecretBytes *clientRandom,
                           std::string *error) const;

  // decryptValue: the plain text of the box's "GetValue" text under the key and IV mixed
  // from the server random and the client random: for cipher type 1 SM4-CBC with key
  // Rs[0..8) || Rc[0..8) and IV Rs[8..16) || Rc[8..16); for cipher type 0 triple-DES-CBC with
  // key Rs[0..12) || Rc[0..12) and IV Rs[12..16) || Rc[12..16). The plain text is the typed
  // value (output type 1) or the Base64 of its SHA-1 digest (output type 2).
  static bool decryptValue(const std::string &base64, const SecretBytes &serverRandom,
                           const SecretBytes &clientRandom, int cipherType, SecretBytes *plain,
                           std::string *error);

  // sha1Base64: the text output type 2 carries for a value: Base64 of its SHA-1 digest
  // (28 characters).
  static std::string sha1Base64(const std::string &value);

  ~PageServer();

 private:
  PageServer() = default;
  SecretBytes privateKey_;
};

// Base64 (one line, padded) and back; decode gives nothing for text that holds no data.
std::string base64Encode(const unsigned char *data, size_t size);
bool base64Decode(const std::string &text, std::vector<unsigned char> *bytes);

}  // namespace npbrowser

#endif  // VESK_HOST_PAGE_SERVER_H
