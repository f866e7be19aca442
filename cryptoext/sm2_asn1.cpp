// SM2 ASN.1 item templates and the SM2 private key's DER and PEM forms. See sm2_asn1.h.
#include "sm2_asn1.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "ossl_ptr.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

// Wipes the private key of an SM2_PRIVATEKEY before the library frees the structure, on every
// path: an explicit free, and the library's clean-up after a decode that failed halfway.
[[nodiscard]] int WipePrivateKeyOnFree(int operation, ASN1_VALUE **pval, const ASN1_ITEM *,
                                       void *) {
  if (operation == ASN1_OP_FREE_PRE && pval != nullptr && *pval != nullptr) {
    auto *pk = reinterpret_cast<SM2_PRIVATEKEY *>(*pval);
    if (pk->privateKey != nullptr && pk->privateKey->data != nullptr) {
      OPENSSL_cleanse(pk->privateKey->data, static_cast<size_t>(pk->privateKey->length));
    }
  }
  return 1;
}

}  // namespace

ASN1_SEQUENCE_cb(SM2_PRIVATEKEY, WipePrivateKeyOnFree) = {
    ASN1_EMBED(SM2_PRIVATEKEY, version, INT32),
    ASN1_SIMPLE(SM2_PRIVATEKEY, privateKey, ASN1_INTEGER),
    ASN1_EXP_OPT(SM2_PRIVATEKEY, parameters, ASN1_ANY, 0),
    ASN1_EXP_OPT(SM2_PRIVATEKEY, publicKey, ASN1_BIT_STRING, 1),
} ASN1_SEQUENCE_END_cb(SM2_PRIVATEKEY, SM2_PRIVATEKEY)

IMPLEMENT_ASN1_FUNCTIONS(SM2_PRIVATEKEY)

ASN1_SEQUENCE(SM2Cipher) = {
    ASN1_SIMPLE(SM2Cipher, XCoordinate, CBIGNUM),
    ASN1_SIMPLE(SM2Cipher, YCoordinate, CBIGNUM),
    ASN1_SIMPLE(SM2Cipher, HASH, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2Cipher, cipherText, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2Cipher)

IMPLEMENT_ASN1_FUNCTIONS(SM2Cipher)

namespace {

using Sm2PrivateKeyPtr = OsslPtr<SM2_PRIVATEKEY, SM2_PRIVATEKEY_free>;
using Asn1TypePtr = OsslPtr<ASN1_TYPE, ASN1_TYPE_free>;

// The group that ECPKParameters describe: the system's curves 920 and 921 by their OIDs, any
// other named curve or explicit parameters through the library (which cannot build 921).
EC_GROUP *GroupFromParameters(const ASN1_TYPE *params) {
  if (params->type == V_ASN1_OBJECT) {
    const int nid = ObjObj2Nid(params->value.object);
    if (nid == NID_ChinaSM2256 || nid == NID_ChinaSM2TEST256) return NewSmGroup(nid);
  }
  u8 *der = nullptr;
  const int len = i2d_ASN1_TYPE(params, &der);
  OpenSslBytesPtr der_owner(der);
  if (len <= 0) return nullptr;
  const u8 *p = der;
  return d2i_ECPKParameters(nullptr, &p, len);
}

// The ECPKParameters of a group, as the library writes them for EC keys (a named curve gives
// its OID: 1.2.156.10197.1.301 for 920, 1.2.156.10197.1.888 for 921).
ASN1_TYPE *ParametersOfGroup(const EC_GROUP *group) {
  u8 *der = nullptr;
  const int len = i2d_ECPKParameters(group, &der);
  OpenSslBytesPtr der_owner(der);
  if (len <= 0) return nullptr;
  const u8 *p = der;
  return d2i_ASN1_TYPE(nullptr, &p, len);
}

// The key material of a decoded SM2_PRIVATEKEY, checked before any key is touched.
struct DecodedKey {
  EcGroupPtr group;  // empty when the structure carries no parameters
  SecretBnPtr d{BN_secure_new()};
  EcPointPtr pub;  // empty when the structure carries no public key
  point_conversion_form_t form = POINT_CONVERSION_UNCOMPRESSED;
};

// Reads the fields of pk against the group it names or, without parameters, fallback_group.
// Raises the error and returns false when a field is missing or wrong.
[[nodiscard]] bool ReadKeyFields(const SM2_PRIVATEKEY &pk, const EC_GROUP *fallback_group,
                                 DecodedKey *out) {
  if (pk.parameters != nullptr) {
    out->group.reset(GroupFromParameters(pk.parameters));
    if (!out->group) {
      ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
      return false;
    }
  }
  const EC_GROUP *group = out->group ? out->group.get() : fallback_group;
  if (group == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return false;
  }
  if (pk.privateKey == nullptr) {
    ERR_raise(ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
    return false;
  }
  if (!out->d) {
    ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
    return false;
  }
  if (ASN1_INTEGER_to_BN(pk.privateKey, out->d.get()) == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_BN_LIB);
    return false;
  }
  // The library's INTEGER reader takes negative values: the content octets of a negative d
  // are not a private key.
  if (BN_is_negative(out->d.get()) || BN_is_zero(out->d.get())) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
    return false;
  }
  BN_set_flags(out->d.get(), BN_FLG_CONSTTIME);
  if (pk.publicKey != nullptr) {
    const u8 *oct = pk.publicKey->data;
    const int len = pk.publicKey->length;
    out->pub.reset(EC_POINT_new(group));
    if (!out->pub) {
      ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
      return false;
    }
    if (len <= 0 || oct == nullptr ||
        EC_POINT_oct2point(group, out->pub.get(), oct, static_cast<size_t>(len), nullptr) != 1) {
      ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
      return false;
    }
    out->form = static_cast<point_conversion_form_t>(oct[0] & ~1);
  }
  return true;
}

// Puts decoded material into key. Only allocation can fail here.
[[nodiscard]] bool ApplyKeyFields(const DecodedKey &fields, EC_KEY *key) {
  if (fields.group && EC_KEY_set_group(key, fields.group.get()) != 1) return false;
  if (EC_KEY_set_private_key(key, fields.d.get()) != 1) return false;
  if (fields.pub) {
    if (EC_KEY_set_public_key(key, fields.pub.get()) != 1) return false;
    EC_KEY_set_conv_form(key, fields.form);
  } else if (EC_KEY_get0_public_key(key) != nullptr) {
    // A reused key keeps no public point of an earlier key (setting none clears it and
    // reports 0).
    EC_KEY_set_public_key(key, nullptr);
  }
  return true;
}

// i2d_SM2PrivateKey through the generic signature of the library's PEM writer.
[[nodiscard]] int I2dSm2PrivateKeyOfVoid(const void *key, u8 **out) {
  return i2d_SM2PrivateKey(static_cast<const EC_KEY *>(key), out);
}

constexpr char kEcPrivateKeyLabel[] = "EC PRIVATE KEY";

// An EVP key holding an EC private key read from "EC PRIVATE KEY" DER: the standard form first,
// then SM2_PRIVATEKEY. The failed attempt's errors are dropped (older entries stay).
EVP_PKEY *ReadEcPrivateKeyDer(const u8 *der, long len) {
  ERR_set_mark();
  const u8 *p = der;
  EcKeyPtr ec(d2i_ECPrivateKey(nullptr, &p, len));
  if (!ec) {
    p = der;
    ec.reset(d2i_SM2PrivateKey(nullptr, &p, len));
  }
  ERR_pop_to_mark();
  if (!ec) {
    ERR_raise(ERR_LIB_EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  PkeyPtr pkey(EVP_PKEY_new());
  if (!pkey || EVP_PKEY_assign_EC_KEY(pkey.get(), ec.get()) != 1) {
    ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  static_cast<void>(ec.release());  // owned by pkey now
  return pkey.release();
}

// Hands one PEM block (already decrypted when it carried traditional encryption) to the
// library's private-key reader, through a secure-memory BIO.
EVP_PKEY *ReadWithLibrary(const char *name, const u8 *der, long len, pem_password_cb *cb,
                          void *u) {
  BioPtr mem(BIO_new(BIO_s_secmem()));
  if (!mem || PEM_write_bio(mem.get(), name, "", der, len) <= 0) return nullptr;
  return PEM_read_bio_PrivateKey(mem.get(), nullptr, cb, u);
}

}  // namespace

EC_KEY *d2i_SM2PrivateKey(EC_KEY **key, const u8 **in, long len) {
  if (in == nullptr || *in == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const u8 *p = *in;
  Sm2PrivateKeyPtr pk(d2i_SM2_PRIVATEKEY(nullptr, &p, len));
  if (!pk) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return nullptr;
  }
  EC_KEY *target = key != nullptr ? *key : nullptr;
  DecodedKey fields;
  if (!ReadKeyFields(*pk, target != nullptr ? EC_KEY_get0_group(target) : nullptr, &fields)) {
    return nullptr;
  }
  EcKeyPtr made;
  if (target == nullptr) {
    made.reset(EC_KEY_new());
    if (!made) {
      ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    target = made.get();
  }
  if (!ApplyKeyFields(fields, target)) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return nullptr;
  }
  if (made && key != nullptr) *key = made.get();
  *in = p;
  return made ? made.release() : target;
}

int i2d_SM2PrivateKey(const EC_KEY *key, u8 **out) {
  const EC_GROUP *group = key != nullptr ? EC_KEY_get0_group(key) : nullptr;
  const BIGNUM *d = key != nullptr ? EC_KEY_get0_private_key(key) : nullptr;
  if (group == nullptr || d == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  Sm2PrivateKeyPtr pk(SM2_PRIVATEKEY_new());
  if (!pk) {
    ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  pk->version = 1;
  if (BN_to_ASN1_INTEGER(d, pk->privateKey) == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_BN_LIB);
    return 0;
  }
  const unsigned flags = EC_KEY_get_enc_flags(key);
  if ((flags & EC_PKEY_NO_PARAMETERS) == 0) {
    pk->parameters = ParametersOfGroup(group);
    if (pk->parameters == nullptr) {
      ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
      return 0;
    }
  }
  // A key without a public point is written without publicKey, whatever its flags say.
  const EC_POINT *pub = EC_KEY_get0_public_key(key);
  if ((flags & EC_PKEY_NO_PUBKEY) == 0 && pub != nullptr) {
    u8 *oct = nullptr;
    const size_t oct_len = EC_POINT_point2buf(group, pub, EC_KEY_get_conv_form(key), &oct, nullptr);
    OpenSslBytesPtr oct_owner(oct);
    if (oct_len == 0 || oct_len > 0x7fffffff) {
      ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
      return 0;
    }
    pk->publicKey = ASN1_BIT_STRING_new();
    if (pk->publicKey == nullptr) {
      ERR_raise(ERR_LIB_EC, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    if (ASN1_BIT_STRING_set(pk->publicKey, oct, static_cast<int>(oct_len)) != 1) {
      ERR_raise(ERR_LIB_EC, ERR_R_ASN1_LIB);
      return 0;
    }
    // Whole octets: without this flag the encoder would count the trailing zero bits of the
    // last octet as unused.
    pk->publicKey->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    pk->publicKey->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  }
  const int len = i2d_SM2_PRIVATEKEY(pk.get(), out);
  if (len <= 0) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    return 0;
  }
  return len;
}

int PEM_write_bio_SM2PrivateKey(BIO *bp, EC_KEY *key, const EVP_CIPHER *enc, u8 *kstr, int klen,
                                pem_password_cb *cb, void *u) {
  return PEM_ASN1_write_bio(I2dSm2PrivateKeyOfVoid, kEcPrivateKeyLabel, bp, key, enc, kstr, klen,
                            cb, u);
}

int PEM_write_SM2PrivateKey(FILE *fp, EC_KEY *key, const EVP_CIPHER *enc, u8 *kstr, int klen,
                            pem_password_cb *cb, void *u) {
  return PEM_ASN1_write(I2dSm2PrivateKeyOfVoid, kEcPrivateKeyLabel, fp, key, enc, kstr, klen, cb,
                        u);
}

EVP_PKEY *PemReadBioPrivateKey(BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u) {
  u8 *der = nullptr;
  long len = 0;
  char *name = nullptr;
  // Finds the next private-key block ("PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "<type> PRIVATE
  // KEY") and undoes traditional PEM encryption.
  if (PEM_bytes_read_bio_secmem(&der, &len, &name, PEM_STRING_EVP_PKEY, bp, cb, u) != 1) {
    return nullptr;
  }
  EVP_PKEY *pkey = std::strcmp(name, kEcPrivateKeyLabel) == 0
                       ? ReadEcPrivateKeyDer(der, len)
                       : ReadWithLibrary(name, der, len, cb, u);
  OPENSSL_secure_clear_free(der, static_cast<size_t>(len));
  OPENSSL_free(name);
  if (pkey != nullptr && x != nullptr) {
    EVP_PKEY_free(*x);
    *x = pkey;
  }
  return pkey;
}

}  // namespace cryptoext
