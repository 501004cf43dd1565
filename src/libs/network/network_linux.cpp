// Linux sockets and host look-ups. Every socket is non-blocking and registered with the event seam
// as a keep-alive descriptor; what the loop's poll() waits for follows what the engine asks for
// (waitFor), so a socket whose data nobody takes is not watched for input and an idle server
// costs no wake-up. Errors and hang-ups are read by the engine's next recv. Look-ups run
// getaddrinfo on at most MAX_WORKERS detached threads.
#include "network_linux.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "jsevents.h"
#include "jshardware.h"
#include "jsutils.h"
#include "socketerrors.h"

namespace {

// ================================================================================================
// Socket states
// ================================================================================================
struct SocketState {
  bool open = false;
  bool connecting = false; // a connect is under way: ready means finished, one way or the other
  bool listening = false;
  bool inSeam = false; // registered with the event seam
  bool hungUp = false; // poll reported an error or hang-up
  bool warned = false; // a listening socket has reported running out of descriptors
  int error = 0;       // errno of a failed connect, returned by every recv and send
  uint8_t wanted = NET_WAIT_READ;
  JsSysTime retryAt = 0; // a listening socket out of descriptors accepts again from then
};
std::vector<SocketState> sockets; // by descriptor
unsigned backingOff = 0;          // listening sockets with retryAt set

// A listening socket that cannot accept for want of descriptors waits this long before trying
// again, instead of being reported ready (and failing) on every pass.
constexpr JsSysTime ACCEPT_RETRY_US = 100000;

SocketState *stateOf(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= sockets.size()) return nullptr;
  SocketState &s = sockets[static_cast<size_t>(fd)];
  return s.open ? &s : nullptr;
}

uint8_t seamEvents(const SocketState &s) {
  if (s.connecting) return JSE_WRITABLE;
  if (s.listening) return s.retryAt ? 0 : JSE_READABLE;
  return s.wanted & (JSE_READABLE | JSE_WRITABLE);
}

// A socket that hung up is reported ready whatever is asked for; while the engine does not read
// it (its data waits for a stream) it leaves the poll set, or the loop would never sleep.
void applyEvents(int fd, SocketState &s) {
  if (!s.inSeam) return;
  if (s.hungUp && !s.connecting && !(s.wanted & NET_WAIT_READ)) {
    jseRemoveFd(fd);
    s.inSeam = false;
    return;
  }
  jseSetFdEvents(fd, seamEvents(s));
}

void finishConnect(int fd, SocketState &s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  s.connecting = false;
  s.error = err;
}

void onSocketReady(int fd, uint8_t events, void *) {
  SocketState *s = stateOf(fd);
  if (!s) return;
  if (s->connecting) finishConnect(fd, *s);
  if (events & JSE_HANGUP) s->hungUp = true;
  applyEvents(fd, *s);
  networkNotifyActivity();
}

SocketState &addSocket(int fd, bool connecting, bool listening, int error) {
  auto index = static_cast<size_t>(fd);
  if (index >= sockets.size()) sockets.resize(index + 1);
  SocketState &s = sockets[index];
  s = SocketState{};
  s.open = true;
  s.connecting = connecting;
  s.listening = listening;
  s.error = error;
  s.inSeam = jseAddFd(fd, seamEvents(s), onSocketReady, nullptr, true);
  return s;
}

int errorCode(int err) {
  int code = socketErrorFromErrno(err);
  return code ? code : SOCKET_ERR_UNKNOWN;
}

// ================================================================================================
// Look-ups
// ================================================================================================
struct Job {
  std::string name;
  bool done = false;
  uint32_t address = 0; // 0: not found
};

// Shared with the workers, which hold it until they end: the descriptor they write to is closed
// only when the last holder lets go, so a worker that finishes after a reset never writes to a
// descriptor number that has been reused.
struct Resolver {
  std::mutex lock;
  std::deque<uint32_t> queue;             // tickets no worker has taken yet
  std::unordered_map<uint32_t, Job> jobs; // every look-up not yet collected or cancelled
  unsigned workers = 0;
  int wakeFd = -1;
  ~Resolver() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

constexpr unsigned MAX_WORKERS = 4;
std::shared_ptr<Resolver> resolver; // the main thread's hold
bool resolverInSeam = false;
uint32_t lastTicket = 0; // never reused within a process, so a stale ticket finds nothing

uint32_t lookUp(const std::string &name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  uint32_t address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

void runWorker(std::shared_ptr<Resolver> r) {
  std::unique_lock<std::mutex> hold(r->lock);
  while (!r->queue.empty()) {
    uint32_t ticket = r->queue.front();
    r->queue.pop_front();
    auto job = r->jobs.find(ticket);
    if (job == r->jobs.end()) continue; // cancelled
    std::string name = job->second.name;
    hold.unlock();
    uint32_t address = lookUp(name);
    hold.lock();
    job = r->jobs.find(ticket);
    if (job == r->jobs.end()) continue;
    job->second.done = true;
    job->second.address = address;
    uint64_t one = 1;
    ssize_t ignored = write(r->wakeFd, &one, sizeof one);
    (void)ignored;
  }
  r->workers--;
}

void onResolverReady(int fd, uint8_t, void *) {
  uint64_t count;
  while (read(fd, &count, sizeof count) > 0) {}
  networkNotifyActivity();
}

// While look-ups are outstanding the resolver's descriptor keeps a script running.
void updateResolverRegistration() {
  bool want = resolver && !resolver->jobs.empty();
  if (want == resolverInSeam) return;
  if (want)
    resolverInSeam = jseAddFd(resolver->wakeFd, JSE_READABLE, onResolverReady, nullptr, true);
  else {
    jseRemoveFd(resolver->wakeFd);
    resolverInSeam = false;
  }
}

bool ensureResolver() {
  if (resolver) return true;
  auto r = std::make_shared<Resolver>();
  r->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r->wakeFd < 0) return false;
  resolver = std::move(r);
  return true;
}

// Queues a look-up and starts a worker if fewer than MAX_WORKERS run; 0 when none could start.
uint32_t startLookUp(const char *name) {
  if (!ensureResolver()) return 0;
  uint32_t ticket = lastTicket = lastTicket % 0x7FFFFFFF + 1;
  std::lock_guard<std::mutex> hold(resolver->lock);
  resolver->jobs[ticket].name = name;
  resolver->queue.push_back(ticket);
  if (resolver->workers < MAX_WORKERS && resolver->workers < resolver->queue.size()) {
    try {
      std::thread(runWorker, resolver).detach();
      resolver->workers++;
    } catch (const std::system_error &) {
      if (!resolver->workers) { // nobody will ever take it
        resolver->jobs.erase(ticket);
        resolver->queue.pop_back();
        return 0;
      }
    }
  }
  return ticket;
}

bool isNumericText(const char *s) {
  for (; *s; s++)
    if ((*s < '0' || *s > '9') && *s != '.') return false;
  return true;
}

// ================================================================================================
// The operations
// ================================================================================================
void linuxIdle(JsNetwork *) {
  if (!backingOff) return;
  JsSysTime now = jshGetSystemTime();
  for (size_t fd = 0; fd < sockets.size(); fd++) {
    SocketState &s = sockets[fd];
    if (!s.open || !s.retryAt) continue;
    if (now < s.retryAt) {
      jseWakeAt(s.retryAt);
      continue;
    }
    s.retryAt = 0;
    backingOff--;
    applyEvents(static_cast<int>(fd), s);
  }
}

bool linuxCheckError(JsNetwork *) { return false; }

int createClient(uint32_t host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return errorCode(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = host;
  int r = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  int err = r == 0 ? 0 : errno;
  bool underWay = err == EINPROGRESS || err == EAGAIN || err == EINTR;
  // A connect that failed at once fails like one that fails later: through recv and send.
  addSocket(fd, underWay, false, underWay ? 0 : err);
  return fd;
}

int failServer(int fd, const char *message) {
  int code = errorCode(errno);
  jsError("%s", message);
  close(fd);
  return code;
}

int createServer(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    jsError("Socket creation failed");
    return errorCode(errno);
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    jsWarn("setsockopt(SO_REUSADDR) failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return failServer(fd, "Socket bind failed");
  if (listen(fd, SOMAXCONN) != 0) return failServer(fd, "Socket listen failed");
  addSocket(fd, false, true, 0);
  return fd;
}

int linuxCreateSocket(JsNetwork *, uint32_t host, uint16_t port) {
  return host ? createClient(host, port) : createServer(port);
}

void linuxCloseSocket(JsNetwork *, int fd) {
  SocketState *s = stateOf(fd);
  if (!s) return;
  if (s->inSeam) jseRemoveFd(fd);
  if (s->retryAt) backingOff--;
  *s = SocketState{};
  close(fd);
}

void backOff(int fd, SocketState &s) {
  if (!s.warned) jsWarn("Out of file descriptors: new connections wait");
  s.warned = true;
  s.retryAt = jshGetSystemTime() + ACCEPT_RETRY_US;
  backingOff++;
  applyEvents(fd, s);
  jseWakeAt(s.retryAt);
}

int linuxAccept(JsNetwork *, int fd) {
  SocketState *s = stateOf(fd);
  if (!s || !s->listening || s->retryAt) return -1;
  int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client >= 0) {
    s->warned = false;
    addSocket(client, false, false, 0);
    return client;
  }
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) backOff(fd, *s);
  return -1;
}

NetLookup linuxGetHostByName(JsNetwork *, const char *name, uint32_t *address, uint32_t *ticket) {
  *address = 0;
  if (!*ticket) {
    // Digits and dots that are not a dotted quad are no host name either (getaddrinfo would read
    // "1.2" as 1.0.0.2).
    if (!*name || isNumericText(name)) return NET_LOOKUP_NOT_FOUND;
    *ticket = startLookUp(name);
    updateResolverRegistration();
    return *ticket ? NET_LOOKUP_PENDING : NET_LOOKUP_NOT_FOUND;
  }
  if (!resolver) return NET_LOOKUP_NOT_FOUND;
  NetLookup result;
  {
    std::lock_guard<std::mutex> hold(resolver->lock);
    auto job = resolver->jobs.find(*ticket);
    if (job == resolver->jobs.end()) return NET_LOOKUP_NOT_FOUND;
    if (!job->second.done) return NET_LOOKUP_PENDING;
    *address = job->second.address;
    result = *address ? NET_LOOKUP_FOUND : NET_LOOKUP_NOT_FOUND;
    resolver->jobs.erase(job);
  }
  updateResolverRegistration();
  return result;
}

void linuxCancelLookup(JsNetwork *, uint32_t ticket) {
  if (!resolver) return;
  {
    std::lock_guard<std::mutex> hold(resolver->lock);
    resolver->jobs.erase(ticket);
  }
  updateResolverRegistration();
}

int linuxRecv(JsNetwork *, int fd, void *buf, size_t len) {
  SocketState *s = stateOf(fd);
  if (!s) return SOCKET_ERR_CLOSED;
  if (s->connecting) return SOCKET_ERR_NO_CONN;
  if (s->error) return errorCode(s->error);
  ssize_t n = ::recv(fd, buf, len, 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return SOCKET_ERR_CLOSED;
  return socketErrorFromErrno(errno);
}

int linuxSend(JsNetwork *, int fd, const void *buf, size_t len) {
  SocketState *s = stateOf(fd);
  if (!s) return SOCKET_ERR_CLOSED;
  if (s->connecting) return 0;
  if (s->error) return errorCode(s->error);
  ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  return socketErrorFromErrno(errno);
}

void linuxWaitFor(JsNetwork *, int fd, uint8_t what) {
  SocketState *s = stateOf(fd);
  if (!s || s->wanted == what) return;
  s->wanted = what;
  applyEvents(fd, *s);
}

int linuxLocalPort(JsNetwork *, int fd) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &len) != 0) return -1;
  return ntohs(address.sin_port);
}

} // namespace

void netSetCallbacks_linux(JsNetwork *net) {
  net->chunkSize = 536;
  net->idle = linuxIdle;
  net->checkError = linuxCheckError;
  net->createsocket = linuxCreateSocket;
  net->closesocket = linuxCloseSocket;
  net->accept = linuxAccept;
  net->gethostbyname = linuxGetHostByName;
  net->cancelLookup = linuxCancelLookup;
  net->recv = linuxRecv;
  net->send = linuxSend;
  net->waitFor = linuxWaitFor;
  net->localPort = linuxLocalPort;
  net->polled = false;
}

void netKill_linux() {
  for (size_t fd = 0; fd < sockets.size(); fd++)
    if (sockets[fd].open) linuxCloseSocket(nullptr, static_cast<int>(fd));
  sockets.clear();
  backingOff = 0;
  if (!resolver) return;
  if (resolverInSeam) jseRemoveFd(resolver->wakeFd);
  resolverInSeam = false;
  {
    std::lock_guard<std::mutex> hold(resolver->lock);
    resolver->jobs.clear();
    resolver->queue.clear();
  }
  resolver.reset();
}
