// The online revocation query: the check inside the library's certificate verification, run
// against an in-process revocation service (and once over a real socket pair), the request
// names derived from distribution points, the reply reader and the name helpers.
//
// Certificates come from data/revocation/make_fixtures.sh: root -> ica -> leaves, each leaf
// with the distribution point its file name says.
#include "revocation_query.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ossl_ptr.h"

namespace cryptoext {
namespace {

// sk_X509_free frees only the stack and not its certificates. The stack borrows the fixture's ica,
// which Certs() keeps for the whole process.
void FreeX509Stack(STACK_OF(X509) *stack) { sk_X509_free(stack); }
using X509StackPtr = OsslPtr<STACK_OF(X509), FreeX509Stack>;
using DistPointsPtr = OsslPtr<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using GeneralNamePtr = OsslPtr<GENERAL_NAME, GENERAL_NAME_free>;

// Fixture paths are rooted at VESK_TEST_DATA_DIR, under its revocation directory.
std::string DataPath(const std::string &file) {
  return std::string(VESK_TEST_DATA_DIR) + "/revocation/" + file;
}

// A missing or unparsable file gives an empty pointer, so callers assert non-null before use.
X509Ptr LoadCert(const std::string &file) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(DataPath(file).c_str(), "r"), fclose);
  if (f == nullptr) return X509Ptr();
  return X509Ptr(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
}

X509CrlPtr LoadCrl(const std::string &file) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(DataPath(file).c_str(), "r"), fclose);
  if (f == nullptr) return X509CrlPtr();
  return X509CrlPtr(PEM_read_X509_CRL(f.get(), nullptr, nullptr, nullptr));
}

// This is the exact text the query must send. Tests compare requests byte for byte, so any change
// to the layout or the type code breaks every expected request.
std::string Request(const std::string &name, const std::string &serial) {
  return "<request><head><type>3001</type></head><body><crldpn>" + name + "</crldpn><sn>" +
         serial + "</sn></body></request>";
}

// Builds a reply in the format the reader accepts. The result 1001 and the statuses 0000 and 0001
// are the values ReplyReader shows it recognizing.
std::string Reply(const std::string &result, const std::string &status) {
  return "<response><head><type>3001</type></head><body><result>" + result +
         "</result><status>" + status + "</status></body></response>";
}

// --- The in-process revocation service ---------------------------------------------------

// Answers each request with result 1001 and the status kept for the request's serial
// ("0001" when none is kept), or with a scripted reply. Scripted replies are handed out in
// buffers of exactly their length, without a terminating NUL.
struct FakeService {
  // Keyed by the serial text as it appears in the request. For example, "80AB" mapped to "0000"
  // makes the reply report that certificate revoked.
  std::map<std::string, std::string> status_by_serial;
  // When set, it replaces the computed reply for every receive.
  std::optional<std::string> scripted_reply;
  std::optional<int> reported_length;  // a reply length other than the reply's size
  // Makes FakeSend return -1 without recording the request.
  bool fail_send = false;
  // Makes FakeRecv return -1, after the request has already been recorded.
  bool fail_recv = false;
  // Each request in the order sent, cut to the length the sender passed.
  std::vector<std::string> requests;
};

// The callbacks receive only a descriptor, so this map is how they find the test's service. A
// function-local static is built on first use.
std::map<int, FakeService *> &Services() {
  static std::map<int, FakeService *> services;
  return services;
}

// It fails for a descriptor with no service behind it. Otherwise it records the request and
// reports the whole length as sent.
int FakeSend(int fd, const char *request, int length) {
  auto it = Services().find(fd);
  if (it == Services().end() || it->second->fail_send) return -1;
  it->second->requests.emplace_back(request, static_cast<size_t>(length));
  return length;
}

// It fails for an unknown descriptor or when asked to. On success the buffer is malloc'd, and the
// caller takes ownership of it.
int FakeRecv(int fd, char **reply, int *length) {
  auto it = Services().find(fd);
  if (it == Services().end() || it->second->fail_recv) return -1;
  FakeService &service = *it->second;
  std::string text;
  bool terminate = true;
  if (service.scripted_reply) {
    text = *service.scripted_reply;
    terminate = false;
  } else {
    std::string serial;
    // The reply answers the last recorded request, so a send must precede each receive on this
    // descriptor.
    const std::string &last = service.requests.back();
    // The serial is the text between "<sn>" and "</sn>": for kLeafRequest that gives "1001", which
    // has no stored status and is answered "0001".
    const size_t from = last.find("<sn>") + 4;
    serial = last.substr(from, last.find("</sn>") - from);
    auto status = service.status_by_serial.find(serial);
    text = Reply("1001", status == service.status_by_serial.end() ? "0001" : status->second);
  }
  // Computed replies get one byte for a terminating NUL. A scripted reply gets exactly its length,
  // except that an empty one gets one byte, because malloc(0) may return null, which would read as
  // failure here.
  char *out = static_cast<char *>(malloc(text.size() + (terminate || text.empty() ? 1 : 0)));
  if (out == nullptr) return -1;
  memcpy(out, text.data(), text.size());
  if (terminate) out[text.size()] = '\0';
  *reply = out;
  *length = service.reported_length ? *service.reported_length : static_cast<int>(text.size());
  return 0;
}

// Puts |service| behind descriptor |fd| and stores the descriptor in socketFD while alive.
class ServiceAt {
 public:
  // Registers the service under fd and makes socketFD carry the same number, so the verification
  // passes fd to FakeSend and FakeRecv.
  ServiceAt(int fd, FakeService *service) : fd_(fd) {
    Services()[fd] = service;
    socketFD = fd;
  }
  // Unregistering and resetting socketFD on scope exit keeps a later case from reaching a
  // destroyed service.
  ~ServiceAt() {
    Services().erase(fd_);
    socketFD = 0;
  }

 private:
  int fd_;
};

// --- Verification through the library ------------------------------------------------------

struct Fixture {
  // The root is the only trusted certificate. The ica is passed as untrusted, so the chain root,
  // ica, leaf is built during verification.
  X509Ptr root = LoadCert("root.pem");
  X509Ptr ica = LoadCert("ica.pem");
};

// Both certificates are loaded once, on first use, and shared by every test until the process
// ends.
const Fixture &Certs() {
  static const Fixture fixture;
  return fixture;
}

// Returning nonzero lets the verification go on. Only the revoked error is accepted, so the result
// becomes 1 while the recorded error stays "revoked".
int AcceptRevoked(int ok, X509_STORE_CTX *ctx) {
  return ok != 0 || X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_REVOKED;
}

// The same as AcceptRevoked, but only a failed certificate signature is passed over.
int AcceptBadSignature(int ok, X509_STORE_CTX *ctx) {
  return ok != 0 || X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_SIGNATURE_FAILURE;
}

struct VerifySetup {
  // CRL_CHECK is on by default, because without it no query is made even with the online flag set.
  unsigned long library_flags = X509_V_FLAG_CRL_CHECK;
  bool online = true;  // the system's flag on the store
  // Passed to X509_STORE_set_crl_query_nonfatal. In the cases, a failed query then no longer fails
  // the verification, but a revocation still does.
  int nonfatal = 0;
  // False lets a test install its own callbacks, or none, through before_init or after_init.
  bool store_callbacks = true;
  X509_STORE_CTX_verify_cb verify_cb = nullptr;
  std::function<void(X509_STORE *)> before_init;    // more store set-up
  std::function<void(X509_STORE_CTX *)> after_init;  // context set-up
};

struct Outcome {
  int result;
  int error;
  int depth;
};

// Builds a fresh store and context for each call. The store is fully configured before
// X509_STORE_CTX_init, and after_init runs only afterwards, so context settings are applied on top
// of what init took from the store.
Outcome Verify(X509 *leaf, const VerifySetup &setup) {
  X509StorePtr store(X509_STORE_new());
  EXPECT_NE(nullptr, store);
  // If the store cannot be made, the -1 values make every outcome comparison fail instead of
  // dereferencing null.
  if (store == nullptr) return {-1, -1, -1};
  EXPECT_EQ(1, X509_STORE_add_cert(store.get(), Certs().root.get()));
  if (setup.library_flags != 0) X509_STORE_set_flags(store.get(), setup.library_flags);
  if (setup.online) {
    EXPECT_EQ(1, X509_STORE_set_system_flags(store.get(), X509_V_FLAG_CRL_ONLINE_QUERY));
  }
  EXPECT_EQ(1, X509_STORE_set_crl_query_nonfatal(store.get(), setup.nonfatal));
  if (setup.store_callbacks) {
    EXPECT_EQ(1, X509_STORE_set_send_cb(store.get(), FakeSend));
    EXPECT_EQ(1, X509_STORE_set_recv_cb(store.get(), FakeRecv));
  }
  if (setup.verify_cb != nullptr) X509_STORE_set_verify_cb(store.get(), setup.verify_cb);
  if (setup.before_init) setup.before_init(store.get());

  X509StackPtr untrusted(sk_X509_new_null());
  sk_X509_push(untrusted.get(), Certs().ica.get());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  // The untrusted stack and the leaf stay owned by the caller and must outlive the verification.
  EXPECT_EQ(1, X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()));
  if (setup.after_init) setup.after_init(ctx.get());
  const int result = X509_verify_cert(ctx.get());
  // Error and depth are read after the verification. Depth 0 is the leaf, 1 the ica and 2 the
  // root.
  return {result, X509_STORE_CTX_get_error(ctx.get()), X509_STORE_CTX_get_error_depth(ctx.get())};
}

// The descriptor is never opened. It is only the key under which ServiceAt registers a service.
constexpr int kFd = 7;
// The requests for leaf_ldap_query.pem, serial 1001, and for the ica, serial 0A01, with the
// distribution point names written CN first.
const std::string kLeafRequest = Request("CN=crl1,OU=CA,C=CN", "1001");
const std::string kIcaRequest = Request("CN=crl0,OU=CA,C=CN", "0A01");

// One verification scenario: the leaf file, the store set-up, the service script and the expected
// outcome and requests.
struct Case {
  const char *what;
  const char *leaf;
  VerifySetup setup;
  std::function<void(FakeService *)> service_setup;
  Outcome expected;
  std::vector<std::string> expected_requests;
};

TEST(RevocationQuery, ChecksThroughTheService) {
  const std::string long_serial =
      "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324";
  VerifySetup plain;
  VerifySetup no_crl_check;
  no_crl_check.library_flags = 0;
  VerifySetup nonfatal;
  nonfatal.nonfatal = 1;
  VerifySetup accept_revoked;
  accept_revoked.verify_cb = AcceptRevoked;
  VerifySetup all;
  all.library_flags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  VerifySetup all_nonfatal = all;
  all_nonfatal.nonfatal = 1;
  // revoke gives a set-up that marks one serial's status "0000", which the reader treats as
  // revoked.
  auto revoke = [](std::string serial) {
    return [serial](FakeService *s) { s->status_by_serial[serial] = "0000"; };
  };
  // script gives a set-up that makes every receive return the given reply unchanged.
  auto script = [](std::string reply) {
    return [reply](FakeService *s) { s->scripted_reply = reply; };
  };

  // In these cases a failure or revocation at one certificate stops the walk, so no request
  // follows it. With CHECK_ALL the root has no distribution point, which gives error 55 at depth 2
  // unless nonfatal is set. Results of 0 with UNABLE_TO_GET_CRL come from failed sends, receives
  // or replies, and from points that give no ldap name.
  const Case cases[] = {
      {"online flag without CRL_CHECK: no query", "leaf_ldap_query.pem", no_crl_check, {},
       {1, X509_V_OK, 0}, {}},
      {"ldap URI with attributes", "leaf_ldap_query.pem", plain, {}, {1, X509_V_OK, 0},
       {kLeafRequest}},
      {"ldap URI in C-first order is reversed; revoked fails", "leaf_ldap_plain.pem", plain,
       revoke("80AB"), {0, X509_V_ERR_CERT_REVOKED, 0},
       {Request("CN=crl1,OU=CA,C=CN", "80AB")}},
      {"revoked, accepted by the verification callback", "leaf_ldap_plain.pem", accept_revoked,
       revoke("80AB"), {1, X509_V_ERR_CERT_REVOKED, 0},
       {Request("CN=crl1,OU=CA,C=CN", "80AB")}},
      {"revoked is no query failure: nonfatal does not pass it", "leaf_ldap_plain.pem",
       nonfatal, revoke("80AB"), {0, X509_V_ERR_CERT_REVOKED, 0},
       {Request("CN=crl1,OU=CA,C=CN", "80AB")}},
      {"directory name is written CN first", "leaf_dirname.pem", plain, {}, {1, X509_V_OK, 0},
       {Request("CN=crl7,O=Org,C=CN", "7F")}},
      {"no distribution points", "leaf_no_dp.pem", plain, {}, {0, 55, 0}, {}},
      {"no distribution points, nonfatal", "leaf_no_dp.pem", nonfatal, {}, {1, X509_V_OK, 0},
       {}},
      {"http URI only", "leaf_http.pem", plain, {}, {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}, {}},
      {"36-byte serial in one line", "leaf_long_serial.pem", plain, {}, {1, X509_V_OK, 0},
       {Request("CN=crl1,OU=CA,C=CN", long_serial)}},
      {"reply result 2001", "leaf_ldap_query.pem", plain, script(Reply("2001", "0001")),
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}, {kLeafRequest}},
      {"reply read only within its length", "leaf_ldap_query.pem", plain,
       [](FakeService *s) {
         // The reply itself is complete and would read as good.
         s->scripted_reply = Reply("1001", "0001");
         // find gives the position of "</status>", and adding 2 keeps only "</", so the closing
         // marker lies past the length and the reader must fail.
         s->reported_length = static_cast<int>(s->scripted_reply->find("</status>") + 2);
       },
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}, {kLeafRequest}},
      {"send fails", "leaf_ldap_query.pem", plain, [](FakeService *s) { s->fail_send = true; },
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}, {}},
      {"receive fails", "leaf_ldap_query.pem", plain,
       [](FakeService *s) { s->fail_recv = true; }, {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0},
       {kLeafRequest}},
      {"receive fails, nonfatal", "leaf_ldap_query.pem", nonfatal,
       [](FakeService *s) { s->fail_recv = true; }, {1, X509_V_OK, 0}, {kLeafRequest}},
      {"CHECK_ALL: leaf, then ica; root has no distribution point", "leaf_ldap_query.pem", all,
       {}, {0, 55, 2}, {kLeafRequest, kIcaRequest}},
      {"CHECK_ALL nonfatal passes the root", "leaf_ldap_query.pem", all_nonfatal, {},
       {1, X509_V_OK, 0}, {kLeafRequest, kIcaRequest}},
      {"CHECK_ALL: revoked ica stops the walk", "leaf_ldap_query.pem", all, revoke("0A01"),
       {0, X509_V_ERR_CERT_REVOKED, 1}, {kLeafRequest, kIcaRequest}},
      {"CHECK_ALL: a failed leaf stops the walk", "leaf_ldap_query.pem", all,
       [](FakeService *s) { s->status_by_serial["1001"] = "0002"; },
       {0, X509_V_ERR_UNABLE_TO_GET_CRL, 0}, {kLeafRequest}},
  };
  // Each case gets a fresh service and registration. ServiceAt unregisters it at the end of the
  // iteration, before the next case registers again under kFd.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    X509Ptr leaf = LoadCert(c.leaf);
    ASSERT_NE(nullptr, leaf);
    FakeService service;
    // The script is applied before registration, so the service is complete before any callback
    // can reach it.
    if (c.service_setup) c.service_setup(&service);
    ServiceAt at(kFd, &service);
    const Outcome got = Verify(leaf.get(), c.setup);
    EXPECT_EQ(c.expected.result, got.result);
    EXPECT_EQ(c.expected.error, got.error);
    EXPECT_EQ(c.expected.depth, got.depth);
    // Requests are compared in full and in order, so an extra, missing or reordered query fails
    // the case.
    EXPECT_EQ(c.expected_requests, service.requests);
  }
}

// Without the system's flag the store's slot runs the library's own check: here it finds the
// CRL revoking serial 1001, and no query goes out. The flag never reaches the library's
// parameters, where 0x10000 would demand Suite B and fail this RSA chain.
TEST(RevocationQuery, WithoutTheFlagTheLibraryChecksCrls) {
  X509Ptr leaf = LoadCert("leaf_ldap_query.pem");
  X509CrlPtr crl = LoadCrl("ica_revokes_1001.crl");
  ASSERT_NE(nullptr, leaf);
  ASSERT_NE(nullptr, crl);
  // The same chain is checked with the revoking CRL in the store and with no CRL at all.
  for (const bool with_crl : {true, false}) {
    SCOPED_TRACE(with_crl ? "with the CRL" : "without a CRL");
    FakeService service;
    ServiceAt at(kFd, &service);
    VerifySetup setup;
    setup.before_init = [&](X509_STORE *store) {
      // Setting the system flag must not leave that bit in the library's verification parameters.
      EXPECT_EQ(0u, X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) &
                        X509_V_FLAG_CRL_ONLINE_QUERY);
      // Clearing the system flag returns the store's revocation check to the library's CRL lookup.
      EXPECT_EQ(1, X509_STORE_clear_system_flags(store, X509_V_FLAG_CRL_ONLINE_QUERY));
      if (with_crl) X509_STORE_add_crl(store, crl.get());
    };
    const Outcome got = Verify(leaf.get(), setup);
    EXPECT_EQ(0, got.result);
    // With the CRL the leaf is revoked; without one no CRL is found. Neither run may send a query.
    EXPECT_EQ(with_crl ? X509_V_ERR_CERT_REVOKED : X509_V_ERR_UNABLE_TO_GET_CRL, got.error);
    EXPECT_TRUE(service.requests.empty());
  }
}

// A global call count, because OwnCheck is a plain function pointer. The test resets it before
// use, since it outlives each test.
int g_own_check_calls = 0;
int OwnCheck(X509_STORE_CTX *) {
  ++g_own_check_calls;
  return 1;
}

TEST(RevocationQuery, StoreOwnCheckIsKept) {
  X509Ptr leaf = LoadCert("leaf_ldap_query.pem");
  ASSERT_NE(nullptr, leaf);
  FakeService service;
  ServiceAt at(kFd, &service);
  VerifySetup setup;
  // online is false so that Verify does not set the flag itself. before_init sets the store's own
  // check first and only then the flag, which must not replace that check.
  setup.online = false;
  setup.before_init = [](X509_STORE *store) {
    X509_STORE_set_check_revocation(store, OwnCheck);
    X509_STORE_set_system_flags(store, X509_V_FLAG_CRL_ONLINE_QUERY);
  };
  g_own_check_calls = 0;
  EXPECT_EQ(1, Verify(leaf.get(), setup).result);
  // The store's own check runs exactly once, the online query never runs, and its success makes
  // the verification pass.
  EXPECT_EQ(1, g_own_check_calls);
  EXPECT_TRUE(service.requests.empty());
}

// A send callback that always fails. It shows that the store's callback is not used once the
// context has its own.
int FailingSend(int, const char *, int) { return -1; }

// The context's callbacks, set after X509_STORE_CTX_init, win over the store's; without any
// the query fails.
TEST(RevocationQuery, ContextCallbacksOverrideStore) {
  X509Ptr leaf = LoadCert("leaf_ldap_query.pem");
  ASSERT_NE(nullptr, leaf);
  struct Variant {
    const char *what;
    CrlQuerySendCb store_send;
    CrlQuerySendCb context_send;
    int result;
  };
  // In "none" the store and the context both lack callbacks, so the query cannot run and the
  // verification fails with UNABLE_TO_GET_CRL.
  const Variant variants[] = {
      {"context only", nullptr, FakeSend, 1},
      {"context over a failing store", FailingSend, FakeSend, 1},
      {"none", nullptr, nullptr, 0},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.what);
    FakeService service;
    ServiceAt at(kFd, &service);
    VerifySetup setup;
    setup.store_callbacks = false;
    setup.before_init = [&](X509_STORE *store) {
      X509_STORE_set_send_cb(store, v.store_send);
      // The store's receive callback is set only together with a send callback, so "none" leaves
      // both unset.
      X509_STORE_set_recv_cb(store, v.store_send != nullptr ? FakeRecv : nullptr);
    };
    setup.after_init = [&](X509_STORE_CTX *ctx) {
      // With no context callback the store's set-up stands alone.
      if (v.context_send == nullptr) return;
      EXPECT_EQ(1, X509_STORE_CTX_set_send_cb(ctx, v.context_send));
      EXPECT_EQ(1, X509_STORE_CTX_set_recv_cb(ctx, FakeRecv));
    };
    const Outcome got = Verify(leaf.get(), setup);
    EXPECT_EQ(v.result, got.result);
    EXPECT_EQ(v.result == 1 ? X509_V_OK : X509_V_ERR_UNABLE_TO_GET_CRL, got.error);
    EXPECT_EQ(v.result == 1 ? std::vector<std::string>{kLeafRequest}
                            : std::vector<std::string>{},
              service.requests);
  }
}

// A leaf whose signature does not verify under the ica's key: no query carries its names and
// serial, and the verification fails with the signature error, unless the application's
// callback accepts that error.
TEST(RevocationQuery, NoQueryForAnUnsignedCertificate) {
  X509Ptr good = LoadCert("leaf_ldap_query.pem");
  ASSERT_NE(nullptr, good);
  unsigned char *der = nullptr;
  // i2d_X509 allocates the buffer when *der is null, and the buffer must be released with
  // OPENSSL_free, done right after the copy.
  const int der_length = i2d_X509(good.get(), &der);
  ASSERT_GT(der_length, 0);
  std::vector<unsigned char> bytes(der, der + der_length);
  OPENSSL_free(der);
  bytes.back() ^= 0x01;  // last byte of the signature
  const unsigned char *p = bytes.data();
  // d2i_X509 advances p. The altered bytes still parse, because only the signature value changes.
  X509Ptr forged(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  ASSERT_NE(nullptr, forged);

  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "callback accepts" : "callback refuses");
    FakeService service;
    ServiceAt at(kFd, &service);
    VerifySetup setup;
    if (accept) setup.verify_cb = AcceptBadSignature;
    const Outcome got = Verify(forged.get(), setup);
    EXPECT_EQ(accept ? 1 : 0, got.result);
    EXPECT_EQ(X509_V_ERR_CERT_SIGNATURE_FAILURE, got.error);
    EXPECT_EQ(0, got.depth);
    // Once the callback accepts the signature error, the walk goes on to the online query, and the
    // verification passes while the reported error stays the signature failure.
    EXPECT_EQ(accept ? std::vector<std::string>{kLeafRequest} : std::vector<std::string>{},
              service.requests);
  }
}

// --- A real transport ----------------------------------------------------------------------

int SocketSend(int fd, const char *request, int length) {
  int sent = 0;
  while (sent < length) {
    const ssize_t n = write(fd, request + sent, static_cast<size_t>(length - sent));
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
  }
  return sent;
}

// Reads up to and including |end|; empty on failure.
std::string ReadUntil(int fd, const std::string &end) {
  std::string text;
  char ch;
  // Reads one byte at a time, so nothing past the end marker is consumed. After 4096 characters,
  // or at end of stream, it gives up and returns empty.
  while (text.size() < 4096 && read(fd, &ch, 1) == 1) {
    text += ch;
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
      return text;
    }
  }
  return std::string();
}

// The reply is copied with its NUL, but the reported length leaves the NUL out. The buffer is
// malloc'd for the caller to release.
int SocketRecv(int fd, char **reply, int *length) {
  const std::string text = ReadUntil(fd, "</response>");
  if (text.empty()) return -1;
  *reply = static_cast<char *>(malloc(text.size() + 1));
  if (*reply == nullptr) return -1;
  memcpy(*reply, text.c_str(), text.size() + 1);
  *length = static_cast<int>(text.size());
  return 0;
}

// The callbacks know nothing but the descriptor they are handed: the query reaches the
// service at the other end of the socket pair stored in socketFD.
TEST(RevocationQuery, DescriptorReachesTheTransport) {
  X509Ptr leaf = LoadCert("leaf_ldap_plain.pem");
  ASSERT_NE(nullptr, leaf);
  int pair[2];
  // pair[0] is the verifier's end and pair[1] the service's end. The thread reads one request and
  // answers "0000", a revoked status.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  std::string received;
  std::thread server([&] {
    received = ReadUntil(pair[1], "</request>");
    const std::string reply = Reply("1001", "0000");
    SocketSend(pair[1], reply.c_str(), static_cast<int>(reply.size()));
  });

  VerifySetup setup;
  setup.store_callbacks = false;
  setup.before_init = [](X509_STORE *store) {
    X509_STORE_set_send_cb(store, SocketSend);
    X509_STORE_set_recv_cb(store, SocketRecv);
  };
  // socketFD is set only around the verification and reset right after, so later tests do not see
  // this descriptor.
  socketFD = pair[0];
  const Outcome got = Verify(leaf.get(), setup);
  socketFD = 0;
  shutdown(pair[0], SHUT_WR);  // the service sees the end even when no query came
  server.join();
  // Both ends are closed only after join, because the thread writes to pair[1] until then.
  close(pair[0]);
  close(pair[1]);

  EXPECT_EQ(Request("CN=crl1,OU=CA,C=CN", "80AB"), received);
  // The revoked status read back from the socket fails the verification as revoked.
  EXPECT_EQ(0, got.result);
  EXPECT_EQ(X509_V_ERR_CERT_REVOKED, got.error);
}

// --- Request names ---------------------------------------------------------------------------

// A distribution point as text: general names separated by '\n', each "uri:<text>" or
// "dn:<entries>" with entries "C=CN|O=Org|CN=x" in certificate order; "relative" for a name
// relative to the CRL issuer.
DIST_POINT *MakeDistPoint(const std::string &dp_text) {
  DIST_POINT *dp = DIST_POINT_new();
  dp->distpoint = DIST_POINT_NAME_new();
  if (dp_text == "relative") {
    // Type 1 selects the relative-name member of the union and type 0 the full-name member, so the
    // member set must match the type.
    dp->distpoint->type = 1;
    dp->distpoint->name.relativename = sk_X509_NAME_ENTRY_new_null();
    X509_NAME_ENTRY *entry = X509_NAME_ENTRY_create_by_NID(
        nullptr, NID_commonName, V_ASN1_UTF8STRING,
        reinterpret_cast<const unsigned char *>("crl9"), 4);
    sk_X509_NAME_ENTRY_push(dp->distpoint->name.relativename, entry);
    return dp;
  }
  dp->distpoint->type = 0;
  dp->distpoint->name.fullname = GENERAL_NAMES_new();
  size_t from = 0;
  // The test is <= so that the last segment is handled: the text after the last newline, or the
  // whole text when there is none. Setting from to the size plus one ends the loop.
  while (from <= dp_text.size()) {
    size_t to = dp_text.find('\n', from);
    if (to == std::string::npos) to = dp_text.size();
    const std::string one = dp_text.substr(from, to - from);
    GENERAL_NAME *gn = GENERAL_NAME_new();
    // Any segment not starting "uri:" is taken as a directory name, and its first three characters
    // are skipped as "dn:".
    if (one.compare(0, 4, "uri:") == 0) {
      ASN1_IA5STRING *uri = ASN1_IA5STRING_new();
      ASN1_STRING_set(uri, one.data() + 4, static_cast<int>(one.size() - 4));
      GENERAL_NAME_set0_value(gn, GEN_URI, uri);
    } else {
      X509_NAME *name = X509_NAME_new();
      size_t at = 3;  // after "dn:"
      // Entries are split on '|' and each at its first '='. They are appended in text order, so
      // "C=CN|O=Org|CN=crl7" gives a name whose first entry is C.
      while (at < one.size()) {
        size_t end = one.find('|', at);
        if (end == std::string::npos) end = one.size();
        const std::string entry = one.substr(at, end - at);
        const size_t eq = entry.find('=');
        const std::string value = entry.substr(eq + 1);
        X509_NAME_add_entry_by_txt(name, entry.substr(0, eq).c_str(), V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char *>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
        at = end + 1;
      }
      // set0 hands the name to the general name, and the push below hands that to the point, so
      // nothing is freed here.
      GENERAL_NAME_set0_value(gn, GEN_DIRNAME, name);
    }
    sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn);
    from = to + 1;
  }
  return dp;
}

// The returned stack owns every point, and CRL_DIST_POINTS_free releases them all.
DistPointsPtr MakeDistPoints(const std::vector<std::string> &dp_texts) {
  DistPointsPtr dps(CRL_DIST_POINTS_new());
  for (const std::string &dp_text : dp_texts) sk_DIST_POINT_push(dps.get(), MakeDistPoint(dp_text));
  return dps;
}

IntegerPtr Serial(long value) {
  IntegerPtr serial(ASN1_INTEGER_new());
  ASN1_INTEGER_set(serial.get(), value);
  return serial;
}

TEST(RevocationQuery, RequestNames) {
  const std::string a930(930, 'a');
  const std::string longest = "CN=" + a930;  // the request is then 1023 characters
  const std::string long_uri = "uri:ldap://h/CN=" + std::string(1013, 'x');  // 1025 characters
  std::string five_uris;  // five 1024-character URIs: over the 5120-byte text
  for (int i = 0; i < 5; ++i) {
    five_uris += (i ? "\n" : "") + std::string("uri:ldap://h/CN=") + std::string(1012, 'y');
  }
  struct NameCase {
    const char *what;
    std::vector<std::string> dps;
    const char *name;  // nullptr: failure 3
  };
  // A name is expected for each case, and nullptr means the request is refused. Points that give
  // no ldap text are skipped. Names of one point are joined with no separator. The scheme must be
  // lower-case "ldap". The name is taken after the first '/' of the URI, up to an optional '?',
  // and a C-first name is reversed. More than ten parts, a '<', '&' or '>', or a request past 1023
  // characters is refused.
  const NameCase cases[] = {
      {"ldap URI with attributes", {"uri:ldap://h:389/CN=crl1,OU=CA,C=CN?attrs;binary"},
       "CN=crl1,OU=CA,C=CN"},
      {"lower-case cn first is kept", {"uri:ldap://h/cn=crl1,c=CN"}, "cn=crl1,c=CN"},
      {"C first is reversed", {"uri:ldap://h/C=CN,O=Org,CN=crl1"}, "CN=crl1,O=Org,C=CN"},
      {"directory name", {"dn:C=CN|O=Org|CN=crl7"}, "CN=crl7,O=Org,C=CN"},
      {"first usable point wins", {"relative", "uri:http://h/a.crl", "dn:CN=crl2"}, "CN=crl2"},
      {"names of one point are joined", {"dn:CN=a\ndn:CN=b"}, "CN=aCN=b"},
      {"upper-case scheme is no ldap URI", {"uri:LDAP://h/CN=crl1"}, nullptr},
      {"ldap URI without a path", {"uri:ldap://h"}, nullptr},
      {"'?' only before the path", {"uri:ldap://h?x/CN=crl1"}, nullptr},
      {"URI over 1024 characters gives nothing", {long_uri, "uri:ldap://h/CN=next"},
       "CN=next"},
      {"point over the 5120-byte text gives nothing", {five_uris, "uri:ldap://h/CN=next"},
       "CN=next"},
      {"ten parts", {"uri:ldap://h/C=0,O=1,O=2,O=3,O=4,O=5,O=6,O=7,O=8,CN=9"},
       "CN=9,O=8,O=7,O=6,O=5,O=4,O=3,O=2,O=1,C=0"},
      {"eleven parts", {"uri:ldap://h/C=0,O=1,O=2,O=3,O=4,O=5,O=6,O=7,O=8,O=9,CN=a"}, nullptr},
      {"'<' in a directory name", {"dn:C=CN|O=a<b>|CN=crl1"}, nullptr},
      {"'&' in a URI", {"uri:ldap://h/CN=a&amp;,C=CN"}, nullptr},
      {"'>' in a URI", {"uri:ldap://h/CN=a></crldpn>,C=CN"}, nullptr},
      {"request of 1023 characters", {"uri:ldap://h/" + longest}, longest.c_str()},
      {"request of 1024 characters", {"uri:ldap://h/" + longest + "a"}, nullptr},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.what);
    DistPointsPtr dps = MakeDistPoints(c.dps);
    IntegerPtr serial = Serial(0x01);
    std::string request = "unchanged";
    const int error = MakeCrlQueryRequest(dps.get(), serial.get(), &request);
    if (c.name == nullptr) {
      EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_CRL, error);
    } else {
      EXPECT_EQ(X509_V_OK, error);
      // Serial 0x01 is written as the two hex digits "01".
      EXPECT_EQ(Request(c.name, "01"), request);
      // Every accepted request fits in 1023 characters.
      EXPECT_LE(request.size(), 1023u);
    }
  }
}

TEST(RevocationQuery, SerialTexts) {
  DistPointsPtr dps = MakeDistPoints({"dn:CN=crl1"});
  IntegerPtr empty(ASN1_INTEGER_new());
  // Worked texts: 0x7F gives "7F", 0x80AB gives "80AB", -1 gives "-01", and an integer with no
  // value set gives "00". Hex digits are upper-case, two per byte.
  const struct {
    IntegerPtr serial;
    const char *text;
  } cases[] = {{Serial(0x7F), "7F"}, {Serial(0x80AB), "80AB"}, {Serial(-1), "-01"},
               {std::move(empty), "00"}};
  for (const auto &c : cases) {
    std::string request;
    ASSERT_EQ(X509_V_OK, MakeCrlQueryRequest(dps.get(), c.serial.get(), &request));
    EXPECT_EQ(Request("CN=crl1", c.text), request);
  }
}

TEST(RevocationQuery, ReplyReader) {
  const std::string good = Reply("1001", "0001");
  // Only a result of exactly "1001" is accepted, as "10011" shows, and then only with status
  // "0000" or "0001". The outer tags are optional, but both markers must close within the length.
  // Anything else gives kFailed.
  const struct {
    const char *what;
    std::string reply;
    int length;  // -2: the reply's size
    CrlQueryStatus status;
  } cases[] = {
      {"good", good, -2, CrlQueryStatus::kGood},
      {"revoked", Reply("1001", "0000"), -2, CrlQueryStatus::kRevoked},
      {"bare markers", "<result>1001</result><status>0001</status>", -2, CrlQueryStatus::kGood},
      {"result 2001", Reply("2001", "0001"), -2, CrlQueryStatus::kFailed},
      {"result 10011", Reply("10011", "0001"), -2, CrlQueryStatus::kFailed},
      {"status 0002", Reply("1001", "0002"), -2, CrlQueryStatus::kFailed},
      {"no result", "<status>0001</status>", -2, CrlQueryStatus::kFailed},
      {"no status", "<result>1001</result>", -2, CrlQueryStatus::kFailed},
      {"unclosed status", "<result>1001</result><status>0001", -2, CrlQueryStatus::kFailed},
      {"length ends inside the status", good,
       static_cast<int>(good.find("</status>") + 3), CrlQueryStatus::kFailed},
      {"negative length", good, -1, CrlQueryStatus::kFailed},
      {"empty", "", -2, CrlQueryStatus::kFailed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy without NUL, so that a read past the length shows.
    std::unique_ptr<char[]> copy(new char[c.reply.size() + 1]);
    memcpy(copy.get(), c.reply.data(), c.reply.size());
    // -2 is replaced by the real size. Any other value, including -1, is passed through.
    const int length = c.length == -2 ? static_cast<int>(c.reply.size()) : c.length;
    EXPECT_EQ(c.status, ReadCrlQueryReply(copy.get(), length));
  }
  // A null reply is failed, even with a zero length.
  EXPECT_EQ(CrlQueryStatus::kFailed, ReadCrlQueryReply(nullptr, 0));
}

// --- Text helpers ----------------------------------------------------------------------------

TEST(RevocationQuery, ReverseNameOrder) {
  const std::string part511(511, 'p');
  // Commas split the text, empty parts are dropped, and the parts are written in place in reverse
  // order with single commas. Spaces stay inside their part. One to ten parts succeed. Eleven
  // parts, no part, or a part of 512 characters give -1 and leave the text unchanged, while 511
  // characters pass.
  const struct {
    std::string in;
    int result;
    std::string out;
  } cases[] = {
      {"C=CN,O=Org,CN=crl1", 0, "CN=crl1,O=Org,C=CN"},
      {",,C=CN,,CN=x,", 0, "CN=x,C=CN"},
      {"C=CN, O=Org", 0, " O=Org,C=CN"},
      {"CN=one", 0, "CN=one"},
      {"a,b,c,d,e,f,g,h,i,j", 0, "j,i,h,g,f,e,d,c,b,a"},
      {"a,b,c,d,e,f,g,h,i,j,k", -1, "a,b,c,d,e,f,g,h,i,j,k"},
      {part511 + ",x", 0, "x," + part511},
      {part511 + "q,x", -1, part511 + "q,x"},
      {"", -1, ""},
      {",,,", -1, ",,,"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    // The function rewrites its argument in place, so it gets a writable copy with a terminating
    // NUL.
    std::vector<char> text(c.in.begin(), c.in.end());
    text.push_back('\0');
    EXPECT_EQ(c.result, X509_Reverse_CRLDN_Order(text.data()));
    EXPECT_EQ(c.out, text.data());
  }
  // A null text gives -1.
  EXPECT_EQ(-1, X509_Reverse_CRLDN_Order(nullptr));
}

TEST(RevocationQuery, SpecifiedString) {
  // The result is a malloc'd copy of the text between the first start marker and the next end
  // marker after it. An end marker only before the start, as in "</r>x<r>1", or a null argument
  // gives -1 and leaves out null.
  const struct {
    const char *text, *start, *end;
    int result;
    const char *out;
  } cases[] = {
      {"x<r>1001</r>y<r>2</r>", "<r>", "</r>", 0, "1001"},
      {"h:389/CN=a,C=CN?attr", "/", "?", 0, "CN=a,C=CN"},
      {"<r></r>", "<r>", "</r>", 0, ""},
      {"</r>x<r>1", "<r>", "</r>", -1, nullptr},
      {"nothing", "<r>", "</r>", -1, nullptr},
      {nullptr, "<r>", "</r>", -1, nullptr},
      {"<r>1</r>", nullptr, "</r>", -1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    char *out = nullptr;
    EXPECT_EQ(c.result, Get_SpecifiedStrFromStrData(c.text, c.start, c.end, &out));
    if (c.out == nullptr) {
      EXPECT_EQ(nullptr, out);
    } else {
      ASSERT_NE(nullptr, out);
      EXPECT_STREQ(c.out, out);
    }
    free(out);
  }
}

// Directory names are written last entry first within 1023 bytes; entries the text cannot
// name fail the whole name.
TEST(RevocationQuery, DirectoryNameText) {
  // OBJ_txt2obj with 0 accepts a short name or dotted numbers, so "1.2.3.4.5" gives an object the
  // library has no name for. The object is freed after use because the name entry does not take
  // it.
  auto name_with = [](const std::vector<std::pair<std::string, std::string>> &entries) {
    NamePtr name(X509_NAME_new());
    for (const auto &e : entries) {
      ASN1_OBJECT *object = OBJ_txt2obj(e.first.c_str(), 0);
      X509_NAME_add_entry_by_OBJ(name.get(), object, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char *>(e.second.data()),
                                 static_cast<int>(e.second.size()), -1, 0);
      ASN1_OBJECT_free(object);
    }
    return name;
  };
  // An empty name succeeds with empty text. UTF-8 bytes pass through unchanged. An attribute with
  // no name, or a value containing NUL, makes the call return 0 and leave text null.
  const struct {
    const char *what;
    NamePtr name;
    const char *text;  // nullptr: refused
  } cases[] = {
      {"three entries", name_with({{"C", "CN"}, {"O", "Org"}, {"CN", "crl7"}}),
       "CN=crl7,O=Org,C=CN"},
      {"UTF-8 value", name_with({{"CN", "\xE4\xB8\xAD"}}), "CN=\xE4\xB8\xAD"},
      {"empty name", name_with({}), ""},
      {"unknown attribute", name_with({{"1.2.3.4.5", "x"}}), nullptr},
      {"NUL in a value", name_with({{"CN", std::string("a\0b", 3)}}), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char *text = nullptr;
    int length = -1;
    EXPECT_EQ(c.text != nullptr ? 1 : 0, GetX509Name(c.name.get(), &text, &length));
    if (c.text != nullptr) {
      ASSERT_NE(nullptr, text);
      EXPECT_STREQ(c.text, text);
      // The length counts the characters without the terminating NUL.
      EXPECT_EQ(static_cast<int>(strlen(c.text)), length);
    } else {
      EXPECT_EQ(nullptr, text);
    }
    free(text);
  }

  // "CN=" and the value: 1023 bytes fit, 1024 do not.
  for (const size_t value_length : {size_t{1020}, size_t{1021}}) {
    NamePtr name = name_with({{"CN", std::string(value_length, 'v')}});
    char *text = nullptr;
    // The length pointer may be null when only the text is wanted.
    EXPECT_EQ(value_length == 1020 ? 1 : 0, GetX509Name(name.get(), &text, nullptr));
    if (text != nullptr) {
      // "CN=" plus 1020 characters makes exactly 1023.
      EXPECT_EQ(1023u, strlen(text));
    }
    free(text);
  }
}

TEST(RevocationQuery, GeneralNameTexts) {
  auto uri = [](const std::string &text) {
    GeneralNamePtr gn(GENERAL_NAME_new());
    ASN1_IA5STRING *value = ASN1_IA5STRING_new();
    ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()));
    GENERAL_NAME_set0_value(gn.get(), GEN_URI, value);
    return gn;
  };
  GeneralNamePtr email(GENERAL_NAME_new());
  ASN1_IA5STRING *address = ASN1_IA5STRING_new();
  // A length of -1 makes ASN1_STRING_set measure the text up to its NUL.
  ASN1_STRING_set(address, "ca@example.com", -1);
  GENERAL_NAME_set0_value(email.get(), GEN_EMAIL, address);
  const struct {
    const char *what;
    GeneralNamePtr name;
    int result;
    const char *text;  // nullptr: not compared
  } cases[] = {
      {"ldap URI", uri("ldap://h/CN=a"), 1, "ldap://h/CN=a"},
      {"ldaps URI", uri("ldaps://h/CN=a"), 1, "ldaps://h/CN=a"},
      {"http URI", uri("http://h/a.crl"), 1, ""},
      {"e-mail name", std::move(email), 1, ""},
      {"1024-character URI", uri("ldap://" + std::string(1017, 'h')), 1, nullptr},
      {"1025-character URI", uri("ldap://" + std::string(1018, 'h')), 0, nullptr},
      {"NUL in a URI", uri(std::string("ldap://h/\0CN=a", 14)), 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char *text = nullptr;
    int length = -1;
    EXPECT_EQ(c.result, GetGeneralName(c.name.get(), &text, &length));
    if (c.result == 1) {
      ASSERT_NE(nullptr, text);
      if (c.text != nullptr) {
        EXPECT_STREQ(c.text, text);
      }
      EXPECT_EQ(static_cast<int>(strlen(text)), length);
    } else {
      EXPECT_EQ(nullptr, text);
    }
    free(text);
  }

  // A relative distribution point name gives no text.
  DistPointsPtr relative = MakeDistPoints({"relative"});
  // text starts as a non-null value so that the check shows GetDP setting it to null, not leaving
  // it as it was.
  char *text = reinterpret_cast<char *>(1);
  int length = -1;
  EXPECT_EQ(1, GetDP(sk_DIST_POINT_value(relative.get(), 0)->distpoint, &text, &length));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(0, length);

  // FreeLdapURLArray must set every slot to null, the first and last included, and pass over the
  // null slots between them.
  char *urls[kMaxCrlDistributionPoints] = {};
  urls[0] = strdup("a");
  urls[kMaxCrlDistributionPoints - 1] = strdup("b");
  FreeLdapURLArray(urls);
  for (char *url : urls) EXPECT_EQ(nullptr, url);
}

TEST(RevocationQuery, ErrorTexts) {
  // 55 has no text of its own and comes back as "error number 55". Known codes give their phrase.
  EXPECT_EQ("error number 55", VerifyErrorText(55));
  EXPECT_EQ("certificate revoked", VerifyErrorText(X509_V_ERR_CERT_REVOKED));
  EXPECT_EQ("unable to get certificate CRL", VerifyErrorText(X509_V_ERR_UNABLE_TO_GET_CRL));
}

}  // namespace
}  // namespace cryptoext
