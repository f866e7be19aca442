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

#include "sm_objects.h"
#include "wiped_memory.h"

namespace npbrowser {

// Secrets (randoms, keys, recovered values) are held in buffers wiped when they go.
using cryptoext::WipedBuffer;

// textOf: the bytes as text, to show or compare what the server recovered (an ordinary copy,
// not wiped).
inline std::string textOf(const WipedBuffer<> &bytes) {
  return std::string(reinterpret_cast<const char *>(bytes.get()), bytes.size());
}

// The sizes the box uses.
inline constexpr size_t kRandomSize = 16;
inline constexpr size_t kSM2PrivateKeySize = cryptoext::kSm2FieldSize;

class PageServer {
 public:
  // privateKeyHex: the server's SM2 private key, 64 hexadecimal digits. Null with a message
  // when it is not that.
  static std::unique_ptr<PageServer> withPrivateKeyHex(const std::string &privateKeyHex,
                                                       std::string *error);

  // makeServerRandom: 16 fresh random bytes in *raw and their Base64 text (one line, padded)
  // in *base64, as the page passes them in the "ServerRandom" parameter.
  static bool makeServerRandom(WipedBuffer<> *raw, std::string *base64);

  // decryptClientRandom: the 16-byte client random from the box's "GetClientRandom" text
  // (152 Base64 characters of x1 || y1 || C3 || C2). False with a message when the text does
  // not decode to 112 bytes or the SM2 decryption fails (wrong key, altered text).
  bool decryptClientRandom(const std::string &base64, WipedBuffer<> *clientRandom,
                           std::string *error) const;

  // decryptValue: the plain text of the box's "GetValue" text under the key and IV mixed
  // from the server random and the client random: for cipher type 1 SM4-CBC with key
  // Rs[0..8) || Rc[0..8) and IV Rs[8..16) || Rc[8..16); for cipher type 0 triple-DES-CBC with
  // key Rs[0..12) || Rc[0..12) and IV Rs[12..16) || Rc[12..16). The plain text is the typed
  // value (output type 1) or the Base64 of its SHA-1 digest (output type 2).
  static bool decryptValue(const std::string &base64, const WipedBuffer<> &serverRandom,
                           const WipedBuffer<> &clientRandom, int cipherType,
                           WipedBuffer<> *plain, std::string *error);

  // sha1Base64: the text output type 2 carries for a value: Base64 of its SHA-1 digest
  // (28 characters).
  static std::string sha1Base64(const std::string &value);

  ~PageServer();

 private:
  PageServer() = default;
  WipedBuffer<> privateKey_;
};

// Base64 (one line, padded) and back; decode gives nothing for text that holds no data.
std::string base64Encode(const unsigned char *data, size_t size);
bool base64Decode(const std::string &text, std::vector<unsigned char> *bytes);

}  // namespace npbrowser

#endif  // VESK_HOST_PAGE_SERVER_H
