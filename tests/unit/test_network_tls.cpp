// TLS sessions against an mbed TLS server held in memory, through a network record whose sockets
// are byte queues: the handshake as the engine sees it (recv says "still connecting", the socket
// waits for what the handshake needs), data both ways, decrypted bytes left over, a write that had
// to wait retried with its own length, close-notify both ways, the peer check, failed handshakes
// and refused set-ups, and the session gone once its socket is closed.
#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "exec_fixture.h"
#include "network.h"
#include "network_tls.h"
#include "socketerrors.h"

namespace {

constexpr int SOCKET = 7;

// ---- the peer: a TLS server of mbed TLS's own over two byte queues -----------------------------
struct MemoryPeer {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_pk_context key;
  mbedtls_x509_crt crt;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  std::string certPem;
  std::string toPeer, toClient; // bytes in flight each way
  size_t room = SIZE_MAX;       // how many more bytes the client's sends may hand over
  int recvResult = 0;           // what the client's recv returns when nothing is queued
  bool closed = false;          // the client closed its socket
  uint8_t waitedFor = 0xFF;     // what the client's socket was last set to wait for
  bool handshakeDone = false;
  int sends = 0; // calls of the client's send that handed bytes over

  MemoryPeer() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&key);
    mbedtls_x509_crt_init(&crt);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    EXPECT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);
    makeCertificate();
    EXPECT_EQ(mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER,
                                          MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT),
              0);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    EXPECT_EQ(mbedtls_ssl_conf_own_cert(&conf, &crt, &key), 0);
    EXPECT_EQ(mbedtls_ssl_setup(&ssl, &conf), 0);
    mbedtls_ssl_set_bio(&ssl, this, peerSend, peerRecv, nullptr);
  }
  ~MemoryPeer() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&crt);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }

  // A self-signed certificate for "localhost" on a new P-256 key.
  void makeCertificate() {
    ASSERT_EQ(mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    ASSERT_EQ(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key),
                                  mbedtls_ctr_drbg_random, &drbg),
              0);
    mbedtls_x509write_cert w;
    mbedtls_x509write_crt_init(&w);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    mbedtls_mpi_lset(&serial, 1);
    mbedtls_x509write_crt_set_version(&w, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&w, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&w, &key);
    mbedtls_x509write_crt_set_issuer_key(&w, &key);
    mbedtls_x509write_crt_set_subject_name(&w, "CN=localhost");
    mbedtls_x509write_crt_set_issuer_name(&w, "CN=localhost");
    mbedtls_x509write_crt_set_serial(&w, &serial);
    mbedtls_x509write_crt_set_validity(&w, "20200101000000", "20991231235959");
    mbedtls_x509write_crt_set_basic_constraints(&w, 1, 0);
    unsigned char pem[4096];
    int r = mbedtls_x509write_crt_pem(&w, pem, sizeof pem, mbedtls_ctr_drbg_random, &drbg);
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&w);
    ASSERT_EQ(r, 0);
    certPem = reinterpret_cast<const char *>(pem);
    ASSERT_EQ(mbedtls_x509_crt_parse(&crt, pem, certPem.size() + 1), 0);
  }

  static int peerSend(void *self, const unsigned char *buf, size_t len) {
    static_cast<MemoryPeer *>(self)->toClient.append(reinterpret_cast<const char *>(buf), len);
    return static_cast<int>(len);
  }
  static int peerRecv(void *self, unsigned char *buf, size_t len) {
    std::string &q = static_cast<MemoryPeer *>(self)->toPeer;
    if (q.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
    size_t n = std::min(len, q.size());
    std::copy_n(q.begin(), n, buf);
    q.erase(0, n);
    return static_cast<int>(n);
  }

  void step() {
    if (!handshakeDone) handshakeDone = mbedtls_ssl_handshake(&ssl) == 0;
  }
  void write(const std::string &data) {
    ASSERT_EQ(
        mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char *>(data.data()), data.size()),
        static_cast<int>(data.size()));
  }
  std::string read() {
    std::string got;
    unsigned char buf[4096];
    for (int n; (n = mbedtls_ssl_read(&ssl, buf, sizeof buf)) > 0;)
      got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    return got;
  }
};

MemoryPeer *peer;

// ---- the network record: one socket whose bytes go to and come from the peer -------------------
int fakeCreate(JsNetwork *, uint32_t, uint16_t) { return SOCKET; }
void fakeClose(JsNetwork *, int) { peer->closed = true; }
int fakeRecv(JsNetwork *, int, void *buf, size_t len) {
  if (peer->toClient.empty()) return peer->recvResult;
  size_t n = std::min(len, peer->toClient.size());
  std::copy_n(peer->toClient.begin(), n, static_cast<char *>(buf));
  peer->toClient.erase(0, n);
  return static_cast<int>(n);
}
int fakeSend(JsNetwork *, int, const void *buf, size_t len) {
  size_t n = std::min(len, peer->room);
  peer->room -= n;
  if (n) peer->sends++;
  peer->toPeer.append(static_cast<const char *>(buf), n);
  return static_cast<int>(n);
}
void fakeWaitFor(JsNetwork *, int, uint8_t what) { peer->waitedFor = what; }

class TlsSessions : public ExecutorTest {
protected:
  MemoryPeer server;
  JsNetwork net{};

  void SetUp() override {
    ExecutorTest::SetUp();
    peer = &server;
    netTlsInit();
    net.chunkSize = 536;
    net.createsocket = fakeCreate;
    net.closesocket = fakeClose;
    net.recv = fakeRecv;
    net.send = fakeSend;
    net.waitFor = fakeWaitFor;
  }
  void TearDown() override {
    netTlsKill();
    peer = nullptr;
    ExecutorTest::TearDown();
  }

  // Options from source text, with "ca" set to the peer's certificate when asked.
  [[nodiscard]] JsVar *options(const char *code, bool withCa) {
    JsVar *o = eval(code);
    if (withCa) jsvObjectSetChildAndUnLock(o, "ca", jsvNewFromString(server.certPem.c_str()));
    return o;
  }
  // Opens the socket with TLS; its result (negative: refused).
  int open(JsVar *opts) { return netCreateSocket(&net, 0x0100007F, 443, NET_FLAG_TLS, opts); }
  // The client's recv and the peer's handshake in turn, until recv stops saying "connecting".
  int handshake() {
    char buf[64];
    int r = SOCKET_ERR_NO_CONN;
    for (int i = 0; i < 20 && r == SOCKET_ERR_NO_CONN; i++) {
      r = netRecv(&net, SOCKET, buf, sizeof buf);
      server.step();
    }
    return r;
  }
  std::string recvAll() {
    std::string got;
    char buf[536];
    for (int n; (n = netRecv(&net, SOCKET, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // What f printed, with any exception it raised dropped.
  template <typename F> std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    return out;
  }
  void connect() {
    JsvLocked opts(options("({host: 'localhost'})", true));
    int opened = 0, done = 0;
    std::string out = printed([&] {
      opened = open(opts.get());
      done = handshake();
    });
    ASSERT_EQ(opened, SOCKET);
    ASSERT_EQ(done, 0) << out;
  }
};

TEST_F(TlsSessions, HandshakeDataAndCloseNotify) {
  JsvLocked opts(options("({host: 'localhost'})", true));
  // The handshake opens with a ClientHello, then waits for the peer's answer, whatever the
  // engine would wait for; it is "still connecting" until it is done.
  int opened = 0, sent = 0, first = 0, done = 0;
  char buf[64];
  std::string out = printed([&] {
    opened = open(opts.get());
    sent = netSend(&net, SOCKET, "x", 1);
    netWaitFor(&net, SOCKET, NET_WAIT_READ | NET_WAIT_WRITE);
    first = netRecv(&net, SOCKET, buf, sizeof buf);
    done = handshake();
  });
  ASSERT_EQ(opened, SOCKET);
  EXPECT_TRUE(netSocketIsTls(SOCKET));
  EXPECT_EQ(netTlsSessionCount(), 1u);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(server.waitedFor, NET_WAIT_READ);
  EXPECT_EQ(first, SOCKET_ERR_NO_CONN);
  ASSERT_EQ(done, 0) << out;
  EXPECT_EQ(server.sends, 2) << "each of the client's two flights goes out in one piece";
  EXPECT_NE(out.find("Verifying peer X.509 certificate..."), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  netWaitFor(&net, SOCKET, NET_WAIT_WRITE);
  EXPECT_EQ(server.waitedFor, NET_WAIT_WRITE); // connected: the engine's wish as it is

  // A record larger than one read: what is left is decrypted but no longer readable on the
  // socket, so the engine is told to look again.
  std::string big(3000, 'b');
  server.write(big);
  networkTakeActivity();
  EXPECT_EQ(netRecv(&net, SOCKET, buf, sizeof buf), 64);
  EXPECT_TRUE(networkTakeActivity());
  EXPECT_EQ(recvAll(), big.substr(64));
  EXPECT_EQ(netSend(&net, SOCKET, "ping", 4), 4);
  EXPECT_EQ(server.read(), "ping");

  // The peer's close-notify ends the stream normally, and goes on doing so.
  EXPECT_EQ(mbedtls_ssl_close_notify(&server.ssl), 0);
  EXPECT_EQ(netRecv(&net, SOCKET, buf, sizeof buf), SOCKET_ERR_CLOSED);
  EXPECT_EQ(netRecv(&net, SOCKET, buf, sizeof buf), SOCKET_ERR_CLOSED);
  netCloseSocket(&net, SOCKET);
  EXPECT_TRUE(server.closed);
  EXPECT_FALSE(netSocketIsTls(SOCKET));
  EXPECT_EQ(netTlsSessionCount(), 0u);
}

TEST_F(TlsSessions, ClosingSendsCloseNotify) {
  connect();
  netCloseSocket(&net, SOCKET);
  EXPECT_EQ(netTlsSessionCount(), 0u);
  unsigned char buf[16];
  EXPECT_EQ(mbedtls_ssl_read(&server.ssl, buf, sizeof buf), MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY);
}

TEST_F(TlsSessions, WriteThatWaitsIsRetriedWithItsLength) {
  connect();
  // The socket takes part of the record, then nothing: the write waits. Offered again with
  // more bytes behind it, it reports only the bytes it had encrypted, and the rest follows.
  std::string data = std::string(100, 'a') + std::string(436, 'z');
  server.room = 30;
  EXPECT_EQ(netSend(&net, SOCKET, data.data(), 100), 0);
  server.room = 0;
  EXPECT_EQ(netSend(&net, SOCKET, data.data(), 100), 0);
  server.room = SIZE_MAX;
  int sent = netSend(&net, SOCKET, data.data(), data.size());
  ASSERT_EQ(sent, 100);
  EXPECT_EQ(netSend(&net, SOCKET, data.data() + sent, data.size() - sent), 436);
  EXPECT_EQ(server.read(), data);
}

TEST_F(TlsSessions, PeerCheck) {
  // The peer's own certificate as "ca" verifies it for its name only; without "ca" the system's
  // store does not know it; opting out connects to anything, with a warning.
  struct {
    const char *options;
    bool withCa;
    int result;
    const char *printed;
  } cases[] = {
      {"({host: 'localhost'})", true, 0, "Verifying peer"},
      {"({host: 'other.test'})", true, SOCKET_ERR_SSL_HAND, "does not match with the expected CN"},
      {"({host: 'localhost'})", false, SOCKET_ERR_SSL_HAND, "not correctly signed"},
      {"({host: 'other.test', rejectUnauthorized: false})", false, 0,
       "WARNING: rejectUnauthorized is false"},
  };
  bool systemStore = access(NET_TLS_SYSTEM_CA_FILE, R_OK) == 0;
  for (auto &c : cases) {
    if (!c.withCa && c.result && !systemStore) continue; // the store is what refuses it
    MemoryPeer fresh;
    peer = &fresh;
    JsvLocked opts(eval(c.options));
    if (c.withCa)
      jsvObjectSetChildAndUnLock(opts.get(), "ca", jsvNewFromString(fresh.certPem.c_str()));
    int opened = 0, r = SOCKET_ERR_NO_CONN, again = 0;
    std::string out = printed([&] {
      opened = open(opts.get());
      char buf[16];
      for (int i = 0; i < 20 && r == SOCKET_ERR_NO_CONN; i++) {
        r = netRecv(&net, SOCKET, buf, sizeof buf);
        fresh.step();
      }
      again = netRecv(&net, SOCKET, buf, sizeof buf);
      netCloseSocket(&net, SOCKET);
    });
    EXPECT_EQ(opened, SOCKET) << c.options;
    EXPECT_EQ(r, c.result) << c.options << out;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.options << out;
    EXPECT_EQ(again, r ? r : 0) << c.options << ": a failed session stays failed";
  }
  peer = &server;
  EXPECT_EQ(netTlsSessionCount(), 0u);
}

TEST_F(TlsSessions, FailedHandshakes) {
  // Not TLS at all, an end of stream, and the connection's own failure (which keeps its code).
  struct {
    const char *reply;
    int recvResult;
    int result;
  } cases[] = {
      {"HTTP/1.0 400 Bad Request\r\n\r\n", 0, SOCKET_ERR_SSL_HAND},
      {"", SOCKET_ERR_CLOSED, SOCKET_ERR_SSL_HAND},
      {"", SOCKET_ERR_RESET, SOCKET_ERR_RESET},
  };
  for (auto &c : cases) {
    JsvLocked opts(eval("({rejectUnauthorized: false})"));
    int opened = 0, first = 0, second = 0, sent = 0;
    char buf[16];
    server.toClient.clear();
    std::string out = printed([&] {
      opened = open(opts.get());
      first = netRecv(&net, SOCKET, buf, sizeof buf);
      server.toClient = c.reply;
      server.recvResult = c.recvResult;
      second = netRecv(&net, SOCKET, buf, sizeof buf);
      sent = netSend(&net, SOCKET, "x", 1);
      netCloseSocket(&net, SOCKET);
    });
    EXPECT_EQ(opened, SOCKET);
    EXPECT_EQ(first, SOCKET_ERR_NO_CONN);
    EXPECT_EQ(second, c.result) << c.reply << out;
    EXPECT_EQ(sent, c.result) << "a failed session stays failed";
    bool reported = out.find("Failed! mbedtls_ssl_handshake returned") != std::string::npos;
    EXPECT_EQ(reported, c.result == SOCKET_ERR_SSL_HAND) << out;
    server.recvResult = 0;
  }
  EXPECT_EQ(netTlsSessionCount(), 0u);
}

TEST_F(TlsSessions, RefusedSetUps) {
  // Each refusal closes the socket it was given and leaves no session.
  struct {
    const char *options;
    const char *message;
  } cases[] = {
      {"({ca: 'no/such/file.pem'})", "File \"no/such/file.pem\" not found"},
      {"({ca: 'no/such/file.pem'})", "mbedtls_x509_crt_parse of 'ca': -0x1"},
      {"({cert: new Array(30).join('not a certificate ')})", "mbedtls_x509_crt_parse of 'cert'"},
      {"({key: function() { return new Array(30).join('not a key '); }})", "mbedtls_pk_parse_key"},
      {"({key: function() { throw new Error('no key'); }})", "mbedtls_pk_parse_key: -0x1"},
  };
  for (auto &c : cases) {
    JsvLocked opts(eval(c.options));
    server.closed = false;
    int r = 0;
    std::string out = printed([&] { r = open(opts.get()); });
    EXPECT_LT(r, 0) << c.options;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.options << out;
    EXPECT_TRUE(server.closed);
    EXPECT_FALSE(netSocketIsTls(SOCKET));
    EXPECT_EQ(netTlsSessionCount(), 0u);
  }
  // A key given by a function is asked for once.
  JsvLocked opts(eval("var calls = 0; ({rejectUnauthorized: false, key: function() { calls++; "
                      "return new Array(30).join('not a key '); }})"));
  printed([&] { EXPECT_LT(open(opts.get()), 0); });
  JsvLocked calls(eval("calls"));
  EXPECT_EQ(jsvGetInteger(calls.get()), 1);
}

} // namespace
