// The SM2 key method: the library's EVP_PKEY sign, verify, encrypt, decrypt, control and key
// generation calls on SM2 keys run the system's SM2 (sm2.h), and SM3 digest signing and
// verification with such a key hash the signer's Z value first, so certificates, revocation
// lists and requests signed with the algorithm 1.2.156.10197.1.501 (SM2 with SM3) carry
// SM3(Z || tbs) with the identity "1234567812345678" or the one set with EVP_PKEY_CTX_set1_id.
// Also here: the engine hooks, the key conversion item signing needs, the PKCS#7 signer-info
// set-up for SM2 keys and the scope that signs without Z.
//
// The method is registered for the library's SM2 key type (EVP_PKEY_SM2), which covers keys
// that the library made or loaded (PEM, certificates, EVP_PKEY_Q_keygen) and EC keys on curve
// 920. EC keys on curve 921 are plain EC keys to the library and never reach the method.
// Registering takes over every SM2 key of the process, OpenSSL's own SM2 comparisons included:
// only the toolkit's start-up registers it, never the algorithm registration.
#ifndef VESK_CRYPTOEXT_SM2_PKEY_METHOD_H
#define VESK_CRYPTOEXT_SM2_PKEY_METHOD_H

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>

namespace cryptoext {

using u8 = unsigned char;

// RegisterSm2KeyMethod registers the method once per process (later calls return the first
// result; safe from any thread). false when it could not be registered, or when another SM2
// method was registered before it.
bool RegisterSm2KeyMethod();

// Sm2NoZScope switches the Z hook off for the current thread while it lives (scopes nest).
// PKCS#7 signed attributes are verified over SM3(attributes) without Z, by the library and by
// other implementations, so a program that signs PKCS#7 with the library's own PKCS#7 calls runs
// them inside such a scope. The toolkit's SM2 signers hash the data themselves and never reach
// the hook.
class Sm2NoZScope {
 public:
  Sm2NoZScope();
  ~Sm2NoZScope();
  Sm2NoZScope(const Sm2NoZScope &) = delete;
  Sm2NoZScope &operator=(const Sm2NoZScope &) = delete;
};

// NewItemSigningKey gives a key that the library's item signing (X509_sign, X509_CRL_sign,
// X509_REQ_sign, NETSCAPE_SPKI_sign) takes: for an SM2 key held by the library's provider
// (the library refuses those there), a new EC_KEY-backed copy of it; for every other key the
// key itself with one more reference. The caller frees the result with EVP_PKEY_free. nullptr
// for a NULL key or when the copy cannot be made.
EVP_PKEY *NewItemSigningKey(EVP_PKEY *pkey);

// SetPkcs7SignerInfo fills a PKCS#7 signer info for signing with an EC or SM2 key, which the
// library's PKCS7_SIGNER_INFO_set refuses: version 1, the certificate's issuer and serial
// number, the key (one more reference), the digest algorithm (parameters NULL) and the
// signature algorithm without parameters: sm2-sm3-pkcs7 (1.2.156.10197.1.301.1) for SM3, else
// the row of the signature table for (digest, id-ecPublicKey), e.g. ecdsa-with-SHA256. Returns
// 1; -1 when no signature algorithm is known for the digest; 0 for NULL arguments or when a
// field cannot be set.
int SetPkcs7SignerInfo(PKCS7_SIGNER_INFO *si, X509 *x509, EVP_PKEY *pkey, const EVP_MD *dgst);

// Engine hooks, kept as ex_data of the engine. A key whose EC key was made with an engine
// (EC_KEY_new_method) is routed by that engine's identifier: signing stays SM2 only for
// engines whose identifier begins "openssl ecdsa" or "cavium" (others sign with their ECDSA),
// verification also for "pkcs11"; decryption goes to the engine's pkey_decrypt callback when
// it has one. Keys held by the library's provider carry no engine.
using ENGINE_PKEY_DECRYPT_PTR = int (*)(EVP_PKEY_CTX *ctx, u8 *out, size_t *outlen,
                                        const u8 *in, size_t inlen);
// The list-object-index and import-key callbacks are stored and handed back, never called.
using ENGINE_GENERIC_FN_PTR = void (*)();

// Setters return 1 (0 only for a NULL engine or when memory runs out); getters give the
// stored callback, or nullptr for an engine that has none.
int ENGINE_set_pkey_decrypt_function(ENGINE *e, ENGINE_PKEY_DECRYPT_PTR f);
int ENGINE_set_list_object_index_function(ENGINE *e, ENGINE_GENERIC_FN_PTR f);
int ENGINE_set_import_key_function(ENGINE *e, ENGINE_GENERIC_FN_PTR f);
ENGINE_PKEY_DECRYPT_PTR ENGINE_get_pkey_decrypt_function(const ENGINE *e);
ENGINE_GENERIC_FN_PTR ENGINE_get_list_object_index_function(const ENGINE *e);
ENGINE_GENERIC_FN_PTR ENGINE_get_import_key_function(const ENGINE *e);

// The RSA and SM2 engine data indexes: two ints, -1, that the system never changes.
int *ENGINE_get_rsa_index();
int *ENGINE_get_sm2_index();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_PKEY_METHOD_H
