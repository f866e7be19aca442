// Online certificate revocation query: a revocation check for the library's certificate
// verification that asks a revocation service, instead of looking for CRLs in the store,
// whether each certificate is revoked. The application supplies the transport as two
// callbacks and a descriptor; the check writes a small XML request naming the certificate's
// CRL distribution point (as a directory name text) and its serial number, and reads a small
// XML reply holding a result code and a status:
//
//   request  <request><head><type>3001</type></head><body><crldpn>NAME</crldpn><sn>SERIAL</sn>
//            </body></request>                                     (one line, at most 1023 bytes)
//   reply    ...<result>1001</result>...<status>0001</status>...   (0001 good, 0000 revoked)
//
// Attachment. The check is switched on per store by X509_V_FLAG_CRL_ONLINE_QUERY in the
// store's *own* flag word (X509_STORE_set_system_flags), together with the library's
// X509_V_FLAG_CRL_CHECK (the end certificate) or X509_V_FLAG_CRL_CHECK_ALL (every certificate
// of the chain) in the store's or context's verification parameters. Setting the flag puts
// one process-wide function in the store's revocation-check slot (X509_STORE_set_check_revocation)
// unless the application has put a check of its own there; that function runs the online check
// while the store's flag is set and the library's standard check otherwise. The callbacks and
// the non-fatal switch live in the store's extra data; a context may override the callbacks
// (X509_STORE_CTX_set_send_cb / _recv_cb, after X509_STORE_CTX_init), its values winning over
// the store's. Everything is read when the check runs.
//
// Never pass X509_V_FLAG_CRL_ONLINE_QUERY (0x10000) to the library's own flag setters: there
// the bit is X509_V_FLAG_SUITEB_128_LOS_ONLY and a chain with an RSA key then fails.
//
// Verification errors the check writes into the context: 55 (kErrNoCrlDistributionPoint: no
// readable CRL distribution points extension), X509_V_ERR_UNABLE_TO_GET_CRL (3: every other
// failure of the query) and X509_V_ERR_CERT_REVOKED (23). 55 is the library's
// X509_V_ERR_PATH_LOOP: print it with VerifyErrorText, never with the library's text.
#ifndef VESK_CRYPTOEXT_REVOCATION_QUERY_H
#define VESK_CRYPTOEXT_REVOCATION_QUERY_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

namespace cryptoext {

// The system's verification flag that selects the online check. It lives in the store's own
// flag word only (see above).
constexpr unsigned long X509_V_FLAG_CRL_ONLINE_QUERY = 0x10000;

// The verification error of a certificate without a usable CRL distribution points extension.
constexpr int kErrNoCrlDistributionPoint = 55;

// Limits: distribution points looked at per certificate, one distribution point's text (bytes,
// the terminating NUL included), a URI (characters), the request text (characters), the parts
// of a name that X509_Reverse_CRLDN_Order reverses and their length.
constexpr int kMaxCrlDistributionPoints = 128;
constexpr int kMaxDistributionPointText = 5120;
constexpr int kMaxCrlUriLength = 1024;
constexpr int kMaxCrlQueryRequest = 1023;
constexpr int kMaxCrlDnParts = 10;
constexpr int kMaxCrlDnPartLength = 511;

// Transport. Send: (descriptor, request text, its length in bytes) -> negative on failure.
// Receive: (descriptor, out reply, out reply length) -> negative on failure; on success the
// reply is allocated with malloc (the check frees it) and only its first |length| bytes are
// read, so it need not end with a NUL.
using CrlQuerySendCb = int (*)(int fd, const char *request, int length);
using CrlQueryRecvCb = int (*)(int fd, char **reply, int *length);

// The descriptor handed to both callbacks, read once per certificate. Zero at load time and
// never written here: the application that wires up the transport stores its descriptor in it.
// One value for the whole process: concurrent verifications share it.
extern int socketFD;

// Store and context setters: 1, or 0 for a NULL store/context or when memory runs out.
// A NULL function clears the member.
int X509_STORE_set_send_cb(X509_STORE *store, CrlQuerySendCb send_cb);
int X509_STORE_set_recv_cb(X509_STORE *store, CrlQueryRecvCb recv_cb);
int X509_STORE_CTX_set_send_cb(X509_STORE_CTX *ctx, CrlQuerySendCb send_cb);
int X509_STORE_CTX_set_recv_cb(X509_STORE_CTX *ctx, CrlQueryRecvCb recv_cb);

// crl_query_nonfatal: 1 makes every failure of the query count as passed, writing no error
// (a revoked certificate still gives X509_V_ERR_CERT_REVOKED); any other value fails the
// verification. 0 in a new store.
int X509_STORE_set_crl_query_nonfatal(X509_STORE *store, int nonfatal);

// The store's own flag word: set adds the bits, clear removes them. Setting
// X509_V_FLAG_CRL_ONLINE_QUERY also installs the dispatching check in the store's
// revocation-check slot when that slot is empty. The library's parameters are not touched.
int X509_STORE_set_system_flags(X509_STORE *store, unsigned long flags);
int X509_STORE_clear_system_flags(X509_STORE *store, unsigned long flags);

// The online check itself (what the dispatching check runs while the store's flag is set):
// 1 passed, 0 failed with the context's error and error depth set. A revoked certificate sets
// X509_V_ERR_CERT_REVOKED and asks the context's verification callback, which decides. A
// certificate whose issuer in the chain did not sign it is reported to the callback
// (X509_V_ERR_CERT_SIGNATURE_FAILURE) before any query about it is sent.
int check_revocation_use_local_LDAP(X509_STORE_CTX *ctx);

// Name texts. Each gives 1 and a malloc'ed, NUL-terminated text in *text (its length in
// *length when |length| is not NULL), or 0 and *text NULL.
//
// GetX509Name: the entries from the last to the first as short name '=' UTF-8 value, joined
// by "," ("CN=crl7,O=Org,C=CN"), within 1023 bytes. 0 for an entry without a known object,
// short name or value, a value holding a NUL, or a text over the budget.
int GetX509Name(const X509_NAME *name, char **text, int *length);
// GetGeneralName: a directory name as GetX509Name writes it; a URI beginning with "ldap"
// (case-sensitive) unchanged; any other name an empty text. 0 for a URI over 1024 characters
// or holding a NUL, or a directory name GetX509Name refuses.
int GetGeneralName(const GENERAL_NAME *name, char **text, int *length);
// GetGeneralNames: the names' texts one after another. 1 with *text NULL and length 0 when
// they would not fit a 5120-byte text; 0 when a name fails.
int GetGeneralNames(const GENERAL_NAMES *names, char **text, int *length);
// GetDP: the full name's text as GetGeneralNames gives it; for a relative name 1 with *text
// NULL and length 0.
int GetDP(const DIST_POINT_NAME *dp_name, char **text, int *length);

// Get_SpecifiedStrFromStrData: 0 and in *out a malloc'ed copy of what lies between the first
// |start| marker of |text| and the next |end| marker after it; -1 (and *out untouched) if an
// argument is NULL or a marker is missing.
int Get_SpecifiedStrFromStrData(const char *text, const char *start, const char *end,
                                char **out);

// X509_Reverse_CRLDN_Order reverses, in place, the order of the comma-separated parts of
// |text| ("C=CN,O=Org,CN=crl1" becomes "CN=crl1,O=Org,C=CN"); empty parts are dropped, spaces
// stay with their parts. 0, or -1 (text unchanged) for NULL, no part, more than 10 parts or a
// part over 511 characters.
int X509_Reverse_CRLDN_Order(char *text);

// FreeLdapURLArray frees each non-NULL entry of an array of kMaxCrlDistributionPoints texts
// and clears it. NULL is ignored.
void FreeLdapURLArray(char **urls);

// The pieces of the check, for callers that carry the request and reply themselves.
//
// MakeCrlQueryRequest writes the request for a certificate with these distribution points and
// serial number: the first distribution point (of the first 128) that gives a non-empty text,
// its directory name taken from an "ldap://" URI and put in CN-first order, and the serial in
// upper-case hexadecimal. X509_V_OK, or X509_V_ERR_UNABLE_TO_GET_CRL when no usable name is
// found, the name holds '<', '>' or '&', or the request would pass 1023 characters.
int MakeCrlQueryRequest(const CRL_DIST_POINTS *dps, const ASN1_INTEGER *serial,
                        std::string *request);

// ReadCrlQueryReply reads the first |length| bytes of a reply.
enum class CrlQueryStatus { kGood, kRevoked, kFailed };
CrlQueryStatus ReadCrlQueryReply(const char *reply, int length);

// VerifyErrorText: the text of a verification error, with the system's own meaning of 55
// ("error number 55", not the library's "path loop").
std::string VerifyErrorText(long error);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_REVOCATION_QUERY_H
