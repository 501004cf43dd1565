// The current network and its record of operations, the activity flag the engine's passes wait
// for, the TLS set and hooks, and the address utilities. The back ends are network_linux and
// network_js. Main thread only. Lock contract as in network.h.
#include "network.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "jsevents.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "network_js.h"
#include "network_linux.h"

// Callers fill a JsNetwork record with one of the networkGet functions, pass it to the net*
// operations, and hand it to networkFree. Between those calls networkCurrentStruct points at the
// record. The choice of back end lives in a string under the hidden root and is read back on each
// get, so the record itself can be a short-lived local. Each net* operation either calls the back
// end's function pointer directly or, for a socket marked in tlsSockets, goes through netTlsHooks
// first. The TLS marks, the activity flag and the keep-alive descriptor are process-wide and
// outlive any single record.
uint8_t networkState = NETSTATE_ONLINE;
// Starts with null pointers, which the socket operations test before calling a hook.
JsNetTlsHooks netTlsHooks{};

namespace {
constexpr const char *NETWORK_VAR = "net";
JsNetwork *networkCurrentStruct = nullptr;
bool activity = false;
int keepAliveFd = -1;             // an eventfd that never becomes ready, registered as keepAlive
std::vector<uint64_t> tlsSockets; // one bit per socket number

// Fills the operations by type and makes the record current; false for an unknown type.
bool loadNetwork(JsNetwork *net) {
  // One byte longer than the record for the terminating zero. Clearing it first means that a
  // stored string shorter than 8 bytes reads as zeros in the rest.
  char bytes[sizeof(JsNetworkData) + 1];
  std::memset(bytes, 0, sizeof bytes);
  jsvGetStringChars(net->networkVar, 0, bytes, sizeof bytes - 1);
  std::memcpy(&net->data, bytes, sizeof net->data);
  switch (net->data.type) {
  case NETWORKTYPE_LINUX: netSetCallbacks_linux(net); break;
  case NETWORKTYPE_JS: netSetCallbacks_js(net); break;
  default:
    jsError("Unknown network device %d", static_cast<int>(net->data.type));
    networkCurrentStruct = nullptr;
    // A refused record gives up its lock here, so a caller that gets false has nothing to free.
    jsvUnLock(net->networkVar);
    net->networkVar = nullptr;
    return false;
  }
  networkCurrentStruct = net;
  return true;
}
} // namespace

// ================================================================================================
// The current network
// ================================================================================================
void networkCreate(JsNetwork *net, JsNetworkType type) {
  *net = JsNetwork{};
  JsvLocked str(jsvNewStringOfLength(sizeof(JsNetworkData)));
  if (!str) return;
  jsvObjectSetChild(execInfo.hiddenRoot, NETWORK_VAR, str.get());
  // The lock passes from the local holder to the record, and networkFree gives it up later.
  net->networkVar = str.release();
  net->data.type = type;
  net->data.device = 0;
  std::memset(net->data.pins, 255, sizeof net->data.pins);
  // Must come before loadNetwork, which reads the type back from the string and overwrites
  // net->data with it.
  networkSet(net);
  loadNetwork(net);
}

bool networkWasCreated() {
  // Only looks, whereas networkGetFromVar would create the default network as a side effect.
  if (!execInfo.hiddenRoot) return false;
  JsvLocked var(jsvObjectGetChild(execInfo.hiddenRoot, NETWORK_VAR, 0));
  return var.get() != nullptr;
}

bool networkGetFromVar(JsNetwork *net) {
  *net = JsNetwork{};
  if (!execInfo.hiddenRoot) return false;
  net->networkVar = jsvObjectGetChild(execInfo.hiddenRoot, NETWORK_VAR, 0);
  if (!net->networkVar) {
    networkCreate(net, NETWORKTYPE_LINUX);
    // networkCreate returns nothing, so the variable tells the outcome: it is null both when no
    // string could be made and when the type was refused.
    return net->networkVar != nullptr;
  }
  return loadNetwork(net);
}

bool networkGetFromVarIfOnline(JsNetwork *net) {
  bool got = networkGetFromVar(net);
  if (got && networkState == NETSTATE_ONLINE) return true;
  jsError("Not connected to the internet");
  // The get succeeded but the state is not online: the lock is released here because callers free
  // only after true.
  if (got) networkFree(net);
  networkCurrentStruct = nullptr;
  return false;
}

void networkSet(JsNetwork *net) {
  if (!net->networkVar) return;
  char bytes[sizeof(JsNetworkData)];
  std::memcpy(bytes, &net->data, sizeof bytes);
  // The length is passed explicitly because the bytes contain zeros: type 3 is stored as 3, 0, 0,
  // 0, 0, 255, 255, 255.
  jsvSetString(net->networkVar, bytes, sizeof bytes);
}

void networkFree(JsNetwork *net) {
  networkCurrentStruct = nullptr;
  jsvUnLock(net->networkVar);
  net->networkVar = nullptr;
}

JsNetwork *networkGetCurrent() { return networkCurrentStruct; }

// ================================================================================================
// Activity
// ================================================================================================
void networkNotifyActivity() { activity = true; }

// Several notifications before one call count as one; a notification after it is kept for the next
// call.
bool networkTakeActivity() {
  bool was = activity;
  activity = false;
  return was;
}

void networkKeepAlive(bool keep) {
  // The descriptor doubles as the state, so repeating a request does nothing.
  if (keep == (keepAliveFd >= 0)) return;
  if (!keep) {
    // Unregistered before closing, so the event loop never holds a number that the system may
    // already have given to something else.
    jseRemoveFd(keepAliveFd);
    close(keepAliveFd);
    keepAliveFd = -1;
    return;
  }
  keepAliveFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (keepAliveFd >= 0 && !jseAddFd(keepAliveFd, 0, nullptr, nullptr, true)) {
    close(keepAliveFd);
    // Back to "not kept alive", so a later call with true tries again.
    keepAliveFd = -1;
  }
}

// ================================================================================================
// TLS
// ================================================================================================
bool netSocketIsTls(int sckt) {
  if (sckt < 0) return false;
  // Socket 70 is bit 6 of word 1. A socket past the end of the vector was never marked and counts
  // as plain.
  auto word = static_cast<size_t>(sckt) / 64;
  return word < tlsSockets.size() && (tlsSockets[word] >> (sckt % 64) & 1);
}

void netSetSocketTls(int sckt, bool tls) {
  if (sckt < 0) return;
  auto word = static_cast<size_t>(sckt) / 64;
  if (word >= tlsSockets.size()) {
    // Clearing a bit beyond the end needs no growth, since absent words already mean plain.
    if (!tls) return;
    tlsSockets.resize(word + 1, 0);
  }
  // The one must be 64 bits wide, as the shift goes up to 63.
  uint64_t bit = uint64_t{1} << (sckt % 64);
  tlsSockets[word] = tls ? tlsSockets[word] | bit : tlsSockets[word] & ~bit;
}

// ================================================================================================
// Socket operations
// ================================================================================================
int netCreateSocket(JsNetwork *net, uint32_t host, uint16_t port, uint32_t flags, JsVar *options) {
  int sckt = net->createsocket(net, host, port);
  if (sckt < 0) return sckt;
  // Socket numbers are reused, so a mark left by an earlier socket must not send this one through
  // the TLS hooks.
  netSetSocketTls(sckt, false);
  if (!(flags & NET_FLAG_TLS)) return sckt;
  if (!netTlsHooks.newSocket) {
    jsError("TLS is not available in this build");
    net->closesocket(net, sckt);
    return -1;
  }
  if (!netTlsHooks.newSocket(net, sckt, options)) {
    // No session exists and the mark is not set yet, so the back end's close is called directly,
    // without freeSocket.
    net->closesocket(net, sckt);
    return -1;
  }
  netSetSocketTls(sckt, true);
  return sckt;
}

void netCloseSocket(JsNetwork *net, int sckt) {
  // The session ends while its socket is still open. The mark is cleared next, so the number
  // starts plain when it is reused.
  if (netSocketIsTls(sckt) && netTlsHooks.freeSocket) netTlsHooks.freeSocket(net, sckt);
  netSetSocketTls(sckt, false);
  net->closesocket(net, sckt);
}

int netAccept(JsNetwork *net, int serverSckt) { return net->accept(net, serverSckt); }

bool netCheckError(JsNetwork *net) { return net->checkError(net); }

int netRecv(JsNetwork *net, int sckt, void *buf, size_t len) {
  // A marked socket without a hook reports the end of the stream instead of handing raw TLS bytes
  // to the caller.
  if (netSocketIsTls(sckt)) return netTlsHooks.recv ? netTlsHooks.recv(net, sckt, buf, len) : -1;
  return net->recv(net, sckt, buf, len);
}

int netSend(JsNetwork *net, int sckt, const void *buf, size_t len) {
  // Fails when the hook is absent, so that data meant for a TLS session never leaves unencrypted.
  if (netSocketIsTls(sckt)) return netTlsHooks.send ? netTlsHooks.send(net, sckt, buf, len) : -1;
  return net->send(net, sckt, buf, len);
}

void netWaitFor(JsNetwork *net, int sckt, uint8_t what) {
  if (netSocketIsTls(sckt) && netTlsHooks.waitFor) what = netTlsHooks.waitFor(net, sckt, what);
  // Null for the JavaScript back end, whose sockets are polled on each pass instead.
  if (net->waitFor) net->waitFor(net, sckt, what);
}

int netLocalPort(JsNetwork *net, int sckt) {
  return net->localPort ? net->localPort(net, sckt) : -1;
}

// ================================================================================================
// Addresses
// ================================================================================================
namespace {
bool isDecimal(char ch) { return ch >= '0' && ch <= '9'; }

bool onlyDigitsAndDots(const char *s) {
  for (; *s; s++)
    if (!isDecimal(*s) && *s != '.') return false;
  return true;
}
} // namespace

NetLookup networkGetHostByName(JsNetwork *net, const char *name, uint32_t *address,
                               uint32_t *ticket) {
  *address = 0;
  // The test for an empty name is needed because onlyDigitsAndDots is true for one.
  if (*name && onlyDigitsAndDots(name)) {
    *address = networkParseIPAddress(name);
    if (*address) return NET_LOOKUP_FOUND;
  }
  return net->gethostbyname(net, name, address, ticket);
}

uint32_t networkParseIPAddress(const char *text) {
  uint32_t address = 0;
  for (int octet = 0; octet < 4; octet++) {
    // The dot is required and skipped before octets 2 to 4. At the end of the text the comparison
    // fails and returns, so nothing past the terminator is read.
    if (octet && *text++ != '.') return 0;
    unsigned value = 0, digits = 0;
    // Reads up to four digits so that an overlong octet is noticed below, while value stays at
    // 9999 or less.
    for (; isDecimal(*text) && digits < 4; text++, digits++) value = value * 10 + (*text - '0');
    if (!digits || digits > 3 || value > 255) return 0;
    address |= value << (8 * octet);
  }
  return *text ? 0 : address;
}

bool networkParseMACAddress(unsigned char *bytes, const char *text) {
  int count = 0;
  while (*text && count < 6) {
    // The second digit is converted only if the first was valid and the text has not ended. The
    // range test below then refuses values above 15.
    int hi = chtod(text[0]), lo = hi >= 0 && text[1] ? chtod(text[1]) : -1;
    if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return false;
    // "1f" gives 1 * 16 + 15 = 31. Bytes are stored as they are read, so a false result can leave
    // the first ones overwritten.
    bytes[count++] = static_cast<unsigned char>(hi * 16 + lo);
    text += 2;
    if (*text == ':') text++;
    else break;
  }
  return count == 6 && !*text;
}

uint32_t networkFlipIPAddress(uint32_t address) {
  // Reverses the byte order, 0x01020304 to 0x04030201; applying it twice restores the value.
  return (address >> 24) | ((address >> 8) & 0xFF00) | ((address << 8) & 0xFF0000) |
         (address << 24);
}

JsVar *networkGetAddressAsString(const unsigned char *bytes, int count, unsigned base,
                                 char separator) {
  char text[64];
  size_t len = 0;
  int n = count < 0 ? -count : count;
  // Keeps 12 characters free for a separator, one number and its terminating zero. Longer input is
  // cut short silently: in base 16 with a separator, 18 bytes fit.
  for (int i = 0; i < n && len + 12 < sizeof text; i++) {
    // With count -4 the bytes 1, 2, 3, 4 are taken as 4, 3, 2, 1.
    unsigned byte = bytes[count < 0 ? n - 1 - i : i];
    if (i && separator) text[len++] = separator;
    if (base == 16) {
      text[len++] = "0123456789abcdef"[byte >> 4];
      text[len++] = "0123456789abcdef"[byte & 15];
    } else {
      itostr_extra(static_cast<int32_t>(byte), text + len, false, base);
      len += std::strlen(text + len);
    }
  }
  return jsvNewFromStringBuf(text, len);
}

void networkPutAddressAsString(JsVar *object, const char *name, const unsigned char *bytes,
                               int count, unsigned base, char separator) {
  jsvObjectSetChildAndUnLock(object, name,
                             networkGetAddressAsString(bytes, count, base, separator));
}
