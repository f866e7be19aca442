// The SM2 key method, its Z hook, the engine hooks and the SM2 helpers of item and PKCS#7
// signing. See sm2_pkey_method.h.
#include "sm2_pkey_method.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "error_mark.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_asn1.h"
#include "sm2_params.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

using Sm2CipherPtr = OsslPtr<SM2Cipher, SM2Cipher_free>;

constexpr int kNidIdEcPublicKey = 408;
constexpr size_t kFieldLength = 32;
constexpr size_t kMaxPublicKeyOctets = 1 + 2 * 66;  // uncompressed point of any library curve

thread_local int t_no_z_depth = 0;

// ---- engine hooks --------------------------------------------------------------------------

struct EngineHooks {
  ENGINE_PKEY_DECRYPT_PTR pkey_decrypt = nullptr;
  ENGINE_GENERIC_FN_PTR list_object_index = nullptr;
  ENGINE_GENERIC_FN_PTR import_key = nullptr;
};

void FreeEngineHooks(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
  delete static_cast<EngineHooks *>(ptr);
}

// The engine ex_data index of the hooks, made once; -1 when it cannot be had.
[[nodiscard]] int EngineHooksIndex() {
  static int index = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    index = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeEngineHooks);
  });
  return index;
}

const EngineHooks *FindEngineHooks(const ENGINE *e) {
  const int index = EngineHooksIndex();
  if (e == nullptr || index < 0) return nullptr;
  return static_cast<const EngineHooks *>(ENGINE_get_ex_data(e, index));
}

// The hooks of e, made on first use.
EngineHooks *EngineHooksFor(ENGINE *e) {
  const int index = EngineHooksIndex();
  if (e == nullptr || index < 0) return nullptr;
  auto *hooks = static_cast<EngineHooks *>(ENGINE_get_ex_data(e, index));
  if (hooks != nullptr) return hooks;
  std::unique_ptr<EngineHooks> made(new (std::nothrow) EngineHooks);
  if (!made || ENGINE_set_ex_data(e, index, made.get()) != 1) return nullptr;
  return made.release();
}

// Sets one hook of e: 1, or 0 when the hooks cannot be had.
template <class Fn>
[[nodiscard]] int SetEngineHook(ENGINE *e, Fn EngineHooks::*hook, Fn f) {
  EngineHooks *hooks = EngineHooksFor(e);
  if (hooks == nullptr) return 0;
  hooks->*hook = f;
  return 1;
}

// One hook of e, or nullptr when none is set.
template <class Fn>
Fn EngineHook(const ENGINE *e, Fn EngineHooks::*hook) {
  const EngineHooks *hooks = FindEngineHooks(e);
  return hooks != nullptr ? hooks->*hook : nullptr;
}

[[nodiscard]] bool EngineIdStartsWith(const ENGINE *e, const char *prefix) {
  const char *id = ENGINE_get_id(e);
  return id != nullptr && std::strncmp(id, prefix, std::strlen(prefix)) == 0;
}

// ---- key material --------------------------------------------------------------------------

// What the callbacks need of a key: its curve in the system's numbers, its public point as
// 32-byte fields, its private key and, for EC_KEY-backed keys, the EC key (and so its engine).
// SM2 keys held by the library's provider are read through their parameters.
struct KeyView {
  int curve = 0;
  const EC_KEY *ec = nullptr;
  bool has_pub = false;
  u8 x[kFieldLength] = {};
  u8 y[kFieldLength] = {};
  const BIGNUM *d = nullptr;
  SecretBnPtr owned_d;

  const ENGINE *engine() const { return ec != nullptr ? EC_KEY_get0_engine(ec) : nullptr; }
};

[[nodiscard]] bool IsSmCurve(int curve) {
  return curve == NID_ChinaSM2256 || curve == NID_ChinaSM2TEST256;
}

[[nodiscard]] bool PointToFields(const EC_GROUP *group, const EC_POINT *point, KeyView *view) {
  BnPtr x(BN_new()), y(BN_new());
  if (!x || !y || EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), nullptr) != 1) {
    return false;
  }
  return BN_num_bytes(x.get()) <= static_cast<int>(kFieldLength) &&
         BN_num_bytes(y.get()) <= static_cast<int>(kFieldLength) &&
         BN_bn2binpad(x.get(), view->x, kFieldLength) == static_cast<int>(kFieldLength) &&
         BN_bn2binpad(y.get(), view->y, kFieldLength) == static_cast<int>(kFieldLength);
}

[[nodiscard]] bool LoadEcKey(const EC_KEY *ec, KeyView *view) {
  view->ec = ec;
  const EC_GROUP *group = EC_KEY_get0_group(ec);
  if (group == nullptr) return false;
  view->curve = FromLibraryNid(EC_GROUP_get_curve_name(group));
  view->d = EC_KEY_get0_private_key(ec);
  const EC_POINT *pub = EC_KEY_get0_public_key(ec);
  if (pub != nullptr) {
    if (!PointToFields(group, pub, view)) return false;
    view->has_pub = true;
  }
  return true;
}

// An SM2 key of the library's provider: curve 920, the point and, when asked for, d through
// its parameters (either may be missing; the entries of a missing one are taken off the error
// queue).
[[nodiscard]] bool LoadProvidedSm2Key(const EVP_PKEY *pkey, bool want_private, KeyView *view) {
  view->curve = NID_ChinaSM2256;
  ERR_set_mark();
  u8 oct[kMaxPublicKeyOctets];
  size_t oct_len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct,
                                      &oct_len) == 1) {
    EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
    EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    if (!point || EC_POINT_oct2point(group.get(), point.get(), oct, oct_len, nullptr) != 1 ||
        !PointToFields(group.get(), point.get(), view)) {
      ERR_pop_to_mark();
      return false;
    }
    view->has_pub = true;
  }
  BIGNUM *d = nullptr;
  if (want_private && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
    view->owned_d.reset(d);
    BN_set_flags(d, BN_FLG_CONSTTIME);
    view->d = d;
  }
  ERR_pop_to_mark();
  return true;
}

[[nodiscard]] bool LoadKey(const EVP_PKEY *pkey, bool want_private, KeyView *view) {
  if (pkey == nullptr) return false;
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC) {
    const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(pkey);
    return ec != nullptr && LoadEcKey(ec, view);
  }
  if (EVP_PKEY_is_a(pkey, "SM2")) return LoadProvidedSm2Key(pkey, want_private, view);
  return false;
}

// Loads the key of ctx, raising an error when it cannot be read or lacks a needed half.
[[nodiscard]] bool LoadCtxKey(EVP_PKEY_CTX *ctx, bool need_public, bool need_private,
                              KeyView *view) {
  if (!LoadKey(EVP_PKEY_CTX_get0_pkey(ctx), need_private, view)) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return false;
  }
  if (need_public && !view->has_pub) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_KEY);
    return false;
  }
  if (need_private && view->d == nullptr) {
    ERR_raise(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
    return false;
  }
  return true;
}

// Signing is SM2 for SM2-curve keys without an engine or with a software ECDSA engine;
// verification also keeps SM2 under a "pkcs11" engine (it signs in hardware, verifies here).
[[nodiscard]] bool TakesSm2Path(const KeyView &key, bool verifying) {
  if (!IsSmCurve(key.curve)) return false;
  const ENGINE *e = key.engine();
  return e == nullptr || EngineIdStartsWith(e, "openssl ecdsa") ||
         EngineIdStartsWith(e, "cavium") || (verifying && EngineIdStartsWith(e, "pkcs11"));
}

BnPtr BnOfField(const u8 field[kFieldLength]) {
  return BnPtr(BN_bin2bn(field, kFieldLength, nullptr));
}

// A number of 1 to 32 bytes as a left-padded field.
[[nodiscard]] bool SignatureNumberToField(const BIGNUM *bn, u8 out[kFieldLength]) {
  const int bytes = BN_num_bytes(bn);
  return !BN_is_negative(bn) && bytes >= 1 && bytes <= static_cast<int>(kFieldLength) &&
         BN_bn2binpad(bn, out, kFieldLength) == static_cast<int>(kFieldLength);
}

// The length of a DER element with content_len content octets.
size_t DerElementLength(size_t content_len) {
  size_t header = 2;  // tag and a short length
  if (content_len > 127) {
    for (size_t n = content_len; n > 0; n >>= 8) ++header;  // the long length's octets
  }
  return header + content_len;
}

// The longest SM2Cipher of an inlen-byte message: coordinates of 33 content octets.
size_t Sm2CipherBound(size_t inlen) {
  return DerElementLength(2 * DerElementLength(kFieldLength + 1) +
                          DerElementLength(kFieldLength) + DerElementLength(inlen));
}

// ---- context data --------------------------------------------------------------------------

// The library's EC callbacks that the method keeps, captured at registration.
struct BaseMethod {
  int (*init)(EVP_PKEY_CTX *) = nullptr;
  int (*copy)(EVP_PKEY_CTX *, const EVP_PKEY_CTX *) = nullptr;
  void (*cleanup)(EVP_PKEY_CTX *) = nullptr;
  int (*paramgen_init)(EVP_PKEY_CTX *) = nullptr;
  int (*paramgen)(EVP_PKEY_CTX *, EVP_PKEY *) = nullptr;
  int (*derive_init)(EVP_PKEY_CTX *) = nullptr;
  int (*derive)(EVP_PKEY_CTX *, u8 *, size_t *) = nullptr;
  int (*ctrl)(EVP_PKEY_CTX *, int, int, void *) = nullptr;
  int (*ctrl_str)(EVP_PKEY_CTX *, const char *, const char *) = nullptr;
};
BaseMethod g_base;

// Each context's data: the library's EC data, which its callbacks read through the context,
// and the identity for Z. The library's callbacks run with their own data put back in place.
struct Sm2CtxData {
  void *ec_data = nullptr;
  bool id_set = false;
  std::vector<u8> id;
};

Sm2CtxData *DataOf(const EVP_PKEY_CTX *ctx) {
  return static_cast<Sm2CtxData *>(EVP_PKEY_CTX_get_data(ctx));
}

// Puts the library's EC data in place for one of its callbacks and ours back afterwards.
class LibraryDataInPlace {
 public:
  explicit LibraryDataInPlace(EVP_PKEY_CTX *ctx) : ctx_(ctx), ours_(DataOf(ctx)) {
    if (ours_ != nullptr) EVP_PKEY_CTX_set_data(ctx_, ours_->ec_data);
  }
  ~LibraryDataInPlace() {
    if (ours_ != nullptr) {
      ours_->ec_data = EVP_PKEY_CTX_get_data(ctx_);
      EVP_PKEY_CTX_set_data(ctx_, ours_);
    }
  }
  bool ok() const { return ours_ != nullptr; }
  LibraryDataInPlace(const LibraryDataInPlace &) = delete;
  LibraryDataInPlace &operator=(const LibraryDataInPlace &) = delete;

 private:
  EVP_PKEY_CTX *ctx_;
  Sm2CtxData *ours_;
};

[[nodiscard]] int Sm2Init(EVP_PKEY_CTX *ctx) {
  std::unique_ptr<Sm2CtxData> ours(new (std::nothrow) Sm2CtxData);
  if (!ours) return 0;
  EVP_PKEY_CTX_set_data(ctx, nullptr);
  if (g_base.init != nullptr && g_base.init(ctx) <= 0) return 0;
  ours->ec_data = EVP_PKEY_CTX_get_data(ctx);
  EVP_PKEY_CTX_set_data(ctx, ours.release());
  return 1;
}

[[nodiscard]] int Sm2Copy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) try {
  Sm2CtxData *src_ours = DataOf(src);
  if (src_ours == nullptr) return 0;
  std::unique_ptr<Sm2CtxData> ours(new Sm2CtxData);
  ours->id_set = src_ours->id_set;
  ours->id = src_ours->id;
  if (g_base.copy != nullptr) {
    // The library's copy reads the source's data directly.
    auto *src_ctx = const_cast<EVP_PKEY_CTX *>(src);
    EVP_PKEY_CTX_set_data(src_ctx, src_ours->ec_data);
    const int copied = g_base.copy(dst, src);
    EVP_PKEY_CTX_set_data(src_ctx, src_ours);
    if (copied <= 0) return copied;
  }
  ours->ec_data = EVP_PKEY_CTX_get_data(dst);
  EVP_PKEY_CTX_set_data(dst, ours.release());
  return 1;
} catch (const std::bad_alloc &) {
  return 0;
}

void Sm2Cleanup(EVP_PKEY_CTX *ctx) {
  std::unique_ptr<Sm2CtxData> ours(DataOf(ctx));
  if (!ours) return;
  EVP_PKEY_CTX_set_data(ctx, ours->ec_data);
  if (g_base.cleanup != nullptr) g_base.cleanup(ctx);
  EVP_PKEY_CTX_set_data(ctx, nullptr);
}

[[nodiscard]] int Sm2Paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  LibraryDataInPlace in_place(ctx);
  return in_place.ok() ? g_base.paramgen(ctx, pkey) : 0;
}

[[nodiscard]] int Sm2Derive(EVP_PKEY_CTX *ctx, u8 *key, size_t *keylen) {
  LibraryDataInPlace in_place(ctx);
  return in_place.ok() ? g_base.derive(ctx, key, keylen) : 0;
}

[[nodiscard]] int LibraryCtrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  LibraryDataInPlace in_place(ctx);
  return in_place.ok() ? g_base.ctrl(ctx, type, p1, p2) : 0;
}

// The digest set on the context, nullptr when none.
const EVP_MD *ContextDigest(EVP_PKEY_CTX *ctx) {
  const EVP_MD *md = nullptr;
  if (LibraryCtrl(ctx, EVP_PKEY_CTRL_GET_MD, 0, &md) <= 0) return nullptr;
  return md;
}

[[nodiscard]] int DigestTypeOrSha1(EVP_PKEY_CTX *ctx) {
  const EVP_MD *md = ContextDigest(ctx);
  return md != nullptr ? EVP_MD_get_type(md) : NID_sha1;
}

// ---- callbacks -----------------------------------------------------------------------------

[[nodiscard]] int pkey_ec_sign(EVP_PKEY_CTX *ctx, u8 *sig, size_t *siglen, const u8 *tbs,
                               size_t tbslen) {
  if (siglen == nullptr) return -1;
  const int max_size = EVP_PKEY_get_size(EVP_PKEY_CTX_get0_pkey(ctx));
  if (max_size <= 0) return -1;
  if (sig == nullptr) {  // the size query, which the library makes without tbs
    *siglen = static_cast<size_t>(max_size);
    return 1;
  }
  if (tbs == nullptr && tbslen != 0) return -1;
  if (*siglen < static_cast<size_t>(max_size)) {
    ERR_raise(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  KeyView key;
  if (!LoadCtxKey(ctx, false, true, &key)) return -1;
  if (TakesSm2Path(key, false)) {
    if (tbslen > INT_MAX) return -1;
    BnPtr e(BN_bin2bn(tbs, static_cast<int>(tbslen), nullptr));
    if (!e) return -1;
    // The key's own curve: its signatures must verify under its own public point.
    EcdsaSigPtr signature(_SM2_sign(e.get(), key.d, key.curve));
    if (!signature) return -1;
    u8 *p = sig;
    const int len = i2d_ECDSA_SIG(signature.get(), &p);
    if (len <= 0) return -1;
    *siglen = static_cast<size_t>(len);
    return 1;
  }
  if (key.ec == nullptr || tbslen > INT_MAX) return -1;
  unsigned int len = 0;
  const int ret = ECDSA_sign(DigestTypeOrSha1(ctx), tbs, static_cast<int>(tbslen), sig, &len,
                             const_cast<EC_KEY *>(key.ec));
  if (ret < 1) return ret;
  *siglen = len;
  return 1;
}

[[nodiscard]] int pkey_ec_verify(EVP_PKEY_CTX *ctx, const u8 *sig, size_t siglen, const u8 *tbs,
                                 size_t tbslen) {
  if (sig == nullptr || (tbs == nullptr && tbslen != 0)) return -1;
  KeyView key;
  if (!LoadCtxKey(ctx, true, false, &key)) return -1;
  if (!TakesSm2Path(key, true)) {
    if (key.ec == nullptr || siglen > INT_MAX || tbslen > INT_MAX) return -1;
    return ECDSA_verify(DigestTypeOrSha1(ctx), tbs, static_cast<int>(tbslen), sig,
                        static_cast<int>(siglen), const_cast<EC_KEY *>(key.ec));
  }
  // The hash is an SM3 digest: any other length is not one, and reading 32 bytes of a shorter
  // input would run past it.
  if (tbslen != kFieldLength) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_DIGEST);
    return -1;
  }
  if (siglen > LONG_MAX) return -1;
  const u8 *p = sig;
  EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(siglen)));
  if (!signature || p != sig + siglen) return -1;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  u8 r_field[kFieldLength], s_field[kFieldLength];
  if (!SignatureNumberToField(r, r_field) || !SignatureNumberToField(s, s_field)) return -1;
  // A well-formed signature that does not verify is 0, as the library's own verifiers answer;
  // -1 stays for what cannot be checked at all (the failures above).
  return _SM2_verify_ex(r_field, s_field, key.x, key.y, tbs) == 1 ? 1 : 0;
}

[[nodiscard]] int pkey_sm2_encrypt(EVP_PKEY_CTX *ctx, u8 *out, size_t *outlen, const u8 *in,
                                   size_t inlen) {
  if (outlen == nullptr) return -1;
  if (inlen > kSm2MaxMessageLength) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_LENGTH);
    return -1;
  }
  if (out == nullptr) {
    *outlen = Sm2CipherBound(inlen);
    return 1;
  }
  if (in == nullptr) return -1;
  KeyView key;
  if (!LoadCtxKey(ctx, true, false, &key)) return -1;
  BnPtr x = BnOfField(key.x), y = BnOfField(key.y);
  Sm2CipherPtr cipher(SM2Cipher_new());
  std::vector<u8> raw;
  try {
    raw.resize(kSm2CipherOverhead + inlen);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  if (!x || !y || !cipher ||
      _SM2_encrypt(key.curve, in, static_cast<unsigned>(inlen), x.get(), y.get(),
                   raw.data()) != 1) {
    return -1;
  }
  // 04 || x1 || y1 || C2 || C3 into the SM2Cipher fields.
  const u8 *c1 = raw.data() + 1;
  const u8 *c2 = raw.data() + 65;
  const u8 *c3 = c2 + inlen;
  if (BN_bin2bn(c1, kFieldLength, cipher->XCoordinate) == nullptr ||
      BN_bin2bn(c1 + kFieldLength, kFieldLength, cipher->YCoordinate) == nullptr ||
      ASN1_OCTET_STRING_set(cipher->HASH, c3, kFieldLength) != 1 ||
      ASN1_OCTET_STRING_set(cipher->cipherText, c2, static_cast<int>(inlen)) != 1) {
    return -1;
  }
  const int len = i2d_SM2Cipher(cipher.get(), nullptr);
  if (len <= 0) return -1;
  if (*outlen < static_cast<size_t>(len)) {
    ERR_raise(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  u8 *p = out;
  if (i2d_SM2Cipher(cipher.get(), &p) != len) return -1;
  *outlen = static_cast<size_t>(len);
  return 1;
}

[[nodiscard]] int pkey_sm2_decrypt(EVP_PKEY_CTX *ctx, u8 *out, size_t *outlen, const u8 *in,
                                   size_t inlen) {
  if (outlen == nullptr || in == nullptr) return -1;
  KeyView key;  // d is checked only once the cipher text and the buffer have passed
  if (!LoadKey(EVP_PKEY_CTX_get0_pkey(ctx), true, &key)) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return -1;
  }
  if (const EngineHooks *hooks = FindEngineHooks(key.engine())) {
    if (hooks->pkey_decrypt != nullptr) return hooks->pkey_decrypt(ctx, out, outlen, in, inlen);
  }
  if (inlen > LONG_MAX) return -1;
  const u8 *p = in;
  Sm2CipherPtr cipher(d2i_SM2Cipher(nullptr, &p, static_cast<long>(inlen)));
  if (!cipher) return -1;
  const BIGNUM *x = cipher->XCoordinate, *y = cipher->YCoordinate;
  const int c2_len = cipher->cipherText->length;
  if (cipher->HASH->length != static_cast<int>(kFieldLength) || BN_is_negative(x) ||
      BN_is_negative(y) || BN_num_bytes(x) > static_cast<int>(kFieldLength) ||
      BN_num_bytes(y) > static_cast<int>(kFieldLength) || c2_len < 1 ||
      static_cast<unsigned>(c2_len) > kSm2MaxMessageLength) {
    ERR_raise(ERR_LIB_EC, EC_R_DECODE_ERROR);
    return -1;
  }
  if (out == nullptr) {
    *outlen = static_cast<size_t>(c2_len);
    return 1;
  }
  if (*outlen < static_cast<size_t>(c2_len)) {
    ERR_raise(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (key.d == nullptr) {
    ERR_raise(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
    return -1;
  }
  // 04 || X || Y || C2 || C3: 97 + C2 bytes, whatever length the coordinates were encoded in.
  std::vector<u8> raw;
  try {
    raw.resize(kSm2CipherOverhead + static_cast<size_t>(c2_len));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  raw[0] = 0x04;
  if (BN_bn2binpad(x, raw.data() + 1, kFieldLength) != static_cast<int>(kFieldLength) ||
      BN_bn2binpad(y, raw.data() + 33, kFieldLength) != static_cast<int>(kFieldLength)) {
    return -1;
  }
  std::memcpy(raw.data() + 65, cipher->cipherText->data, static_cast<size_t>(c2_len));
  std::memcpy(raw.data() + 65 + c2_len, cipher->HASH->data, kFieldLength);
  if (_SM2_decrypt(key.curve, raw.data(), static_cast<unsigned>(raw.size()), key.d, out) != 1) {
    return -1;
  }
  *outlen = static_cast<size_t>(c2_len);
  return 1;
}

[[nodiscard]] bool IsAcceptedDigest(const EVP_MD *md) {
  if (md == nullptr) return false;
  const int type = EVP_MD_get_type(md);
  return type == NID_sha1 || type == NID_ecdsa_with_SHA1 || type == NID_sha224 ||
         type == NID_sha256 || type == NID_sha384 || type == NID_sha512 ||
         type == ToLibraryNid(NID_sm3);
}

[[nodiscard]] int pkey_ec_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      if (!IsAcceptedDigest(static_cast<const EVP_MD *>(p2))) {
        ERR_raise(ERR_LIB_EC, EC_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      return LibraryCtrl(ctx, type, p1, p2);
    case EVP_PKEY_CTRL_SET1_ID: {
      // The identity of the Z value (ENTL, its length in bits, must fit 16 bits).
      Sm2CtxData *ours = DataOf(ctx);
      if (ours == nullptr || p1 < 0 || static_cast<unsigned>(p1) >= kSm2MaxUserIdLength ||
          (p1 > 0 && p2 == nullptr)) {
        ERR_raise(ERR_LIB_EC, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
      }
      try {
        const u8 *id = static_cast<const u8 *>(p2);
        ours->id.assign(id, id + p1);
      } catch (const std::bad_alloc &) {
        return 0;
      }
      ours->id_set = true;
      return 1;
    }
    default:
      return LibraryCtrl(ctx, type, p1, p2);
  }
}

// A new SM2 key pair on curve 920 as an EC_KEY-backed key (the library's SM2 type).
[[nodiscard]] int Sm2Keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey) {
  SecretBnPtr d(BN_secure_new());
  BnPtr x(BN_new()), y(BN_new());
  EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
  EcKeyPtr ec(EC_KEY_new());
  if (!d || !x || !y || !group || !ec ||
      _SM2_generate_key(d.get(), x.get(), y.get(), NID_ChinaSM2256) != 1) {
    return 0;
  }
  EcPointPtr pub(EC_POINT_new(group.get()));
  if (!pub ||
      EC_POINT_set_affine_coordinates(group.get(), pub.get(), x.get(), y.get(), nullptr) != 1 ||
      EC_KEY_set_group(ec.get(), group.get()) != 1 ||
      EC_KEY_set_private_key(ec.get(), d.get()) != 1 ||
      EC_KEY_set_public_key(ec.get(), pub.get()) != 1 ||
      EVP_PKEY_assign_EC_KEY(pkey, ec.get()) != 1) {
    return 0;
  }
  static_cast<void>(ec.release());  // owned by pkey
  return 1;
}

// Z = SM3(ENTL || ID || a || b || Gx || Gy || xA || yA) of curve 920 for the key.
[[nodiscard]] bool ZValue(const KeyView &key, const Sm2CtxData *ours, u8 z[kFieldLength]) {
  if (ours == nullptr || !ours->id_set) return _SM2_CalculateDefaultZValue(key.x, key.y, z) == 1;
  const detail::SmCurveParams *params = detail::FindSmCurveParams(NID_ChinaSM2256);
  if (params == nullptr) return false;
  BnPtr a = BnFromHex(params->a), b = BnFromHex(params->b), gx = BnFromHex(params->gx),
        gy = BnFromHex(params->gy), xa = BnOfField(key.x), ya = BnOfField(key.y);
  if (!a || !b || !gx || !gy || !xa || !ya) return false;
  static const u8 kNoId[1] = {0};
  return _SM2_CalculateZValue(ours->id.empty() ? kNoId : ours->id.data(),
                              static_cast<unsigned>(ours->id.size()), a.get(), b.get(), gx.get(),
                              gy.get(), xa.get(), ya.get(), z) == 1;
}

// Feeds the signer's Z into an SM3 digest before the data, for keys on curve 920.
[[nodiscard]] int Sm2DigestCustom(EVP_PKEY_CTX *ctx, EVP_MD_CTX *mctx) {
  if (t_no_z_depth > 0) return 1;
  const EVP_MD *md = EVP_MD_CTX_get0_md(mctx);
  if (md == nullptr || EVP_MD_get_type(md) != ToLibraryNid(NID_sm3)) return 1;
  KeyView key;
  if (!LoadKey(EVP_PKEY_CTX_get0_pkey(ctx), false, &key)) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return 0;
  }
  if (key.curve != NID_ChinaSM2256) return 1;
  if (!key.has_pub) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_KEY);
    return 0;
  }
  u8 z[kFieldLength];
  if (!ZValue(key, DataOf(ctx), z)) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return 0;
  }
  return EVP_DigestUpdate(mctx, z, sizeof z);
}

[[nodiscard]] bool RegisterOnce() {
  // Someone else's SM2 method would be found before ours.
  if (EVP_PKEY_meth_find(EVP_PKEY_SM2) != nullptr) return false;
  const EVP_PKEY_METHOD *ec = EVP_PKEY_meth_find(EVP_PKEY_EC);
  if (ec == nullptr) return false;
  EVP_PKEY_meth_get_init(ec, &g_base.init);
  EVP_PKEY_meth_get_copy(ec, &g_base.copy);
  EVP_PKEY_meth_get_cleanup(ec, &g_base.cleanup);
  EVP_PKEY_meth_get_paramgen(ec, &g_base.paramgen_init, &g_base.paramgen);
  EVP_PKEY_meth_get_derive(ec, &g_base.derive_init, &g_base.derive);
  EVP_PKEY_meth_get_ctrl(ec, &g_base.ctrl, &g_base.ctrl_str);
  if (g_base.ctrl == nullptr) return false;

  EVP_PKEY_METHOD *m = EVP_PKEY_meth_new(EVP_PKEY_SM2, 0);
  if (m == nullptr) return false;
  EVP_PKEY_meth_copy(m, ec);
  EVP_PKEY_meth_set_init(m, Sm2Init);
  EVP_PKEY_meth_set_copy(m, Sm2Copy);
  EVP_PKEY_meth_set_cleanup(m, Sm2Cleanup);
  EVP_PKEY_meth_set_paramgen(m, g_base.paramgen_init,
                             g_base.paramgen != nullptr ? Sm2Paramgen : nullptr);
  EVP_PKEY_meth_set_derive(m, g_base.derive_init, g_base.derive != nullptr ? Sm2Derive : nullptr);
  EVP_PKEY_meth_set_keygen(m, nullptr, Sm2Keygen);
  EVP_PKEY_meth_set_sign(m, nullptr, pkey_ec_sign);
  EVP_PKEY_meth_set_verify(m, nullptr, pkey_ec_verify);
  EVP_PKEY_meth_set_encrypt(m, nullptr, pkey_sm2_encrypt);
  EVP_PKEY_meth_set_decrypt(m, nullptr, pkey_sm2_decrypt);
  EVP_PKEY_meth_set_ctrl(m, pkey_ec_ctrl, g_base.ctrl_str);
  EVP_PKEY_meth_set_digest_custom(m, Sm2DigestCustom);
  if (EVP_PKEY_meth_add0(m) != 1) {
    EVP_PKEY_meth_free(m);
    return false;
  }
  return true;  // the library keeps the method for the life of the process
}

}  // namespace

bool RegisterSm2KeyMethod() { return detail::RegisterOnceQuietly<RegisterOnce>(); }

Sm2NoZScope::Sm2NoZScope() { ++t_no_z_depth; }

Sm2NoZScope::~Sm2NoZScope() { --t_no_z_depth; }

EVP_PKEY *NewItemSigningKey(EVP_PKEY *pkey) {
  if (pkey == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC || !EVP_PKEY_is_a(pkey, "SM2")) {
    return EVP_PKEY_up_ref(pkey) == 1 ? pkey : nullptr;
  }
  KeyView key;
  if (!LoadProvidedSm2Key(pkey, true, &key) || !key.has_pub) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return nullptr;
  }
  EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
  EcKeyPtr ec(EC_KEY_new());
  EcPointPtr pub(group ? EC_POINT_new(group.get()) : nullptr);
  BnPtr x = BnOfField(key.x), y = BnOfField(key.y);
  PkeyPtr out(EVP_PKEY_new());
  if (!ec || !pub || !x || !y || !out || EC_KEY_set_group(ec.get(), group.get()) != 1 ||
      EC_POINT_set_affine_coordinates(group.get(), pub.get(), x.get(), y.get(), nullptr) != 1 ||
      EC_KEY_set_public_key(ec.get(), pub.get()) != 1 ||
      (key.d != nullptr && EC_KEY_set_private_key(ec.get(), key.d) != 1) ||
      EVP_PKEY_assign_EC_KEY(out.get(), ec.get()) != 1) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return nullptr;
  }
  static_cast<void>(ec.release());  // owned by out
  return out.release();
}

int SetPkcs7SignerInfo(PKCS7_SIGNER_INFO *si, X509 *x509, EVP_PKEY *pkey, const EVP_MD *dgst) {
  if (si == nullptr || x509 == nullptr || pkey == nullptr || dgst == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int digest_nid = FromLibraryNid(EVP_MD_get_type(dgst));
  int sig_nid = NID_sm2_sm3_pkcs7;
  if (digest_nid != NID_sm3 && !FindSigidByAlgs(&sig_nid, digest_nid, kNidIdEcPublicKey)) {
    return -1;
  }
  const ASN1_OBJECT *digest_obj = ObjNid2Obj(digest_nid);
  const ASN1_OBJECT *sig_obj = ObjNid2Obj(sig_nid);
  if (digest_obj == nullptr || sig_obj == nullptr) return -1;

  ASN1_INTEGER *serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x509));
  if (serial == nullptr || ASN1_INTEGER_set(si->version, 1) != 1 ||
      X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(x509)) != 1) {
    ASN1_INTEGER_free(serial);
    return 0;
  }
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = serial;
  Asn1ObjectPtr digest_alg(OBJ_dup(digest_obj)), sig_alg(OBJ_dup(sig_obj));
  if (!digest_alg || !sig_alg ||
      X509_ALGOR_set0(si->digest_alg, digest_alg.get(), V_ASN1_NULL, nullptr) != 1) {
    return 0;
  }
  static_cast<void>(digest_alg.release());  // owned by the algorithm identifier
  if (X509_ALGOR_set0(si->digest_enc_alg, sig_alg.get(), V_ASN1_UNDEF, nullptr) != 1) return 0;
  static_cast<void>(sig_alg.release());
  if (EVP_PKEY_up_ref(pkey) != 1) return 0;
  EVP_PKEY_free(si->pkey);
  si->pkey = pkey;
  return 1;
}

int ENGINE_set_pkey_decrypt_function(ENGINE *e, ENGINE_PKEY_DECRYPT_PTR f) {
  return SetEngineHook(e, &EngineHooks::pkey_decrypt, f);
}

int ENGINE_set_list_object_index_function(ENGINE *e, ENGINE_GENERIC_FN_PTR f) {
  return SetEngineHook(e, &EngineHooks::list_object_index, f);
}

int ENGINE_set_import_key_function(ENGINE *e, ENGINE_GENERIC_FN_PTR f) {
  return SetEngineHook(e, &EngineHooks::import_key, f);
}

ENGINE_PKEY_DECRYPT_PTR ENGINE_get_pkey_decrypt_function(const ENGINE *e) {
  return EngineHook(e, &EngineHooks::pkey_decrypt);
}

ENGINE_GENERIC_FN_PTR ENGINE_get_list_object_index_function(const ENGINE *e) {
  return EngineHook(e, &EngineHooks::list_object_index);
}

ENGINE_GENERIC_FN_PTR ENGINE_get_import_key_function(const ENGINE *e) {
  return EngineHook(e, &EngineHooks::import_key);
}

int *ENGINE_get_rsa_index() {
  static int index = -1;
  return &index;
}

int *ENGINE_get_sm2_index() {
  static int index = -1;
  return &index;
}

}  // namespace cryptoext
