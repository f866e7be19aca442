// A program outside the build that uses the installed libraries through their installed
// headers only: an SM2 key container made and used to sign, the signature verified; an SM2
// envelope made for a certificate and opened with its key container; an input-core handle
// filled and its encrypted value read back the way the page's server reads it; the trace lines
// of the toolkit and of the input core in the one log the facade opened. It prints the file
// each library was loaded from, so the caller can check that they came from the install.
//
// Usage: consumer <signer cert> <signer private key, 32 bytes> <recipient cert>
//                 <recipient key container (Base64 text)> <container PIN> <scratch folder>
#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include "Base64Utility.h"
#include "DURuriveInit.h"
#include "DataEncryption.h"
#include "DataSigning.h"
#include "SIPInterface.h"
#include "SMFileCertOperations.h"
#include "sm2.h"
#include "sm_objects.h"
#include "vesk_zlog.h"

namespace {

using Bytes = std::vector<unsigned char>;

int checks = 0;
int failures = 0;

void Check(bool ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  ++checks;
  if (!ok) ++failures;
}

// Owns an array-new buffer handed out by the libraries.
template <class T>
struct Owned {
  T* p = nullptr;
  int size = 0;
  ~Owned() { delete[] p; }
};

Bytes ReadFile(const char* path) {
  Bytes data;
  FILE* fp = fopen(path, "rb");
  if (fp == nullptr) return data;
  unsigned char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, fp)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(fp);
  return data;
}

Bytes Base64Decoded(const char* text) {
  Owned<unsigned char> bytes;
  if (text == nullptr ||
      Base64DecodeEx(text, static_cast<int>(strlen(text)), &bytes.p, &bytes.size) != VESK_OK)
    return Bytes();
  return Bytes(bytes.p, bytes.p + bytes.size);
}

std::string Base64Text(Bytes data) {
  Owned<char> text;
  if (Base64EncodeEx(data.data(), static_cast<int>(data.size()), &text.p, &text.size,
                     ATL_BASE64_FLAG_NOCRLF) != VESK_OK)
    return std::string();
  return std::string(text.p, static_cast<size_t>(text.size));
}

// Opens logging into <scratch>/trace.log (every record, the message only).
std::string OpenLog(const std::string& scratch) {
  const std::string conf = scratch + "/trace.conf", log = scratch + "/trace.log";
  const std::string text = "[formats]\nline = \"%m%n\"\n[rules]\nvesk_category.* \"" + log +
                           "\"; line\n";
  FILE* fp = fopen(conf.c_str(), "wb");
  const bool written = fp != nullptr && fwrite(text.data(), 1, text.size(), fp) == text.size();
  if (fp != nullptr) fclose(fp);
  Check(written && chmod(conf.c_str(), 0600) == 0 &&
            vesk_zlog_init_with_config_name(conf.c_str()) == 0,
        "vesk_zlog_init_with_config_name");
  return log;
}

void PrintLibraryOf(const char* name, const void* function) {
  Dl_info info{};
  printf("loaded %s from %s\n", name,
         dladdr(function, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?");
}

// The key container made from the signer's certificate and key signs; the certificate's key
// verifies, and refuses a changed message.
void SignThroughAKeyContainer(const Bytes& cert, Bytes key, const std::string& pin,
                              const std::string& scratch) {
  Owned<unsigned char> container;
  Check(EncapsulateSM2PFX(cert.data(), static_cast<int>(cert.size()), key.data(),
                          static_cast<int>(key.size()), pin.c_str(), &container.p,
                          &container.size) == VESK_OK,
        "EncapsulateSM2PFX");
  const std::string path = scratch + "/signer_container.b64";
  const std::string text = Base64Text(Bytes(container.p, container.p + container.size));
  FILE* out = fopen(path.c_str(), "wb");
  Check(out != nullptr && !text.empty() && fwrite(text.data(), 1, text.size(), out) == text.size(),
        "container file written");
  if (out != nullptr) fclose(out);

  Bytes message(1000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 7);
  Owned<unsigned char> signature;
  FILE* in = fopen(path.c_str(), "rb");
  Check(in != nullptr &&
            SignData_Raw_BySM2PFX(message.data(), static_cast<int>(message.size()), in,
                                  const_cast<char*>(pin.c_str()), &signature.p, &signature.size,
                                  true) == VESK_OK &&
            signature.size == 64,
        "SignData_Raw_BySM2PFX");
  if (in != nullptr) fclose(in);
  if (signature.p == nullptr) return;

  Owned<unsigned char> x, y;
  Check(GetPublicKeyXYFromSM2Cert(cert.data(), static_cast<int>(cert.size()), &x.p, &x.size,
                                  &y.p, &y.size) == VESK_OK,
        "GetPublicKeyXYFromSM2Cert");
  if (x.p == nullptr) return;
  Check(VerifySignature_Raw(message.data(), static_cast<int>(message.size()), x.p, y.p,
                            signature.p, signature.size, true) == VESK_OK,
        "VerifySignature_Raw accepts the signature");
  message[500] ^= 1;
  Check(VerifySignature_Raw(message.data(), static_cast<int>(message.size()), x.p, y.p,
                            signature.p, signature.size, true) != VESK_OK,
        "VerifySignature_Raw refuses a changed message");
}

// An SM2 + SM4 envelope for the recipient's certificate, opened with its key container.
void EnvelopeRoundTrip(Bytes cert, const char* container_path, const std::string& pin) {
  Bytes plain(5000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i % 251);
  for (unsigned long form : {SM2_ENCRYPTED_KEY_RAW, SM2_ENCRYPTED_KEY_SM2CIPHER}) {
    Owned<unsigned char> envelope, opened;
    Check(EncryptDataToDerCMSEnvelope(plain.data(), static_cast<int>(plain.size()), cert.data(),
                                      static_cast<int>(cert.size()), form, &envelope.p,
                                      &envelope.size) == VESK_OK,
          "EncryptDataToDerCMSEnvelope");
    FILE* container = fopen(container_path, "rb");
    Check(container != nullptr &&
              DecryptDerCMSEnvelopeData(envelope.p, envelope.size, container,
                                        const_cast<char*>(pin.c_str()), form, &opened.p,
                                        &opened.size) == VESK_OK,
          "DecryptDerCMSEnvelopeData");
    if (container != nullptr) fclose(container);
    Check(opened.p != nullptr && Bytes(opened.p, opened.p + opened.size) == plain,
          "the envelope gives back the plain text");
  }
}

// A handle holding a typed password hands out its client random under our SM2 key and its
// value under SM4-CBC; the server's side recovers both.
void InputCoreRelease() {
  unsigned char d[32], x[32], y[32];
  Check(cryptoext::_SM2_generate_keypair(d, x, y) == 1, "_SM2_generate_keypair");
  Bytes server_random(16);
  Check(RAND_bytes(server_random.data(), 16) == 1, "RAND_bytes");

  void* handle = nullptr;
  Check(InitializeSIPHandle(&handle) == 0 && handle != nullptr, "InitializeSIPHandle");
  std::string server_text = Base64Text(server_random);
  Check(SetServerRandom(handle, &server_text[0]) == 0, "SetServerRandom");
  const std::string password = "Pa55-w0rd";
  for (char c : password) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (InsertCharacter(handle, &byte, 1) != 0) Check(false, "InsertCharacter");
  }
  Bytes public_key(x, x + 32);
  public_key.insert(public_key.end(), y, y + 32);
  std::string key_text = Base64Text(public_key);
  char* encrypted_random = nullptr;
  char* encrypted_value = nullptr;
  Check(GetEncryptedClientRandom(handle, 1, &key_text[0], 0, &encrypted_random) == 0,
        "GetEncryptedClientRandom");
  Check(GetEncryptedValue(handle, 1, 1, &encrypted_value) == 0, "GetEncryptedValue");
  Check(UninitializeSIPHadle(handle) == 0, "UninitializeSIPHadle");

  // x1 || y1 || C3 || C2 without the point marker.
  Bytes cipher = Base64Decoded(encrypted_random);
  delete[] encrypted_random;
  Check(cipher.size() == 112, "the encrypted client random is 112 bytes");
  cipher.insert(cipher.begin(), 0x04);
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> private_key(BN_bin2bn(d, 32, nullptr), BN_clear_free);
  Bytes client_random(16);
  Check(cipher.size() == 113 && private_key != nullptr &&
            _SM2_decrypt_v2(cryptoext::NID_ChinaSM2256, cipher.data(), 113, private_key.get(),
                            client_random.data()) == 1,
        "_SM2_decrypt_v2 of the client random");

  // Key: the first halves of the server and client randoms; IV: the second halves.
  unsigned char key[16], iv[16];
  memcpy(key, server_random.data(), 8);
  memcpy(key + 8, client_random.data(), 8);
  memcpy(iv, server_random.data() + 8, 8);
  memcpy(iv + 8, client_random.data() + 8, 8);
  Bytes value = Base64Decoded(encrypted_value);
  delete[] encrypted_value;
  Owned<unsigned char> plain;
  Check(!value.empty() && SM4_Decrypt_CBC(value.data(), static_cast<int>(value.size()), iv, 16,
                                          key, 16, &plain.p, &plain.size) == VESK_OK,
        "SM4_Decrypt_CBC of the value");
  Check(plain.p != nullptr &&
            std::string(reinterpret_cast<char*>(plain.p), static_cast<size_t>(plain.size)) ==
                password,
        "the value is the typed password");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr,
            "usage: consumer <signer cert> <signer key> <recipient cert> "
            "<recipient container> <PIN> <scratch folder>\n");
    return 2;
  }
  PrintLibraryOf("cryptoext", reinterpret_cast<const void*>(&cryptoext::_SM2_generate_keypair));
  PrintLibraryOf("dururive", reinterpret_cast<const void*>(&DURuriveInitialize));
  PrintLibraryOf("sipcore", reinterpret_cast<const void*>(&InitializeSIPHandle));

  const std::string log = OpenLog(argv[6]);
  // The first handle starts the toolkit and the last one shuts it down again.
  InputCoreRelease();

  Check(DURuriveInitialize() == VESK_OK, "DURuriveInitialize");
  const Bytes signer_cert = ReadFile(argv[1]), signer_key = ReadFile(argv[2]);
  const Bytes recipient_cert = ReadFile(argv[3]);
  Check(!signer_cert.empty() && signer_key.size() == 32 && !recipient_cert.empty(),
        "fixtures read");
  SignThroughAKeyContainer(signer_cert, signer_key, argv[5], argv[6]);
  EnvelopeRoundTrip(recipient_cert, argv[4], argv[5]);
  Check(DURuriveUninitialize() == VESK_OK, "DURuriveUninitialize");

  // Both libraries wrote through the one facade.
  vesk_zlog_fini();
  const Bytes written = ReadFile(log.c_str());
  const std::string lines(written.begin(), written.end());
  Check(lines.find("DURuriveInitialize success!\n") != std::string::npos,
        "the toolkit's trace line is in the log");
  Check(lines.find("InitializeSIPHandle - ") != std::string::npos,
        "the input core's trace line is in the log");

  printf("consumer: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
