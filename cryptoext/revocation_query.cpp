// Online certificate revocation query: attachment to the library's verification, the request
// and reply texts, and the name helpers. See revocation_query.h.
#include "revocation_query.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "ossl_ptr.h"

namespace cryptoext {

int socketFD = 0;

namespace {

using CrlDistPointsPtr = OsslPtr<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;

struct FreeWithFree {
  void operator()(void *p) const { free(p); }
};
using MallocText = std::unique_ptr<char, FreeWithFree>;

constexpr std::string_view kLdapScheme = "ldap://";
constexpr std::string_view kRequestHead =
    "<request><head><type>3001</type></head><body><crldpn>";
constexpr std::string_view kRequestMiddle = "</crldpn><sn>";
constexpr std::string_view kRequestTail = "</sn></body></request>";
static_assert(kRequestHead.size() + kRequestMiddle.size() + kRequestTail.size() == 88,
              "fixed part of the request");

// The members the system adds to stores and contexts, kept in their extra data.
struct QueryMembers {
  CrlQuerySendCb send_cb = nullptr;
  CrlQueryRecvCb recv_cb = nullptr;
  int crl_query_nonfatal = 0;
  unsigned long flags = 0;  // the store's own flag word (stores only)
};

void FreeMembers(void * /*parent*/, void *ptr, CRYPTO_EX_DATA * /*ad*/, int /*idx*/,
                 long /*argl*/, void * /*argp*/) {
  delete static_cast<QueryMembers *>(ptr);
}

[[nodiscard]] int StoreIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeMembers);
  return index;
}

[[nodiscard]] int ContextIndex() {
  static const int index =
      X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeMembers);
  return index;
}

const QueryMembers *FindStoreMembers(const X509_STORE *store) {
  if (store == nullptr || StoreIndex() < 0) return nullptr;
  return static_cast<const QueryMembers *>(X509_STORE_get_ex_data(store, StoreIndex()));
}

const QueryMembers *FindContextMembers(const X509_STORE_CTX *ctx) {
  if (ctx == nullptr || ContextIndex() < 0) return nullptr;
  return static_cast<const QueryMembers *>(X509_STORE_CTX_get_ex_data(ctx, ContextIndex()));
}

// The members kept in the extra data of a store or context at index, made on first use;
// nullptr when there is no index or no memory.
template <class Object, void *(*GetExData)(const Object *, int),
          int (*SetExData)(Object *, int, void *)>
QueryMembers *MembersMadeOnFirstUse(Object *object, int index) {
  if (object == nullptr || index < 0) return nullptr;
  auto *members = static_cast<QueryMembers *>(GetExData(object, index));
  if (members != nullptr) return members;
  std::unique_ptr<QueryMembers> created(new (std::nothrow) QueryMembers);
  if (created == nullptr || SetExData(object, index, created.get()) != 1) return nullptr;
  return created.release();
}

QueryMembers *StoreMembers(X509_STORE *store) {
  return MembersMadeOnFirstUse<X509_STORE, X509_STORE_get_ex_data, X509_STORE_set_ex_data>(
      store, StoreIndex());
}

QueryMembers *ContextMembers(X509_STORE_CTX *ctx) {
  return MembersMadeOnFirstUse<X509_STORE_CTX, X509_STORE_CTX_get_ex_data,
                               X509_STORE_CTX_set_ex_data>(ctx, ContextIndex());
}

// Sets one member: 1, or 0 when the members cannot be had.
template <class Value>
[[nodiscard]] int SetMember(QueryMembers *members, Value QueryMembers::*member, Value value) {
  if (members == nullptr) return 0;
  members->*member = value;
  return 1;
}

// The library's standard revocation check: what a context gets from a store without a check
// of its own.
X509_STORE_CTX_check_revocation_fn StandardCheck() {
  static const X509_STORE_CTX_check_revocation_fn check = [] {
    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (store == nullptr || ctx == nullptr ||
        X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr) != 1) {
      return X509_STORE_CTX_check_revocation_fn(nullptr);
    }
    return X509_STORE_CTX_get_check_revocation(ctx.get());
  }();
  return check;
}

// The function installed in the revocation-check slot of stores with the system's flag.
[[nodiscard]] int DispatchRevocationCheck(X509_STORE_CTX *ctx) {
  const QueryMembers *members = FindStoreMembers(X509_STORE_CTX_get0_store(ctx));
  if (members != nullptr && (members->flags & X509_V_FLAG_CRL_ONLINE_QUERY) != 0) {
    return check_revocation_use_local_LDAP(ctx);
  }
  const X509_STORE_CTX_check_revocation_fn standard = StandardCheck();
  if (standard == nullptr) {
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }
  return standard(ctx);
}

// A malloc'ed copy of |text|: 1, or 0 when memory runs out.
[[nodiscard]] int HandOut(std::string_view text, char **out, int *length) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  if (copy == nullptr) return 0;
  if (!text.empty()) memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *out = copy;
  if (length != nullptr) *length = static_cast<int>(text.size());
  return 1;
}

// Between finds what lies between the first |start| in |text| and the next |end| after it.
[[nodiscard]] bool Between(std::string_view text, std::string_view start, std::string_view end,
                           std::string_view *out) {
  const size_t from = text.find(start);
  if (from == std::string_view::npos) return false;
  const size_t begin = from + start.size();
  const size_t to = text.find(end, begin);
  if (to == std::string_view::npos) return false;
  *out = text.substr(begin, to - begin);
  return true;
}

// The serial number as upper-case hexadecimal, two digits per content byte, "-" first when
// negative, "00" when empty. (i2a_ASN1_INTEGER would break long serials with "\\\n".)
std::string SerialText(const ASN1_INTEGER *serial) {
  static const char kHex[] = "0123456789ABCDEF";
  const int length = ASN1_STRING_length(serial);
  const unsigned char *bytes = ASN1_STRING_get0_data(serial);
  std::string text;
  if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) text += '-';
  if (length <= 0 || bytes == nullptr) return text + "00";
  for (int i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// The directory-name text of the first distribution point that gives one, the LDAP URI
// syntax removed and in CN-first order. Empty when there is none usable.
std::string RequestName(const CRL_DIST_POINTS *dps) {
  std::string text;
  const int count = sk_DIST_POINT_num(dps);
  for (int i = 0; i < count && i < kMaxCrlDistributionPoints && text.empty(); ++i) {
    const DIST_POINT *dp = sk_DIST_POINT_value(dps, i);
    if (dp == nullptr || dp->distpoint == nullptr) continue;
    char *raw = nullptr;
    int length = 0;
    if (GetDP(dp->distpoint, &raw, &length) != 1) continue;
    MallocText owner(raw);
    if (raw != nullptr && length > 0) text.assign(raw, static_cast<size_t>(length));
  }
  if (text.empty()) return std::string();

  std::string name;
  const size_t scheme = text.find(kLdapScheme);
  if (scheme != std::string::npos) {
    const std::string rest = text.substr(scheme + kLdapScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::string();
    if (rest.find('?') != std::string::npos) {
      std::string_view between;
      if (!Between(rest, "/", "?", &between)) return std::string();
      name.assign(between);
    } else {
      name = rest.substr(slash + 1);
    }
  } else {
    name = text;
  }

  const bool cn_first = name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') &&
                        (name[1] == 'n' || name[1] == 'N') && name[2] == '=';
  if (!cn_first) {
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (X509_Reverse_CRLDN_Order(buffer.data()) != 0) return std::string();
    name = buffer.data();
  }
  return name;
}

// What the query says about one certificate: X509_V_OK with *status set, or the error code.
[[nodiscard]] int QueryCertificate(X509_STORE_CTX *ctx, X509 *cert, int fd,
                                   CrlQueryStatus *status) {
  if (cert == nullptr) return X509_V_ERR_UNABLE_TO_GET_CRL;
  const QueryMembers *own = FindContextMembers(ctx);
  const QueryMembers *store = FindStoreMembers(X509_STORE_CTX_get0_store(ctx));
  CrlQuerySendCb send_cb = own != nullptr ? own->send_cb : nullptr;
  CrlQueryRecvCb recv_cb = own != nullptr ? own->recv_cb : nullptr;
  if (send_cb == nullptr && store != nullptr) send_cb = store->send_cb;
  if (recv_cb == nullptr && store != nullptr) recv_cb = store->recv_cb;
  if (send_cb == nullptr || recv_cb == nullptr) return X509_V_ERR_UNABLE_TO_GET_CRL;

  CrlDistPointsPtr dps(static_cast<CRL_DIST_POINTS *>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
  if (dps == nullptr) return kErrNoCrlDistributionPoint;

  std::string request;
  const int made = MakeCrlQueryRequest(dps.get(), X509_get0_serialNumber(cert), &request);
  if (made != X509_V_OK) return made;
  if (send_cb(fd, request.c_str(), static_cast<int>(request.size())) < 0) {
    return X509_V_ERR_UNABLE_TO_GET_CRL;
  }

  char *reply = nullptr;
  int length = 0;
  if (recv_cb(fd, &reply, &length) < 0) return X509_V_ERR_UNABLE_TO_GET_CRL;
  MallocText reply_owner(reply);
  *status = ReadCrlQueryReply(reply, length);
  return *status == CrlQueryStatus::kFailed ? X509_V_ERR_UNABLE_TO_GET_CRL : X509_V_OK;
}

// Reports |error| about the certificate at |depth| to the verification callback, as the
// library does for the errors it lets the application accept. true when accepted.
[[nodiscard]] bool AskCallback(X509_STORE_CTX *ctx, X509 *cert, int depth, int error) {
  X509_STORE_CTX_set_current_cert(ctx, cert);
  X509_STORE_CTX_set_error_depth(ctx, depth);
  X509_STORE_CTX_set_error(ctx, error);
  const X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(ctx);
  return callback == nullptr || callback(0, ctx) != 0;
}

// The signature check of the certificate at |depth| by the next one of the chain, made before
// any query about it goes out: the query carries the certificate's names and serial, which are
// only the issuer's word once its signature verifies. The chain's last certificate is the
// trust anchor, whose own signature the library does not check either. X509_V_OK or the error.
[[nodiscard]] int IssuerSignatureError(STACK_OF(X509) *chain, int depth) {
  if (depth + 1 >= sk_X509_num(chain)) return X509_V_OK;
  EVP_PKEY *issuer_key = X509_get0_pubkey(sk_X509_value(chain, depth + 1));
  if (issuer_key == nullptr) return X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
  if (X509_verify(sk_X509_value(chain, depth), issuer_key) != 1) {
    return X509_V_ERR_CERT_SIGNATURE_FAILURE;
  }
  return X509_V_OK;
}

[[nodiscard]] int OnlineCheck(X509_STORE_CTX *ctx) {
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx));
  if ((flags & X509_V_FLAG_CRL_CHECK) == 0) return 1;
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
  int last = 0;
  if ((flags & X509_V_FLAG_CRL_CHECK_ALL) != 0) {
    last = sk_X509_num(chain) - 1;
  } else if (X509_STORE_CTX_get0_parent_ctx(ctx) != nullptr) {
    return 1;
  }
  const QueryMembers *store = FindStoreMembers(X509_STORE_CTX_get0_store(ctx));
  const bool nonfatal = store != nullptr && store->crl_query_nonfatal == 1;

  for (int depth = 0; depth <= last; ++depth) {
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509 *cert = sk_X509_value(chain, depth);
    const int fd = socketFD;

    if (cert != nullptr) {
      const int signature_error = IssuerSignatureError(chain, depth);
      if (signature_error != X509_V_OK && !AskCallback(ctx, cert, depth, signature_error)) {
        return 0;
      }
    }

    CrlQueryStatus status = CrlQueryStatus::kFailed;
    const int error = QueryCertificate(ctx, cert, fd, &status);
    if (error != X509_V_OK) {
      if (nonfatal) continue;
      X509_STORE_CTX_set_error_depth(ctx, depth);
      X509_STORE_CTX_set_error(ctx, error);
      return 0;
    }
    if (status == CrlQueryStatus::kRevoked &&
        !AskCallback(ctx, cert, depth, X509_V_ERR_CERT_REVOKED)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int X509_STORE_set_send_cb(X509_STORE *store, CrlQuerySendCb send_cb) {
  return SetMember(StoreMembers(store), &QueryMembers::send_cb, send_cb);
}

int X509_STORE_set_recv_cb(X509_STORE *store, CrlQueryRecvCb recv_cb) {
  return SetMember(StoreMembers(store), &QueryMembers::recv_cb, recv_cb);
}

int X509_STORE_CTX_set_send_cb(X509_STORE_CTX *ctx, CrlQuerySendCb send_cb) {
  return SetMember(ContextMembers(ctx), &QueryMembers::send_cb, send_cb);
}

int X509_STORE_CTX_set_recv_cb(X509_STORE_CTX *ctx, CrlQueryRecvCb recv_cb) {
  return SetMember(ContextMembers(ctx), &QueryMembers::recv_cb, recv_cb);
}

int X509_STORE_set_crl_query_nonfatal(X509_STORE *store, int nonfatal) {
  return SetMember(StoreMembers(store), &QueryMembers::crl_query_nonfatal, nonfatal);
}

int X509_STORE_set_system_flags(X509_STORE *store, unsigned long flags) {
  QueryMembers *members = StoreMembers(store);
  if (members == nullptr) return 0;
  members->flags |= flags;
  if ((flags & X509_V_FLAG_CRL_ONLINE_QUERY) != 0 &&
      X509_STORE_get_check_revocation(store) == nullptr) {
    X509_STORE_set_check_revocation(store, DispatchRevocationCheck);
  }
  return 1;
}

int X509_STORE_clear_system_flags(X509_STORE *store, unsigned long flags) {
  QueryMembers *members = StoreMembers(store);
  if (members == nullptr) return 0;
  members->flags &= ~flags;
  return 1;
}

int check_revocation_use_local_LDAP(X509_STORE_CTX *ctx) {
  if (ctx == nullptr) return 0;
  try {
    return OnlineCheck(ctx);
  } catch (const std::bad_alloc &) {
    // The check runs inside the library's verification: nothing may propagate through it.
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
    return 0;
  }
}

int GetX509Name(const X509_NAME *name, char **text, int *length) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (name == nullptr) return 0;
  // 1024 bytes of budget: each part must leave room for what follows it, so the text stays
  // below 1024 bytes.
  size_t left = 1024;
  std::string out;
  const int count = X509_NAME_entry_count(name);
  for (int i = count - 1; i >= 0; --i) {
    if (i != count - 1) {
      if (left < 3) return 0;
      out += ',';
      --left;
    }
    const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(entry);
    const int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
    const char *short_name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
    if (short_name == nullptr || value == nullptr) return 0;
    const size_t short_length = strlen(short_name);
    if (short_length >= left) return 0;
    out += short_name;
    left -= short_length;
    if (left < 2) return 0;
    out += '=';
    --left;
    unsigned char *utf8 = nullptr;
    const int utf8_length = ASN1_STRING_to_UTF8(&utf8, value);
    if (utf8_length < 0) return 0;
    const OpenSslBytesPtr utf8_owner(utf8);
    const std::string_view value_text(reinterpret_cast<const char *>(utf8),
                                      static_cast<size_t>(utf8_length));
    if (value_text.size() >= left || value_text.find('\0') != std::string_view::npos) return 0;
    out += value_text;
    left -= value_text.size();
  }
  return HandOut(out, text, length);
}

int GetGeneralName(const GENERAL_NAME *name, char **text, int *length) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (name == nullptr) return 0;
  switch (name->type) {
    case GEN_DIRNAME:
      return GetX509Name(name->d.directoryName, text, length);
    case GEN_URI: {
      const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
      const int uri_length = ASN1_STRING_length(uri);
      const char *data = reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri));
      if (uri_length < 0 || uri_length > kMaxCrlUriLength || (uri_length > 0 && data == nullptr)) {
        return 0;
      }
      const std::string_view value(data != nullptr ? data : "", static_cast<size_t>(uri_length));
      if (value.find('\0') != std::string_view::npos) return 0;
      return HandOut(value.substr(0, 4) == "ldap" ? value : std::string_view(), text, length);
    }
    default:
      return HandOut(std::string_view(), text, length);
  }
}

int GetGeneralNames(const GENERAL_NAMES *names, char **text, int *length) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (names == nullptr) return 0;
  std::string all;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    char *one = nullptr;
    int one_length = 0;
    if (GetGeneralName(sk_GENERAL_NAME_value(names, i), &one, &one_length) != 1) return 0;
    MallocText owner(one);
    if (all.size() + static_cast<size_t>(one_length) + 2 > kMaxDistributionPointText) {
      if (length != nullptr) *length = 0;
      return 1;
    }
    all.append(one, static_cast<size_t>(one_length));
  }
  return HandOut(all, text, length);
}

int GetDP(const DIST_POINT_NAME *dp_name, char **text, int *length) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (dp_name == nullptr) return 0;
  if (dp_name->type != 0) {  // a name relative to the CRL issuer
    if (length != nullptr) *length = 0;
    return 1;
  }
  return GetGeneralNames(dp_name->name.fullname, text, length);
}

int Get_SpecifiedStrFromStrData(const char *text, const char *start, const char *end,
                                char **out) {
  if (text == nullptr || start == nullptr || end == nullptr || out == nullptr) return -1;
  std::string_view between;
  if (!Between(text, start, end, &between)) return -1;
  return HandOut(between, out, nullptr) == 1 ? 0 : -1;
}

int X509_Reverse_CRLDN_Order(char *text) {
  if (text == nullptr) return -1;
  const std::string_view whole(text);
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (from <= whole.size()) {
    size_t comma = whole.find(',', from);
    if (comma == std::string_view::npos) comma = whole.size();
    const std::string_view part = whole.substr(from, comma - from);
    if (!part.empty()) {
      if (parts.size() == static_cast<size_t>(kMaxCrlDnParts) ||
          part.size() > static_cast<size_t>(kMaxCrlDnPartLength)) {
        return -1;
      }
      parts.push_back(part);
    }
    from = comma + 1;
  }
  if (parts.empty()) return -1;
  std::string reversed;
  for (size_t i = parts.size(); i-- > 0;) {
    reversed.append(parts[i]);
    if (i != 0) reversed += ',';
  }
  // Never longer than the text: the parts are the same, the separators no more.
  memcpy(text, reversed.c_str(), reversed.size() + 1);
  return 0;
}

void FreeLdapURLArray(char **urls) {
  if (urls == nullptr) return;
  for (int i = 0; i < kMaxCrlDistributionPoints; ++i) {
    free(urls[i]);
    urls[i] = nullptr;
  }
}

int MakeCrlQueryRequest(const CRL_DIST_POINTS *dps, const ASN1_INTEGER *serial,
                        std::string *request) {
  if (dps == nullptr || serial == nullptr || request == nullptr) {
    return X509_V_ERR_UNABLE_TO_GET_CRL;
  }
  const std::string name = RequestName(dps);
  // The name goes into XML as it is: a name that would change the request's structure is
  // refused (no directory name needs these characters).
  if (name.empty() || name.find_first_of("<>&") != std::string::npos) {
    return X509_V_ERR_UNABLE_TO_GET_CRL;
  }
  const std::string serial_text = SerialText(serial);
  const size_t size = kRequestHead.size() + name.size() + kRequestMiddle.size() +
                      serial_text.size() + kRequestTail.size();
  if (size > static_cast<size_t>(kMaxCrlQueryRequest)) return X509_V_ERR_UNABLE_TO_GET_CRL;
  request->clear();
  request->reserve(size);
  request->append(kRequestHead).append(name).append(kRequestMiddle);
  request->append(serial_text).append(kRequestTail);
  return X509_V_OK;
}

CrlQueryStatus ReadCrlQueryReply(const char *reply, int length) {
  if (reply == nullptr || length < 0) return CrlQueryStatus::kFailed;
  const std::string_view text(reply, static_cast<size_t>(length));
  std::string_view result;
  std::string_view status;
  if (!Between(text, "<result>", "</result>", &result) || result != "1001") {
    return CrlQueryStatus::kFailed;
  }
  if (!Between(text, "<status>", "</status>", &status)) return CrlQueryStatus::kFailed;
  if (status == "0001") return CrlQueryStatus::kGood;
  if (status == "0000") return CrlQueryStatus::kRevoked;
  return CrlQueryStatus::kFailed;
}

std::string VerifyErrorText(long error) {
  if (error == kErrNoCrlDistributionPoint) {
    char text[32];
    snprintf(text, sizeof text, "error number %ld", error);
    return text;
  }
  return X509_verify_cert_error_string(error);
}

}  // namespace cryptoext
