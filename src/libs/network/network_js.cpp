// The JavaScript back end. Each operation calls one method of the "JSN" object with the execution
// state saved around the call and restored afterwards, so a call made from the idle loop or from
// inside a built-in leaves the caller's state as it was; a method that throws fails its
// operation (its exception is reported by the loop as uncaught).
#include "network_js.h"

#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "socketerrors.h"

namespace {
constexpr const char *JSN_VAR = "JSN";
constexpr const char *DNS_VAR = "DNS";
constexpr uint32_t ADDRESS_FROM_NAME = 0xFFFFFFFF; // "the name stored as DNS"

struct CallResult {
  JsvLocked value;
  bool failed = false;
};

// Calls the method `name` (found through the prototype chain) with the object as `this`; nothing
// when it is no function.
CallResult callFn(const char *name, int argCount, JsVar **args) {
  CallResult r;
  JsvLocked object(jsvObjectGetChild(execInfo.hiddenRoot, JSN_VAR, 0));
  if (!object) return r;
  JsvLocked method(jspGetNamedField(object.get(), name, false));
  if (!jsvIsFunction(method.get())) return r;
  JsExecInfo saved = execInfo;
  r.value.reset(jspExecuteFunction(method.get(), object.get(), argCount, args));
  r.failed = execInfo.execute.load() & (EXF_EXCEPTION | EXF_ERROR | EXF_INTERRUPTED);
  execInfo.lex = saved.lex;
  for (unsigned i = 0; i < JSPARSE_MAX_SCOPES; i++) execInfo.scopes[i] = saved.scopes[i];
  execInfo.scopeCount = saved.scopeCount;
  execInfo.thisVar = saved.thisVar;
  execInfo.execute.replace(~static_cast<uint32_t>(EXF_ASYNC_MASK), saved.execute.load());
  return r;
}

[[nodiscard]] JsVar *hostText(uint32_t host) {
  if (!host) return nullptr;
  if (host == ADDRESS_FROM_NAME) {
    JsVar *dns = jsvObjectGetChild(execInfo.hiddenRoot, DNS_VAR, 0);
    if (dns) return dns;
  }
  auto bytes = reinterpret_cast<const unsigned char *>(&host);
  return networkGetAddressAsString(bytes, 4, 10, '.');
}

void jsIdle(JsNetwork *) {}
bool jsCheckError(JsNetwork *) { return true; }

int jsCreateSocket(JsNetwork *, uint32_t host, uint16_t port) {
  JsvLocked text(hostText(host));
  JsvLocked portVar(jsvNewFromInteger(port));
  JsVar *args[2] = {text.get(), portVar.get()};
  CallResult r = callFn("create", 2, args);
  if (r.failed || !jsvIsNumeric(r.value.get())) return SOCKET_ERR_UNKNOWN;
  return jsvGetInteger(r.value.get());
}

void jsCloseSocket(JsNetwork *, int sckt) {
  JsvLocked s(jsvNewFromInteger(sckt));
  JsVar *arg = s.get();
  callFn("close", 1, &arg);
}

// Anything but a number means nothing is pending: a back end without accept must not make a new
// connection on every pass.
int jsAccept(JsNetwork *, int sckt) {
  JsvLocked s(jsvNewFromInteger(sckt));
  JsVar *arg = s.get();
  CallResult r = callFn("accept", 1, &arg);
  if (r.failed || !jsvIsNumeric(r.value.get())) return -1;
  return jsvGetInteger(r.value.get());
}

NetLookup jsGetHostByName(JsNetwork *, const char *name, uint32_t *address, uint32_t *) {
  jsvObjectSetChildAndUnLock(execInfo.hiddenRoot, DNS_VAR, jsvNewFromString(name));
  *address = ADDRESS_FROM_NAME;
  return NET_LOOKUP_FOUND;
}

// A string is data (at most len bytes of it are taken); a number is passed on (-11: not connected
// yet; positive numbers carry no data and count as nothing); anything else ends the connection.
int jsRecv(JsNetwork *, int sckt, void *buf, size_t len) {
  JsvLocked s(jsvNewFromInteger(sckt));
  JsvLocked l(jsvNewFromInteger(static_cast<JsVarInt>(len)));
  JsVar *args[2] = {s.get(), l.get()};
  CallResult r = callFn("recv", 2, args);
  if (r.failed) return SOCKET_ERR_UNKNOWN;
  if (jsvIsString(r.value.get())) {
    size_t n = jsvGetStringLength(r.value.get());
    if (n > len) n = len;
    JsvStringIter it(r.value.get(), 0);
    for (size_t i = 0; i < n; i++, it.next()) static_cast<char *>(buf)[i] = it.ch();
    return static_cast<int>(n);
  }
  if (jsvIsNumeric(r.value.get())) {
    JsVarInt n = jsvGetInteger(r.value.get());
    return n < 0 ? static_cast<int>(n) : 0;
  }
  return SOCKET_ERR_CLOSED;
}

int jsSend(JsNetwork *, int sckt, const void *buf, size_t len) {
  JsvLocked s(jsvNewFromInteger(sckt));
  JsvLocked data(jsvNewFromStringBuf(static_cast<const char *>(buf), len));
  if (!data) return 0;
  JsVar *args[2] = {s.get(), data.get()};
  CallResult r = callFn("send", 2, args);
  if (r.failed) return SOCKET_ERR_UNKNOWN;
  JsVarInt n = jsvGetInteger(r.value.get());
  return n > static_cast<JsVarInt>(len) ? static_cast<int>(len) : static_cast<int>(n);
}

} // namespace

void netSetCallbacks_js(JsNetwork *net) {
  net->chunkSize = 536;
  net->idle = jsIdle;
  net->checkError = jsCheckError;
  net->createsocket = jsCreateSocket;
  net->closesocket = jsCloseSocket;
  net->accept = jsAccept;
  net->gethostbyname = jsGetHostByName;
  net->cancelLookup = nullptr;
  net->recv = jsRecv;
  net->send = jsSend;
  net->waitFor = nullptr;
  net->localPort = nullptr;
  net->polled = true;
}

void net_js_setObj(JsVar *object) { jsvObjectSetChild(execInfo.hiddenRoot, JSN_VAR, object); }
