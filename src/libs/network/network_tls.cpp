// TLS client sessions by mbed TLS over the back end's own send and recv. A session is a record on
// the C heap (mbed TLS allocates there too), found by socket number; scripts never see it. Peers
// are verified unless a connection says rejectUnauthorized: false: against its "ca", or else the
// system store, parsed once for the process. TLS 1.2 is the least accepted; the random generator
// is seeded from getrandom(). Main thread only; the transport callbacks run inside a recv, send
// or close of the session, whose network record they use. Lock contract: arguments are borrowed.
#include "network_tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_crypto.h"
#include "jswrap_file.h"
#include "socketerrors.h"

namespace {

constexpr unsigned char PERSONALISATION[] = "quorvane-tl"; // the same for every session
static_assert(sizeof PERSONALISATION - 1 == 11, "eleven characters");
constexpr size_t FILE_NAME_MAX = 100;       // a text option this short names a file
constexpr size_t OPTION_DATA_MAX = 1 << 20; // no certificate, chain or key comes near this
constexpr size_t HOST_SIZE = 128;           // as the engine reads the host it connects to

// ================================================================================================
// Sessions
// ================================================================================================
struct Session {
  int sckt;
  bool connecting = true; // until the handshake and the peer check have succeeded
  bool verifyPeer = false;
  int failure = 0;            // once set, what every later recv and send returns
  int transportError = 0;     // the last socket error code the transport met
  bool handshakeOver = false; // the library's part is done (its last records may wait to go)
  uint8_t handshakeWaits = NET_WAIT_WRITE;
  std::vector<unsigned char> flight; // handshake records not yet handed to the socket
  size_t flightSent = 0;
  size_t pendingWrite = 0;  // length of a write that wants retrying with the same length
  JsNetwork *net = nullptr; // the caller's record, while a call into mbed TLS runs
  mbedtls_ctr_drbg_context drbg;
  mbedtls_pk_context key;
  mbedtls_x509_crt ownCert;
  mbedtls_x509_crt ca;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;

  explicit Session(int socket) : sckt(socket) {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&conf);
    mbedtls_pk_init(&key);
    mbedtls_x509_crt_init(&ownCert);
    mbedtls_x509_crt_init(&ca);
    mbedtls_ctr_drbg_init(&drbg);
  }
  // The library's frees wipe what they held: session keys, the generator's state, the key.
  ~Session() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_x509_crt_free(&ownCert);
    mbedtls_x509_crt_free(&ca);
    mbedtls_pk_free(&key);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
};

std::unordered_map<int, std::unique_ptr<Session>> sessions;

Session *findSession(int sckt) {
  auto it = sessions.find(sckt);
  return it == sessions.end() ? nullptr : it->second.get();
}

// The record the transport uses, for the length of one call.
struct UsingNetwork {
  Session &s;
  UsingNetwork(Session &session, JsNetwork *net) : s(session) { s.net = net; }
  ~UsingNetwork() { s.net = nullptr; }
};

int failSession(Session &s, int code) {
  s.failure = code;
  return code;
}

void reportCode(const char *fmt, int code) {
  JsvLocked text(jswrap_crypto_error_to_jsvar(code));
  jsError(fmt, text.get());
}

// ================================================================================================
// Bytes that may be secret: wiped before they are given back
// ================================================================================================
struct SecretBytes {
  std::vector<unsigned char> bytes;
  SecretBytes() = default;
  SecretBytes(const SecretBytes &) = delete;
  SecretBytes &operator=(const SecretBytes &) = delete;
  ~SecretBytes() { wipe(); }
  void wipe() {
    if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
    bytes.clear();
  }
  // PEM text goes to the parsers with its terminating zero counted; DER as it is.
  void terminatePem() {
    static const char armour[] = "-----BEGIN ";
    auto found = std::search(bytes.begin(), bytes.end(), armour, armour + sizeof armour - 1);
    if (found != bytes.end() && bytes.back() != 0) bytes.push_back(0);
  }
};

// The whole file, read into bytes sized once (with room for a terminating zero), so that no
// copy is left behind unwiped.
bool readFileBytes(JsVar *path, SecretBytes &out) {
  char name[JSFS_PATH_SIZE];
  if (!jsfsGetPathString(name, path)) return false;
  jsConsoleRemoveInputLine();
  jsConsolePrintf("Loading certificate file: %q\n", path);
  FILE *stream = jsfsOpenStream(name, "rb", true);
  // Unbuffered, the bytes go straight into ours: a stream's own buffer would keep a copy of a key
  // in memory that fclose gives back unwiped.
  if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
  struct stat info {};
  bool readable = stream && fstat(fileno(stream), &info) == 0 && info.st_size > 0 &&
                  static_cast<uint64_t>(info.st_size) <= OPTION_DATA_MAX;
  if (readable) {
    out.bytes.reserve(static_cast<size_t>(info.st_size) + 1);
    out.bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = std::fread(out.bytes.data(), 1, out.bytes.size(), stream);
    out.bytes.resize(got);
    readable = got > 0;
  }
  if (stream) std::fclose(stream);
  if (!readable) {
    out.wipe();
    jsWarn("File %q not found", path);
  }
  return readable;
}

// The bytes a value stands for (a string's characters, a buffer's bytes).
bool valueBytes(JsVar *v, SecretBytes &out) {
  size_t count = jsvIterateCallbackCount(v);
  if (!count || count > OPTION_DATA_MAX) return false;
  out.bytes.reserve(count + 1);
  out.bytes.resize(count);
  jsvIterateCallbackToBytes(v, out.bytes.data(), count);
  return true;
}

// ================================================================================================
// Options: ca, cert, key
// ================================================================================================
enum class Item { CA, CERT, KEY };

struct ItemInfo {
  const char *name;
  const char *loading;
};
constexpr ItemInfo ITEMS[] = {
    {"ca", "Loading the CA root certificate...\n"},
    {"cert", "Loading the Client certificate...\n"},
    {"key", "Loading the Client Key...\n"},
};

// A function gives the data by its result; a short text names a file; anything else is the data
// (PEM text or DER bytes).
bool gatherItem(JsVar *value, SecretBytes &out) {
  if (jsvIsFunction(value)) {
    JsvLocked result(jspExecuteFunction(value, nullptr, 0, nullptr));
    return !jspHasError() && valueBytes(result.get(), out);
  }
  if (jsvIsString(value) && jsvGetStringLength(value) <= FILE_NAME_MAX)
    return readFileBytes(value, out);
  return valueBytes(value, out);
}

int parseItem(Session &s, Item item, SecretBytes &data) {
  data.terminatePem();
  switch (item) {
  case Item::CA: return mbedtls_x509_crt_parse(&s.ca, data.bytes.data(), data.bytes.size());
  case Item::CERT: return mbedtls_x509_crt_parse(&s.ownCert, data.bytes.data(), data.bytes.size());
  case Item::KEY:
    return mbedtls_pk_parse_key(&s.key, data.bytes.data(), data.bytes.size(), nullptr, 0);
  }
  return -1;
}

// Loads one option if it is given; false after reporting why it could not be.
bool loadItem(Session &s, JsVar *options, Item item, bool *loaded) {
  const ItemInfo &info = ITEMS[static_cast<int>(item)];
  JsvLocked value(jsvObjectGetChild(options, info.name, 0));
  if (!value || jsvIsUndefined(value.get())) return true;
  jsConsoleRemoveInputLine();
  jsConsolePrintString(info.loading);
  SecretBytes data;
  int r = gatherItem(value.get(), data) ? parseItem(s, item, data) : -1;
  // A chain of several certificates of which some could not be read still holds the others.
  if (r < 0 || (r > 0 && item == Item::KEY)) {
    if (item == Item::KEY) reportCode("HTTPS init failed! mbedtls_pk_parse_key: %v", r);
    else if (item == Item::CA)
      reportCode("HTTPS init failed! mbedtls_x509_crt_parse of 'ca': %v", r);
    else reportCode("HTTPS init failed! mbedtls_x509_crt_parse of 'cert': %v", r);
    return false;
  }
  *loaded = true;
  return true;
}

// A certificate without its key (or a key without its certificate, or of another pair) cannot
// authenticate: refused here, where the server would refuse it only well into the handshake with
// an alert that does not say why.
bool checkOwnPair(Session &s, bool hasCert, bool hasKey) {
  if (hasCert != hasKey) {
    jsError("HTTPS init failed! A client %s is given without its %s",
            hasCert ? "certificate" : "key", hasCert ? "key" : "certificate");
    return false;
  }
  int r = hasKey ? mbedtls_pk_check_pair(&s.ownCert.pk, &s.key) : 0;
  if (r)
    reportCode("HTTPS init failed! The client key does not match the client certificate: %v", r);
  return r == 0;
}

// ================================================================================================
// Verification
// ================================================================================================
// The system's CA certificates, parsed on first need; kept for the process once one parsed.
struct SystemStore {
  mbedtls_x509_crt chain;
  bool loaded = false;
  SystemStore() { mbedtls_x509_crt_init(&chain); }
  ~SystemStore() { mbedtls_x509_crt_free(&chain); }
  SystemStore(const SystemStore &) = delete;
  SystemStore &operator=(const SystemStore &) = delete;
};

mbedtls_x509_crt *systemStore() {
  static SystemStore store;
  if (store.loaded) return &store.chain;
  // A few certificates of the store that this library cannot read are passed over.
  int r = mbedtls_x509_crt_parse_file(&store.chain, NET_TLS_SYSTEM_CA_FILE);
  if (r < 0 || store.chain.version == 0) {
    mbedtls_x509_crt_free(&store.chain);
    mbedtls_x509_crt_init(&store.chain);
    JsvLocked text(jswrap_crypto_error_to_jsvar(r < 0 ? r : -1));
    jsError("HTTPS init failed! No CA certificates in %s: %v", NET_TLS_SYSTEM_CA_FILE, text.get());
    return nullptr;
  }
  store.loaded = true;
  return &store.chain;
}

bool optedOut(JsVar *options) {
  if (!jsvIsObject(options)) return false;
  JsvLocked reject(jsvObjectGetChild(options, "rejectUnauthorized", 0));
  return jsvIsBoolean(reject.get()) && !jsvGetBool(reject.get());
}

bool configureVerification(Session &s, JsVar *options, bool hasCa) {
  if (optedOut(options)) {
    jsWarn("rejectUnauthorized is false: the server's certificate is not checked");
    mbedtls_ssl_conf_authmode(&s.conf, MBEDTLS_SSL_VERIFY_NONE);
    return true;
  }
  mbedtls_x509_crt *chain = hasCa ? &s.ca : systemStore();
  if (!chain) return false;
  s.verifyPeer = true;
  mbedtls_ssl_conf_authmode(&s.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&s.conf, chain, nullptr);
  return true;
}

void reportVerifyResult(Session &s) {
  uint32_t flags = mbedtls_ssl_get_verify_result(&s.ssl);
  if (!flags) return;
  char text[512];
  if (mbedtls_x509_crt_verify_info(text, sizeof text, "  ! ", flags) < 0) return;
  size_t length = std::strlen(text);
  while (length && text[length - 1] == '\n') text[--length] = 0;
  jsError("Failed! %s", text);
}

// ================================================================================================
// Transport, entropy, debug output
// ================================================================================================
// The handshake's records are gathered and sent together once it waits for the peer: sent one by
// one, the second and third of a flight would wait for the acknowledgement of the first, which a
// peer waiting for the whole flight delays (40 ms or more per handshake).
int transportSend(void *context, const unsigned char *buf, size_t len) {
  auto *s = static_cast<Session *>(context);
  if (s->connecting) {
    s->flight.insert(s->flight.end(), buf, buf + len);
    return static_cast<int>(len);
  }
  if (!s->net) return MBEDTLS_ERR_SSL_WANT_WRITE;
  int n = s->net->send(s->net, s->sckt, buf, len);
  if (n > 0) return n;
  if (n == 0) return MBEDTLS_ERR_SSL_WANT_WRITE;
  s->transportError = n;
  return n;
}

int transportRecv(void *context, unsigned char *buf, size_t len) {
  auto *s = static_cast<Session *>(context);
  if (!s->net) return MBEDTLS_ERR_SSL_WANT_READ;
  int n = s->net->recv(s->net, s->sckt, buf, len);
  if (n > 0) return n;
  if (n == 0 || n == SOCKET_ERR_NO_CONN) return MBEDTLS_ERR_SSL_WANT_READ;
  if (n == SOCKET_ERR_CLOSED) return 0; // the end of the stream, as the library expects it
  s->transportError = n;
  return n;
}

int entropy(void *, unsigned char *buf, size_t len) {
  while (len) {
    ssize_t n = getrandom(buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

void debugLine(void *, int, const char *file, int line, const char *text) {
  jsConsoleRemoveInputLine();
  jsConsolePrintf("%s:%d: %s", file, line, text);
}

// ================================================================================================
// Set-up
// ================================================================================================
bool setUp(Session &s, JsVar *options) {
  int r =
      mbedtls_ctr_drbg_seed(&s.drbg, entropy, nullptr, PERSONALISATION, sizeof PERSONALISATION - 1);
  if (r) {
    reportCode("HTTPS init failed! mbedtls_ctr_drbg_seed: %v", r);
    return false;
  }
  bool hasCa = false, hasCert = false, hasKey = false;
  if (jsvIsObject(options) &&
      !(loadItem(s, options, Item::CA, &hasCa) && loadItem(s, options, Item::CERT, &hasCert) &&
        loadItem(s, options, Item::KEY, &hasKey) && checkOwnPair(s, hasCert, hasKey)))
    return false;
  r = mbedtls_ssl_config_defaults(&s.conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT);
  if (r) {
    reportCode("HTTPS init failed! mbedtls_ssl_config_defaults returned: %v", r);
    return false;
  }
  mbedtls_ssl_conf_min_version(&s.conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  if (hasKey && (r = mbedtls_ssl_conf_own_cert(&s.conf, &s.ownCert, &s.key)) != 0) {
    reportCode("HTTPS init failed! mbedtls_ssl_conf_own_cert: %v", r);
    return false;
  }
  if (!configureVerification(s, options, hasCa)) return false;
  mbedtls_ssl_conf_rng(&s.conf, mbedtls_ctr_drbg_random, &s.drbg);
  mbedtls_ssl_conf_dbg(&s.conf, debugLine, nullptr);
  if ((r = mbedtls_ssl_setup(&s.ssl, &s.conf)) != 0) {
    reportCode("Failed! mbedtls_ssl_setup: %v", r);
    return false;
  }
  // The name connected to (the engine's default included) is the name the certificate must have.
  char host[HOST_SIZE] = "localhost";
  JsvLocked hostVar(jsvIsObject(options) ? jsvObjectGetChild(options, "host", 0) : nullptr);
  if (hostVar) jsvGetString(hostVar.get(), host, sizeof host);
  if ((r = mbedtls_ssl_set_hostname(&s.ssl, host)) != 0) {
    reportCode("HTTPS init failed! mbedtls_ssl_set_hostname: %v", r);
    return false;
  }
  mbedtls_ssl_set_bio(&s.ssl, &s, transportSend, transportRecv, nullptr);
  return true;
}

// ================================================================================================
// Handshake
// ================================================================================================
// A failure of the connection itself (refused, reset) keeps its own code; anything else the
// handshake met is a handshake failure.
int handshakeFailed(Session &s, int r) {
  if (s.transportError && r == s.transportError) return failSession(s, r);
  reportCode("Failed! mbedtls_ssl_handshake returned %v", r);
  if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) reportVerifyResult(s);
  return failSession(s, SOCKET_ERR_SSL_HAND);
}

// Hands the gathered handshake records to the socket: 0 once all are gone, -11 while the socket
// takes no more, or the socket's failure.
int flushFlight(Session &s) {
  while (s.flightSent < s.flight.size()) {
    int n =
        s.net->send(s.net, s.sckt, s.flight.data() + s.flightSent, s.flight.size() - s.flightSent);
    if (n < 0) return n;
    if (n == 0) {
      s.handshakeWaits = NET_WAIT_WRITE;
      return SOCKET_ERR_NO_CONN;
    }
    s.flightSent += static_cast<size_t>(n);
  }
  s.flight.clear();
  s.flightSent = 0;
  return 0;
}

// 0 once connected; -11 while the handshake waits for the peer or the socket; a failure code
// otherwise.
int advanceHandshake(Session &s) {
  int r = 0;
  if (!s.handshakeOver) {
    r = mbedtls_ssl_handshake(&s.ssl);
    s.handshakeOver = r == 0;
  }
  int flushed = flushFlight(s); // an alert the library queued on failing included
  if (flushed < 0 && flushed != SOCKET_ERR_NO_CONN) return failSession(s, flushed);
  if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
    if (!flushed)
      s.handshakeWaits = r == MBEDTLS_ERR_SSL_WANT_READ ? NET_WAIT_READ : NET_WAIT_WRITE;
    return SOCKET_ERR_NO_CONN;
  }
  if (r) return handshakeFailed(s, r);
  if (flushed) return SOCKET_ERR_NO_CONN;
  jsConsoleRemoveInputLine();
  jsConsolePrintString("Verifying peer X.509 certificate...\n");
  // A required check has already failed the handshake when it failed; read once more so that a
  // session never counts as verified on a result nobody looked at.
  if (s.verifyPeer && mbedtls_ssl_get_verify_result(&s.ssl) != 0) {
    reportVerifyResult(s);
    return failSession(s, SOCKET_ERR_SSL_HAND);
  }
  s.connecting = false;
  s.flight.shrink_to_fit();
  return 0;
}

// ================================================================================================
// The hooks
// ================================================================================================
bool tlsNewSocket(JsNetwork *, int sckt, JsVar *options) {
  sessions.erase(sckt); // a session of an earlier socket with this number (never left open)
  std::unique_ptr<Session> s(new (std::nothrow) Session(sckt));
  if (!s) {
    jsError("Not enough memory to allocate SSL socket");
    return false;
  }
  jsConsoleRemoveInputLine();
  jsConsolePrintString("Connecting with TLS...\n");
  if (!setUp(*s, options)) return false;
  sessions[sckt] = std::move(s);
  jsConsoleRemoveInputLine();
  jsConsolePrintString("Performing the SSL/TLS handshake...\n");
  return true;
}

void tlsFreeSocket(JsNetwork *net, int sckt) {
  netSetSocketTls(sckt, false);
  auto it = sessions.find(sckt);
  if (it == sessions.end()) return;
  Session &s = *it->second;
  // Tell the peer that the end is the end (not a cut), if it can be sent without waiting; a
  // peer's own close-notify is answered so.
  if (net && !s.connecting && (!s.failure || s.failure == SOCKET_ERR_CLOSED)) {
    UsingNetwork using_(s, net);
    mbedtls_ssl_close_notify(&s.ssl);
  }
  sessions.erase(it);
}

int tlsRecv(JsNetwork *net, int sckt, void *buf, size_t len) {
  Session *s = findSession(sckt);
  if (!s) return SOCKET_ERR_CLOSED;
  if (s->failure) return s->failure;
  UsingNetwork using_(*s, net);
  if (s->connecting)
    if (int r = advanceHandshake(*s)) return r;
  int n = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char *>(buf), len);
  if (n > 0) {
    // Decrypted bytes the socket no longer shows as readable: the next pass reads them.
    if (mbedtls_ssl_get_bytes_avail(&s->ssl) || mbedtls_ssl_check_pending(&s->ssl))
      networkNotifyActivity();
    return n;
  }
  if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
  if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || n == MBEDTLS_ERR_SSL_CONN_EOF)
    return failSession(*s, SOCKET_ERR_CLOSED);
  return failSession(*s, n);
}

// A write the library could not finish is retried with the same length: it has encrypted that
// many bytes already, and reports them sent only once they are.
int tlsSend(JsNetwork *net, int sckt, const void *buf, size_t len) {
  Session *s = findSession(sckt);
  if (!s) return SOCKET_ERR_CLOSED;
  if (s->failure) return s->failure;
  UsingNetwork using_(*s, net);
  if (s->connecting) {
    int r = advanceHandshake(*s);
    if (r == SOCKET_ERR_NO_CONN) return 0;
    if (r) return r;
  }
  size_t length = s->pendingWrite ? s->pendingWrite : len;
  if (length > len) return failSession(*s, SOCKET_ERR_UNKNOWN); // the bytes offered went away
  int n = mbedtls_ssl_write(&s->ssl, static_cast<const unsigned char *>(buf), length);
  if (n >= 0) {
    s->pendingWrite = 0;
    return n;
  }
  if (n == MBEDTLS_ERR_SSL_WANT_WRITE || n == MBEDTLS_ERR_SSL_WANT_READ) {
    s->pendingWrite = length;
    return 0;
  }
  return failSession(*s, n);
}

uint8_t tlsWaitFor(JsNetwork *, int sckt, uint8_t what) {
  Session *s = findSession(sckt);
  if (!s || s->failure || !s->connecting) return what;
  return s->handshakeWaits;
}

} // namespace

void netTlsInit() {
  netTlsHooks.newSocket = tlsNewSocket;
  netTlsHooks.freeSocket = tlsFreeSocket;
  netTlsHooks.recv = tlsRecv;
  netTlsHooks.send = tlsSend;
  netTlsHooks.waitFor = tlsWaitFor;
}

void netTlsKill() {
  for (auto &entry : sessions) netSetSocketTls(entry.first, false);
  sessions.clear();
}

size_t netTlsSessionCount() { return sessions.size(); }
