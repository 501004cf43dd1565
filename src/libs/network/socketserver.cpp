// The socket and HTTP engine: the three connection lists, the passes over them, HTTP heads, and
// the functions the net and http built-ins wrap. For an element K of "HttpSC" or "HttpCC" the
// socket object S is K's "res" for HTTP and K itself otherwise: a client sends from K and delivers
// to S, a server connection delivers to K (the request) and sends from S (the response).
// Main thread only. Lock contract as in socketserver.h.
#include "socketserver.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "jsevents.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_stream.h"
#include "socketerrors.h"

namespace {
// The lists are arrays in the hidden root, made on demand by getList. LIST_SERVER_CONNECTIONS
// takes HTTP requests only: a plain socket accepted by a server goes into LIST_CLIENT_CONNECTIONS,
// because from then on it is read, sent and closed just as an outgoing one is.
constexpr const char *LIST_SERVERS = "HttpS";
constexpr const char *LIST_SERVER_CONNECTIONS = "HttpSC";
constexpr const char *LIST_CLIENT_CONNECTIONS = "HttpCC";

// Bytes one recv or send moves: the back ends' chunk size, 536 for both.
constexpr size_t CHUNK_MAX = 536;
// A pass sends up to this many chunks to one socket while it takes them; the rest of the send
// buffer is cut off once per pass, so a large response is not copied once per chunk.
constexpr int SEND_CHUNKS_PER_PASS = 32;
// How often the JavaScript back end's sockets are looked at while any exist.
constexpr JsSysTime POLL_INTERVAL_US = 10000;

constexpr const char *REFUSED_HEAD_RESPONSE =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nServer: Quorvane 1v85\r\n"
    "Connection: close\r\n\r\n";

// Connections whose received data waits for its stream, or whose close waits for that: the next
// pass looks at them even without activity (a script's read() makes room).
unsigned heldConnections = 0;

// ---- small property helpers ---------------------------------------------------------------------
bool getBool(JsVar *o, const char *name) {
  return jsvGetBoolAndUnLock(jsvObjectGetChild(o, name, 0));
}
JsVarInt getInt(JsVar *o, const char *name) {
  return jsvGetIntegerAndUnLock(jsvObjectGetChild(o, name, 0));
}
void setBool(JsVar *o, const char *name, bool value) {
  jsvObjectSetChildAndUnLock(o, name, jsvNewFromBool(value));
}
void setInt(JsVar *o, const char *name, JsVarInt value) {
  jsvObjectSetChildAndUnLock(o, name, jsvNewFromInteger(value));
}
// "sckt" holds the socket number plus one, so that a missing property, which reads as 0, comes out
// as -1. Socket 0 is stored as 1. Code that writes "sckt" has to add the one.
int getSocket(JsVar *o) { return static_cast<int>(getInt(o, "sckt")) - 1; }
bool isNonEmptyString(JsVar *v) { return jsvIsString(v) && !jsvIsEmptyString(v); }
bool isHttp(JsVar *o) { return (socketGetType(o) & SOCKETTYPE_KIND_MASK) == SOCKETTYPE_HTTP; }

// Whether "dSnd" holds bytes past "dOff", the part of it already sent.
bool hasUnsent(JsVar *o) {
  JsvLocked data(jsvObjectGetChild(o, "dSnd", 0));
  return jsvIsString(data.get()) &&
         jsvGetStringLength(data.get()) > static_cast<size_t>(getInt(o, "dOff"));
}

// Gives a locked list that the caller releases, or null when the hidden root is gone or, without
// create, when the list was never made. Callers have to expect null.
[[nodiscard]] JsVar *getList(const char *name, bool create) {
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, name, create ? JSV_ARRAY : 0);
}

bool listHasElements(const char *name) {
  JsvLocked list(getList(name, false));
  return list && list->firstChild;
}

// The socket object of a connection: its "res" for HTTP, else itself.
[[nodiscard]] JsVar *socketObjectOf(JsVar *connection) {
  // Both branches return a lock of their own, so the caller releases the result without asking
  // which object it got. An HTTP connection without a "res" gives null, and the passes then drop
  // it from its list.
  return isHttp(connection) ? jsvObjectGetChild(connection, "res", 0) : jsvLockAgain(connection);
}

[[nodiscard]] JsVar *newError(int code) {
  JsVar *error = jsvNewWithFlags(JSV_OBJECT);
  if (!error) return nullptr;
  setInt(error, "code", code);
  const char *text = socketErrorString(code);
  jsvObjectSetChildAndUnLock(error, "message", jsvNewFromString(text ? text : ""));
  return error;
}

// Handlers are queued here, not called, so the passes can go on using their lists and objects
// after reporting an event.
void queueEvent(JsVar *object, const char *event, JsVar *arg) {
  if (!object) return;
  if (arg) jseQueueObjectCallbacks(object, event, &arg, 1);
  else jseQueueObjectCallbacks(object, event, nullptr, 0);
}

void queueError(JsVar *object, int code) {
  JsvLocked error(newError(code));
  queueEvent(object, "#onerror", error.get());
}

void queueClose(JsVar *object, bool hadError) {
  JsvLocked flag(jsvNewFromBool(hadError));
  queueEvent(object, "#onclose", flag.get());
}

// Marks a connection for closing at the next pass with this error code (0: no error).
void failConnection(JsVar *connection, int code) {
  // The connection stays in its list and keeps its socket until a pass sees "closeNow". The
  // activity notice below makes that pass happen on a back end that is not polled.
  setBool(connection, "closeNow", true);
  if (code) setInt(connection, "err", code);
  networkNotifyActivity();
}

void closeSocketOf(JsNetwork *net, JsVar *object) {
  // With net null or the network not online only the number is forgotten. Removing "sckt" also
  // makes a second call find no socket, so a number the back end has since given out again is not
  // closed by mistake.
  int sckt = getSocket(object);
  if (net && networkState == NETSTATE_ONLINE && sckt >= 0) netCloseSocket(net, sckt);
  jsvRemoveNamedChild(object, "sckt");
}

void cancelLookupOf(JsNetwork *net, JsVar *connection) {
  // Ticket 0 stands for no look-up under way, which is also what a missing "rslv" reads as.
  JsVarInt ticket = getInt(connection, "rslv");
  if (!ticket) return;
  if (net && net->cancelLookup) net->cancelLookup(net, static_cast<uint32_t>(ticket));
  jsvRemoveNamedChild(connection, "rslv");
}

// Pushes data into a stream; true when the stream took it.
bool deliver(JsVar *stream, JsVar *data, bool force = false) {
  return jswrap_stream_pushData(stream, data, force);
}

// ---- heads --------------------------------------------------------------------------------------
void appendChars(std::string &to, JsVar *str, size_t start, size_t end) {
  JsvStringIter it(str, static_cast<uint32_t>(start));
  for (size_t i = start; i < end && it.has(); i++, it.next()) to += it.ch();
}

[[nodiscard]] JsVar *newStringFrom(const std::string &s, long start, long end) {
  // The clamps let callers pass positions computed from missing parts: a start beyond the end,
  // such as first + 1 when no space was found, gives an empty string instead of a bad length.
  if (start < 0) start = 0;
  if (end > static_cast<long>(s.size())) end = static_cast<long>(s.size());
  if (end <= start) return jsvNewFromEmptyString();
  return jsvNewFromStringBuf(s.data() + start, static_cast<size_t>(end - start));
}

bool isHeaderSpace(char ch) { return ch == ' ' || ch == '\t'; }

// The header lines of a head (the first line is the request or status line), each added in order
// as name: value with the white space after the colon skipped; a name that occurs twice gives two
// entries, of which a look-up finds the first. Lines without a colon are passed over.
void addHeaderLines(JsVar *headers, const std::string &head) {
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string::npos) {
    lineStart += 2;
    size_t lineEnd = head.find("\r\n", lineStart);
    // The empty line that closes the head ends the loop, so nothing after it is taken for a
    // header.
    if (lineEnd == std::string::npos || lineEnd == lineStart) break;
    // The search does not stop at the end of the line, hence the check against lineEnd: a line
    // without a colon would otherwise borrow one from a later line. A colon in first place is
    // refused too, as it leaves no name.
    size_t colon = head.find(':', lineStart);
    if (colon != std::string::npos && colon > lineStart && colon < lineEnd) {
      size_t valueStart = colon + 1;
      while (valueStart < lineEnd && isHeaderSpace(head[valueStart])) valueStart++;
      std::string name = head.substr(lineStart, colon - lineStart);
      JsvLocked value(
          newStringFrom(head, static_cast<long>(valueStart), static_cast<long>(lineEnd)));
      if (value) jsvUnLock(jsvAddNamedChild(headers, value.get(), name.c_str()));
    }
    lineStart = lineEnd;
  }
}

// The request or status line: the texts before the first space, between the first and the
// second, and after the second (each "" when missing).
void addStartLine(JsVar *target, const std::string &head, bool isServer) {
  // For "GET /a HTTP/1.0" first is 3 and second is 6, which gives the method "GET" and the url
  // "/a". A space found beyond the line's end belongs to a header and is pulled back to lineEnd,
  // so the missing parts come out empty.
  long lineEnd = static_cast<long>(head.find("\r\n"));
  long first = static_cast<long>(head.find(' '));
  if (first < 0 || first > lineEnd) first = lineEnd;
  long second = static_cast<long>(head.find(' ', static_cast<size_t>(first) + 1));
  if (second < 0 || second > lineEnd) second = lineEnd;
  if (isServer) {
    jsvObjectSetChildAndUnLock(target, "method", newStringFrom(head, 0, first));
    jsvObjectSetChildAndUnLock(target, "url", newStringFrom(head, first + 1, second));
    return;
  }
  // Starting at 5 skips "HTTP/". For "HTTP/1.1 404 Not Found" first is 8 and second is 12: version
  // "1.1", status code "404" as a string, and a message that keeps its own space, since it runs to
  // the end of the line.
  jsvObjectSetChildAndUnLock(target, "httpVersion", newStringFrom(head, 5, first));
  jsvObjectSetChildAndUnLock(target, "statusCode", newStringFrom(head, first + 1, second));
  jsvObjectSetChildAndUnLock(target, "statusMessage", newStringFrom(head, second + 1, lineEnd));
}

// A CR or LF inside a value would end its line early and turn the rest into another header. Such
// text raises a script exception and nothing is appended; false also comes back when the value
// cannot be made a string.
bool appendSafe(JsVar *to, JsVar *text) {
  JsvLocked str(jsvAsString(text));
  if (!str) return false;
  if (!httpIsSafeHeaderText(str.get())) {
    jsExceptionHere(JSET_ERROR, "HTTP headers must not contain CR or LF: %q", str.get());
    return false;
  }
  jsvAppendStringVarComplete(to, str.get());
  return true;
}

// ================================================================================================
// Accepting
// ================================================================================================
bool acceptHttp(JsVar *server, int sckt) {
  JsvLocked request(jspNewObject(nullptr, "httpSRq"));
  JsvLocked response(jspNewObject(nullptr, "httpSRs"));
  JsvLocked list(getList(LIST_SERVER_CONNECTIONS, true));
  // Everything is created before anything is linked, so a failure leaves no half-built connection
  // in the list, and acceptStep closes the socket.
  if (!request || !response || !list) return false;
  socketSetType(request.get(), SOCKETTYPE_HTTP);
  jsvArrayPush(list.get(), request.get());
  jsvObjectSetChild(request.get(), "res", response.get());
  // The server's event is not queued yet: serverReceived finds the server again through "svr" once
  // the request head is complete.
  jsvObjectSetChild(request.get(), "svr", server);
  setInt(request.get(), "sckt", sckt + 1);
  return true;
}

bool acceptPlain(JsVar *server, int sckt) {
  JsvLocked socket(jspNewObject(nullptr, "Socket"));
  JsvLocked list(getList(LIST_CLIENT_CONNECTIONS, true));
  if (!socket || !list) return false;
  socketSetType(socket.get(), SOCKETTYPE_PLAIN);
  jsvArrayPush(list.get(), socket.get());
  setInt(socket.get(), "sckt", sckt + 1);
  // A plain connection has no head to wait for, so the server hears of it at once. "conn" stays
  // unset, so clientIo later queues "#onconnect" on the socket object itself too, at its first
  // receive that does not fail.
  queueEvent(server, "#onconnect", socket.get());
  return true;
}

// Every pending connection of every server, until the back end has none.
bool acceptStep(JsNetwork *net) {
  JsvLocked servers(getList(LIST_SERVERS, false));
  if (!servers) return false;
  bool busy = false;
  for (JsvObjectIter it(servers.get()); it.has(); it.next()) {
    JsvLocked server(it.value());
    int listening = getSocket(server.get());
    if (listening < 0) continue;
    // Any negative result ends the loop for this server and the next server gets its turn.
    for (int s; (s = netAccept(net, listening)) >= 0;) {
      busy = true;
      bool made = isHttp(server.get()) ? acceptHttp(server.get(), s) : acceptPlain(server.get(), s);
      if (!made) netCloseSocket(net, s); // no object to hold it: not left open
    }
  }
  return busy;
}

// ================================================================================================
// Sending
// ================================================================================================
int sendChunks(JsNetwork *net, int sckt, JsVar *data, size_t offset, size_t *sent) {
  char buf[CHUNK_MAX + 1];
  // A back end may ask for smaller chunks than CHUNK_MAX, but not for larger ones, since the
  // buffer is sized for CHUNK_MAX. Zero or a negative size means the full 536.
  size_t chunk = net->chunkSize > 0 && static_cast<size_t>(net->chunkSize) < CHUNK_MAX
                     ? static_cast<size_t>(net->chunkSize)
                     : CHUNK_MAX;
  *sent = 0;
  JsvStringIter it(data, static_cast<uint32_t>(offset));
  for (int i = 0; i < SEND_CHUNKS_PER_PASS && it.has(); i++) {
    size_t len = 0;
    for (; len < chunk && it.has(); it.next()) buf[len++] = it.ch();
    int r = netSend(net, sckt, buf, len);
    // The error wins over chunks already taken in this pass; socketSendData then leaves "dOff"
    // where it was.
    if (r < 0) return r;
    *sent += static_cast<size_t>(r);
    // The iterator has already moved past the whole chunk, so going on after a short send would
    // leave out the bytes not taken. With 1000 bytes waiting, of which 536 and then 100 are taken,
    // *sent is 636 and a later pass starts again from there.
    if (static_cast<size_t>(r) < len) break;
  }
  return 0;
}

// ================================================================================================
// Server connections
// ================================================================================================
struct ServerConnection {
  // The pointers are borrowed from locks that serverPass holds for one element, so the struct must
  // not outlive that turn of the loop. "name" is the list entry around the request, which is what
  // removal needs.
  JsVar *list, *name, *request, *response;
  bool busy = false;
};

void closeServerConnection(JsNetwork *net, ServerConnection &c, int code) {
  // 0 and -1 are orderly ends; only codes below -1 count as errors. A reset (-9) thus queues
  // "#onerror" on both objects before their "#onclose", whose argument is then true.
  bool hadError = code < SOCKET_ERR_CLOSED;
  JsvLocked pending(jsvObjectGetChild(c.request, "dRcv", 0));
  // No later pass will offer these bytes, so they are forced into the stream even if it is full.
  // Before "hdrs" is set, "dRcv" holds an unfinished head, which is not body data and is not
  // delivered.
  if (getBool(c.request, "hdrs") && isNonEmptyString(pending.get()) && !getBool(c.request, "drop"))
    deliver(c.request, pending.get(), true);
  if (hadError) {
    queueError(c.request, code);
    queueError(c.response, code);
  }
  queueClose(c.request, hadError);
  queueClose(c.response, hadError);
  closeSocketOf(net, c.request);
  // serverPass tests whether the entry is still in the list before it touches the connection
  // again, so this removal also keeps updateServerWait away from the closed socket.
  jsvRemoveChild(c.list, c.name);
  c.busy = true;
}

// A head that never ends within its cap: answered with 431, then the connection closes.
void refuseHead(ServerConnection &c) {
  // "drop" makes serverReceived ignore whatever still arrives, and "rfsd" lets the connection
  // close as soon as the answer is out, with no wait for a body. The server's request event is not
  // queued, because "hdrs" stays unset.
  setBool(c.request, "drop", true);
  jsvRemoveNamedChild(c.request, "dRcv");
  jsvObjectSetChildAndUnLock(c.response, "dSnd", jsvNewFromString(REFUSED_HEAD_RESPONSE));
  setBool(c.response, "close", true);
  setBool(c.request, "rfsd", true);
}

// Received bytes of a server connection: the head first (the request event once it is complete),
// then body bytes, counted once each in "cRcv" and pushed to the request.
void serverReceived(ServerConnection &c, const char *buf, int n) {
  if (getBool(c.request, "drop")) {
    // Dropped bytes are still counted, because bodyComplete compares this count with
    // Content-Length before the connection may close.
    setInt(c.request, "cRcv", getInt(c.request, "cRcv") + n);
    return;
  }
  JsvLocked data;
  if (!getBool(c.request, "hdrs")) {
    // A head may arrive in pieces. What came so far waits in "dRcv", and each receive appends to
    // it and searches the whole text again, so an end sequence split between two receives is still
    // found.
    data.reset(jsvObjectGetChild(c.request, "dRcv", 0));
    if (!data) data.reset(jsvNewFromEmptyString());
    if (!data) return;
    jsvAppendStringBuf(data.get(), buf, static_cast<size_t>(n));
    long end = httpFindHeadEnd(data.get());
    // Without an end the whole text is measured against the cap, with one only the head itself.
    // Body bytes that came along with a complete head therefore do not cause a refusal.
    if (end < 0 ? jsvGetStringLength(data.get()) > HTTP_SERVER_HEAD_MAX
                : static_cast<size_t>(end) > HTTP_SERVER_HEAD_MAX) {
      refuseHead(c);
      return;
    }
    // httpParseHeaders may release the string and put another in its place, so the lock is handed
    // over and taken back around the call. Keeping it in "data" meanwhile would release the old
    // string twice.
    JsVar *body = data.release();
    bool parsed = httpParseHeaders(&body, c.request, true);
    data.reset(body);
    if (!parsed) {
      jsvObjectSetChild(c.request, "dRcv", data.get());
      return;
    }
    setBool(c.request, "hdrs", true);
    JsvLocked server(jsvObjectGetChild(c.request, "svr", 0));
    JsVar *args[2] = {c.request, c.response};
    // Queued ahead of the first push of body bytes below, with the request and the response as
    // arguments.
    jseQueueObjectCallbacks(server.get(), "#onconnect", args, 2);
    // Only what follows the head counts as body: 300 bytes received with a head of 200 start the
    // count at 100.
    setInt(c.request, "cRcv", static_cast<JsVarInt>(jsvGetStringLength(data.get())));
  } else {
    data.reset(jsvNewFromStringBuf(buf, static_cast<size_t>(n)));
    if (!data) return;
    setInt(c.request, "cRcv", getInt(c.request, "cRcv") + n);
  }
  // What the stream refuses stays in "dRcv", and serverConnectionPass reads nothing more until it
  // has been taken. So at most one receive waits here per request, and a slow reader holds back
  // the peer instead of filling memory.
  if (isNonEmptyString(data.get()) && !deliver(c.request, data.get()))
    jsvObjectSetChild(c.request, "dRcv", data.get());
  else jsvRemoveNamedChild(c.request, "dRcv");
}

// Whether a response that has been sent whole may close: not while the request body announced by
// Content-Length is still arriving.
bool bodyComplete(ServerConnection &c) {
  JsvLocked headers(jsvObjectGetChild(c.request, "headers", 0));
  if (!jsvIsObject(headers.get())) return true;
  // A missing Content-Length reads as 0, so such a request counts as complete at once. With a
  // length of 1000 and 536 bytes received the answer is false and the connection stays open.
  JsvLocked length(httpGetHeader(headers.get(), "Content-Length"));
  return jsvGetInteger(length.get()) <= getInt(c.request, "cRcv");
}

void serverConnectionPass(JsNetwork *net, ServerConnection &c) {
  if (getBool(c.request, "closeNow"))
    return closeServerConnection(net, c, static_cast<int>(getInt(c.request, "err")));
  int sckt = getSocket(c.request);
  int error = 0, n = 0;
  bool headDone = getBool(c.request, "hdrs");
  JsvLocked pending(jsvObjectGetChild(c.request, "dRcv", 0));
  // Body bytes left over from an earlier pass go first, which keeps them in order ahead of
  // anything read now.
  if (headDone && isNonEmptyString(pending.get()) && deliver(c.request, pending.get())) {
    jsvRemoveNamedChild(c.request, "dRcv");
    pending.reset();
    c.busy = true;
  }
  bool held = headDone && isNonEmptyString(pending.get());
  if (!held) {
    char buf[CHUNK_MAX];
    n = netRecv(net, sckt, buf, sizeof buf);
    // A receive error does not return yet: the send below still gets its turn, and the close comes
    // after both.
    if (n < 0) error = n;
    if (n > 0) {
      c.busy = true;
      serverReceived(c, buf, n);
    }
  }
  JsvLocked sendData(jsvObjectGetChild(c.response, "dSnd", 0));
  if (hasUnsent(c.response)) {
    // The lock is given up because socketSendData may replace the string. The result has to be
    // stored back in "dSnd", or hasUnsent would measure the old string against the new offset.
    JsVar *data = sendData.release();
    int r = socketSendData(net, c.response, sckt, &data);
    sendData.reset(data);
    if (r < 0) error = r;
    if (r > 0) c.busy = true;
    jsvObjectSetChild(c.response, "dSnd", sendData.get());
  }
  // A failed pass closes (a peer that went away while the body was awaited included).
  if (error < 0) return closeServerConnection(net, c, error);
  // The connection stays until the response has been ended by the script and its last byte has
  // been taken by the back end.
  if (!getBool(c.response, "close") || hasUnsent(c.response)) return;
  // This comes before the body checks, as a refused request has no parsed headers and nothing of
  // it is worth waiting for.
  if (getBool(c.request, "rfsd")) return closeServerConnection(net, c, 0);
  if (n > 0) {
    networkNotifyActivity(); // the decision needs a pass that finds nothing more to read
    return;
  }
  if (!bodyComplete(c)) {
    // The response is out; a body nobody reads is read and dropped until it is complete.
    pending.reset(jsvObjectGetChild(c.request, "dRcv", 0));
    if (isNonEmptyString(pending.get())) {
      // The held bytes are in "cRcv" already, so throwing them away does not disturb the count.
      // With nothing held, the next pass reads again, and "drop" keeps later bytes from filling
      // the stream.
      setBool(c.request, "drop", true);
      jsvRemoveNamedChild(c.request, "dRcv");
    }
    return;
  }
  closeServerConnection(net, c, 0);
}

void updateServerWait(JsNetwork *net, JsVar *request, JsVar *response) {
  int sckt = getSocket(request);
  if (sckt < 0) return;
  JsvLocked pending(jsvObjectGetChild(request, "dRcv", 0));
  bool held = getBool(request, "hdrs") && isNonEmptyString(pending.get());
  // The count makes socketIdle run another pass without network activity, since it may be a
  // script's read() that makes room.
  if (held) heldConnections++;
  // A held connection does not wait for reading: its bytes would be reported as ready again and
  // again while no pass takes them. Writing is waited for only while something is unsent, as a
  // socket is writable most of the time.
  uint8_t what = static_cast<uint8_t>((held || getBool(request, "rfsd") ? 0 : NET_WAIT_READ) |
                                      (hasUnsent(response) ? NET_WAIT_WRITE : 0));
  netWaitFor(net, sckt, what);
}

bool serverPass(JsNetwork *net) {
  JsvLocked list(getList(LIST_SERVER_CONNECTIONS, false));
  if (!list) return false;
  bool busy = false;
  for (JsvLocked name(jsvLockSafe(list->firstChild)); name;) {
    // The successor is locked before the pass, because closing the connection takes the current
    // entry out of the list.
    JsvLocked next(jsvLockSafe(name->nextSibling));
    JsvLocked request(jsvSkipName(name.get()));
    JsvLocked response(jsvIsObject(request.get()) ? socketObjectOf(request.get()) : nullptr);
    if (request && response) {
      ServerConnection c{list.get(), name.get(), request.get(), response.get()};
      serverConnectionPass(net, c);
      busy |= c.busy;
      if (jsvIsChild(list.get(), name.get())) updateServerWait(net, request.get(), response.get());
    } else {
      jsvRemoveChild(list.get(), name.get());
    }
    name = std::move(next);
  }
  return busy;
}

// ================================================================================================
// Client connections
// ================================================================================================
struct ClientConnection {
  // For HTTP "connection" is the request and "socket" its response; for a plain socket both point
  // to the same object. As in ServerConnection, the pointers are borrowed for one turn of the
  // loop.
  JsVar *list, *name, *connection, *socket;
  bool busy = false;
};

// The host and port a client connects to, from its options: "localhost" without a host, the low
// 16 bits of the port, 443 (TLS) or 80 when that is 0.
void readTarget(JsVar *connection, char *host, size_t hostSize, uint16_t *port) {
  JsvLocked options(jsvObjectGetChild(connection, "opt", 0));
  JsvLocked hostVar(jsvIsObject(options.get()) ? jsvObjectGetChild(options.get(), "host", 0)
                                               : nullptr);
  if (hostVar) jsvGetString(hostVar.get(), host, hostSize);
  else std::snprintf(host, hostSize, "localhost");
  // A port of 73616 becomes 8080, and 65536 becomes 0, which then selects the default below.
  JsVarInt p = jsvIsObject(options.get()) ? getInt(options.get(), "port") : 0;
  *port = static_cast<uint16_t>(p & 0xFFFF);
  if (!*port) *port = (socketGetType(connection) & SOCKETTYPE_TLS) ? 443 : 80;
}

void openClientSocket(JsNetwork *net, JsVar *connection, uint32_t address) {
  char host[128];
  uint16_t port;
  readTarget(connection, host, sizeof host, &port);
  JsvLocked options(jsvObjectGetChild(connection, "opt", 0));
  // The type alone decides on TLS. The options go along to the back end in either case.
  uint32_t flags = (socketGetType(connection) & SOCKETTYPE_TLS) ? uint32_t{NET_FLAG_TLS} : 0;
  int sckt = netCreateSocket(net, address, port, flags, options.get());
  if (sckt < 0) {
    jsError("Unable to create socket");
    // closeClientConnection takes -1 for an orderly end, so a bare -1 becomes -10 here and the
    // script gets an error event. A more telling code such as -7 is passed on.
    failConnection(connection,
                   sckt < SOCKET_ERR_CLOSED ? sckt : static_cast<int>(SOCKET_ERR_UNKNOWN));
    return;
  }
  setInt(connection, "sckt", sckt + 1);
  networkNotifyActivity();
}

void lookUpFailed(JsVar *connection) {
  jsError("Unable to locate host");
  failConnection(connection, SOCKET_ERR_NOT_FOUND);
}

// A look-up that was still under way: its answer, once there, opens the socket.
bool continueLookUp(JsNetwork *net, JsVar *connection) {
  auto ticket = static_cast<uint32_t>(getInt(connection, "rslv"));
  char host[128];
  uint16_t port;
  readTarget(connection, host, sizeof host, &port);
  uint32_t address = 0;
  // The ticket from the first call goes back in, so the back end continues that look-up. While it
  // is pending nothing changes and a later pass asks again.
  NetLookup found = net->gethostbyname(net, host, &address, &ticket);
  if (found == NET_LOOKUP_PENDING) return false;
  // Removed before the outcome is handled, so no pass asks again with a ticket already answered
  // and closing does not cancel it.
  jsvRemoveNamedChild(connection, "rslv");
  if (found == NET_LOOKUP_FOUND && address) openClientSocket(net, connection, address);
  else lookUpFailed(connection);
  return true;
}

void closeClientConnection(JsNetwork *net, ClientConnection &c, int code) {
  JsvLocked pending(jsvObjectGetChild(c.connection, "dRcv", 0));
  if (isNonEmptyString(pending.get()) && !deliver(c.socket, pending.get())) {
    // The stream is full: the close waits until what was received has been taken.
    failConnection(c.connection, code);
    heldConnections++;
    return;
  }
  jsvRemoveNamedChild(c.connection, "dRcv");
  if (!isHttp(c.connection)) queueEvent(c.socket, "#onend", c.socket);
  // An orderly close by the peer with bytes still waiting to go out becomes -8. That lies below
  // -1, so it is reported as an error.
  if (hasUnsent(c.connection) && code == SOCKET_ERR_CLOSED) code = SOCKET_ERR_UNSENT_DATA;
  bool hadError = code < SOCKET_ERR_CLOSED;
  closeSocketOf(net, c.connection);
  cancelLookupOf(net, c.connection);
  jsvRemoveChild(c.list, c.name);
  // The error goes to the connection, the close to the socket object. For HTTP these are the
  // request and the response; for a plain socket, one object hears both.
  if (hadError) queueError(c.connection, code);
  queueClose(c.socket, hadError);
  c.busy = true;
}

// Received bytes of a client: kept in "dRcv" until the response head (HTTP) is complete, then
// delivered to the socket object at the start of the next pass.
bool clientReceived(ClientConnection &c, JsVar *pending, const char *buf, int n, bool headersDone,
                    int *error) {
  // With earlier bytes waiting, this is a second lock on the same string, and the append below
  // extends it in place.
  JsvLocked data(pending ? jsvLockAgain(pending) : jsvNewFromEmptyString());
  if (!data) return false;
  jsvAppendStringBuf(data.get(), buf, static_cast<size_t>(n));
  if (isHttp(c.connection) && !headersDone) {
    long end = httpFindHeadEnd(data.get());
    // The same rule as for requests, with the client's cap: an unfinished head is measured by all
    // the text so far, a finished one by its own length. Returning true tells clientIo to close
    // with the code in *error.
    if (end < 0 ? jsvGetStringLength(data.get()) > HTTP_CLIENT_HEAD_MAX
                : static_cast<size_t>(end) > HTTP_CLIENT_HEAD_MAX) {
      jsvRemoveNamedChild(c.connection, "dRcv");
      *error = SOCKET_ERR_NO_RESP;
      return true;
    }
    JsVar *body = data.release();
    bool parsed = httpParseHeaders(&body, c.socket, false);
    data.reset(body);
    if (parsed) {
      setBool(c.connection, "hdrs", true);
      // The headers and status are set on the response by now, so the handler that receives it can
      // read them at once.
      queueEvent(c.connection, "#onconnect", c.socket);
    }
  }
  // Stored even when nothing follows the head. The entry makes updateClientWait count the
  // connection as held, so a pass follows and clears it.
  jsvObjectSetChild(c.connection, "dRcv", data.get());
  return false;
}

void clientIo(JsNetwork *net, ClientConnection &c, int sckt, bool *closeNow, int *error) {
  bool http = isHttp(c.connection);
  // A plain socket has no head, so its bytes can be delivered from the start.
  bool headersDone = !http || getBool(c.connection, "hdrs");
  bool connected = getBool(c.connection, "conn");
  JsvLocked pending(jsvObjectGetChild(c.connection, "dRcv", 0));
  if (headersDone && pending) {
    // When the stream is full, "pending" stays set, and the function returns before the receive
    // further down. Sending still goes on meanwhile.
    if (isNonEmptyString(pending.get()) && !deliver(c.socket, pending.get())) {
    } else {
      if (isNonEmptyString(pending.get())) c.busy = true;
      jsvRemoveNamedChild(c.connection, "dRcv");
      pending.reset();
    }
  }
  JsvLocked sendData(jsvObjectGetChild(c.connection, "dSnd", 0));
  if (!hasUnsent(c.connection)) {
    *closeNow = getBool(c.connection, "close");
  } else {
    JsVar *data = sendData.release();
    int r = socketSendData(net, c.connection, sckt, &data);
    sendData.reset(data);
    if (r < 0) {
      *closeNow = true;
      *error = r;
    }
    if (r > 0) c.busy = true;
    jsvObjectSetChild(c.connection, "dSnd", sendData.get());
    // Ended and now sent whole: the close need not wait for another pass.
    if (!hasUnsent(c.connection) && getBool(c.connection, "close")) *closeNow = true;
  }
  if (pending && headersDone) return;
  char buf[CHUNK_MAX];
  int n = netRecv(net, sckt, buf, sizeof buf);
  // Until the connection is reported, this code only means that it is not established yet.
  // Afterwards it falls through and closes like any other error.
  if (n == SOCKET_ERR_NO_CONN && !connected) return; // still connecting
  // A peer that closes before a whole response head has arrived gives -15 (no response), an error;
  // after the head, the same -1 is the orderly end of the body.
  if (n < 0) {
    *closeNow = true;
    *error = (n == SOCKET_ERR_CLOSED && !headersDone) ? SOCKET_ERR_NO_RESP : n;
    return;
  }
  // The first receive that does not fail, even one of 0 bytes, shows that a plain connection
  // stands. "conn" keeps the event from being queued twice, and "#ondrain" follows when there is
  // nothing to send, so a script waiting for it can start writing.
  if (!connected && !http) {
    queueEvent(c.connection, "#onconnect", c.connection);
    setBool(c.connection, "conn", true);
    if (!hasUnsent(c.connection)) queueEvent(c.connection, "#ondrain", c.connection);
    c.busy = true;
  }
  if (n > 0) {
    c.busy = true;
    int headError = 0;
    if (clientReceived(c, pending.get(), buf, n, headersDone, &headError)) {
      *closeNow = true;
      *error = headError;
    }
  }
}

void clientConnectionPass(JsNetwork *net, ClientConnection &c) {
  // The look-up comes before the properties are read: a socket it opens is served in this same
  // pass, and a failure it marks with "closeNow" closes the connection right away.
  if (getInt(c.connection, "rslv") && continueLookUp(net, c.connection)) c.busy = true;
  bool closeNow = getBool(c.connection, "closeNow");
  int error = static_cast<int>(getInt(c.connection, "err"));
  int sckt = getSocket(c.connection);
  if (sckt >= 0 && !closeNow) clientIo(net, c, sckt, &closeNow, &error);
  if (closeNow) closeClientConnection(net, c, error);
}

void updateClientWait(JsNetwork *net, JsVar *connection) {
  int sckt = getSocket(connection);
  if (sckt < 0) return;
  JsvLocked pending(jsvObjectGetChild(connection, "dRcv", 0));
  bool headersDone = !isHttp(connection) || getBool(connection, "hdrs");
  // Even an empty "dRcv" counts here, unlike on the server side. Received data is delivered only
  // at the start of the next pass, and counting the connection as held makes sure that this pass
  // comes.
  bool held = headersDone && pending;
  if (held) heldConnections++;
  uint8_t what = static_cast<uint8_t>((held ? 0 : NET_WAIT_READ) |
                                      (hasUnsent(connection) ? NET_WAIT_WRITE : 0));
  netWaitFor(net, sckt, what);
}

bool clientPass(JsNetwork *net) {
  JsvLocked list(getList(LIST_CLIENT_CONNECTIONS, false));
  if (!list) return false;
  bool busy = false;
  for (JsvLocked name(jsvLockSafe(list->firstChild)); name;) {
    JsvLocked next(jsvLockSafe(name->nextSibling));
    JsvLocked connection(jsvSkipName(name.get()));
    JsvLocked socket(jsvIsObject(connection.get()) ? socketObjectOf(connection.get()) : nullptr);
    if (connection && socket) {
      ClientConnection c{list.get(), name.get(), connection.get(), socket.get()};
      clientConnectionPass(net, c);
      busy |= c.busy;
      // A connection whose close was put off because its stream is full is still in the list and
      // gets its wait settings renewed.
      if (jsvIsChild(list.get(), name.get())) updateClientWait(net, connection.get());
    } else {
      jsvRemoveChild(list.get(), name.get());
    }
    name = std::move(next);
  }
  return busy;
}

void closeAllIn(JsNetwork *net, const char *listName) {
  JsvLocked list(getList(listName, false));
  if (!list) return;
  for (JsvObjectIter it(list.get()); it.has(); it.next()) {
    JsvLocked element(it.value());
    if (!jsvIsObject(element.get())) continue;
    // No events are queued: scripts are not told of connections that end this way. Sockets and
    // look-ups are given up one by one, then the list goes as a whole.
    closeSocketOf(net, element.get());
    cancelLookupOf(net, element.get());
  }
  jsvRemoveNamedChild(execInfo.hiddenRoot, listName);
}

void closeAllConnections(JsNetwork *net) {
  closeAllIn(net, LIST_SERVER_CONNECTIONS);
  closeAllIn(net, LIST_CLIENT_CONNECTIONS);
  closeAllIn(net, LIST_SERVERS);
  heldConnections = 0;
}

// Builds the request head of an HTTP client from its options; false after refusing a method, path,
// host or header that holds a CR or LF.
// A missing method is GET, a missing path "/" and a missing host the "localhost" connected to.
bool buildRequestHead(JsVar *connection, JsVar *options, JsVar *head) {
  JsvLocked method(jsvObjectGetChild(options, "method", 0));
  if (!method) method.reset(jsvNewFromString("GET"));
  JsvLocked path(jsvObjectGetChild(options, "path", 0));
  if (!path) path.reset(jsvNewFromString("/"));
  JsvLocked host(jsvObjectGetChild(options, "host", 0));
  if (!host) host.reset(jsvNewFromString("localhost"));
  if (!appendSafe(head, method.get())) return false;
  jsvAppendString(head, " ");
  if (!appendSafe(head, path.get())) return false;
  // With HTTP/1.0 and "Connection: close" the end of the response is the end of the connection.
  // The client code relies on this and does not look at a response's Content-Length.
  jsvAppendString(head, " HTTP/1.0\r\nUser-Agent: Quorvane 1v85\r\nConnection: close\r\n");
  JsvLocked headers(jsvObjectGetChild(options, "headers", 0));
  bool hasHost = false;
  if (jsvIsObject(headers.get())) {
    if (!httpAppendHeaders(head, headers.get())) return false;
    JsvLocked hostHeader(jsvObjectGetChild(headers.get(), "Host", 0));
    hasHost = hostHeader.get() != nullptr;
    JsvLocked coding(jsvObjectGetChild(headers.get(), "Transfer-Encoding", 0));
    // From here on clientRequestWrite frames each write as a chunk, and clientRequestEnd adds the
    // closing one.
    if (jsvIsString(coding.get()) && jsvIsStringEqual(coding.get(), "chunked"))
      setBool(connection, "chunked", true);
  }
  if (!hasHost) {
    jsvAppendString(head, "Host: ");
    if (!appendSafe(head, host.get())) return false;
    JsVarInt port = getInt(options, "port");
    // Port 8080 gives "Host: localhost:8080"; 80 and a missing port give the bare name.
    if (port != 80 && port > 0) jsvAppendPrintf(head, ":%d", static_cast<int>(port));
    jsvAppendString(head, "\r\n");
  }
  jsvAppendString(head, "\r\n");
  return true;
}

void reportListenError(JsVar *server) {
  // Runs later from the queue, so it takes the code that serverListen left in "err" and builds the
  // error object only now.
  JsvLocked error(newError(static_cast<int>(getInt(server, "err"))));
  JsVar *arg = error.get();
  jseExecuteObjectCallbacks(server, "#onerror", &arg, 1);
}

// "hello" becomes "5\r\nhello\r\n", and 26 bytes are announced as "1a", since the size is
// hexadecimal. The data must not be empty, as a chunk of size 0 ends the body.
void appendChunk(JsVar *to, JsVar *data) {
  jsvAppendPrintf(to, "%x\r\n", static_cast<unsigned>(jsvGetStringLength(data)));
  jsvAppendStringVarComplete(to, data);
  jsvAppendString(to, "\r\n");
}
} // namespace

// ================================================================================================
// Types and heads
// ================================================================================================
int socketGetType(JsVar *object) { return static_cast<int>(getInt(object, "type")); }
void socketSetType(JsVar *object, int type) { setInt(object, "type", type); }

// The state counts how much of CR LF CR LF has been matched, and the result is the index just
// after it: 5 for "A\r\n\r\nB". -1 means no end yet, or no string. A repeated CR or a stray LF
// leaves the state alone, so line feeds by themselves do not end a head.
long httpFindHeadEnd(JsVar *data) {
  if (!jsvIsString(data)) return -1;
  int state = 0;
  long i = 0;
  for (JsvStringIter it(data, 0); it.has(); it.next(), i++) {
    char ch = it.ch();
    if (ch == '\r') {
      if (state == 0 || state == 2) state++;
    } else if (ch == '\n') {
      if (state == 1) state = 2;
      else if (state == 3) return i + 1;
    } else {
      state = 0;
    }
  }
  return -1;
}

// False means only that the head is incomplete, and then nothing has been changed. When the body
// string can be made, the caller's lock on the old string is released here and *data becomes a
// lock on the new one.
bool httpParseHeaders(JsVar **data, JsVar *target, bool isServer) {
  long end = httpFindHeadEnd(*data);
  if (end < 0) return false;
  JsvLocked headers(jsvNewWithFlags(JSV_OBJECT));
  if (!headers) return true;
  jsvObjectSetChild(target, "headers", headers.get());
  std::string head;
  head.reserve(static_cast<size_t>(end));
  appendChars(head, *data, 0, static_cast<size_t>(end));
  addHeaderLines(headers.get(), head);
  addStartLine(target, head, isServer);
  JsVar *body = jsvNewFromStringVar(*data, static_cast<size_t>(end), SIZE_MAX);
  if (!body) return true;
  jsvUnLock(*data);
  *data = body;
  return true;
}

bool httpIsSafeHeaderText(JsVar *text) {
  for (JsvStringIter it(text, 0); it.has(); it.next())
    if (it.ch() == '\r' || it.ch() == '\n') return false;
  return true;
}

bool httpAppendHeaders(JsVar *string, JsVar *headers) {
  // The lines are collected apart from the target, so a header refused halfway leaves the caller's
  // string as it was.
  JsvLocked lines(jsvNewFromEmptyString());
  if (!lines) return false;
  for (JsvObjectIter it(headers); it.has(); it.next()) {
    JsvLocked key(it.key());
    JsvLocked value(it.value());
    if (!appendSafe(lines.get(), key.get())) return false;
    jsvAppendString(lines.get(), ": ");
    if (!appendSafe(lines.get(), value.get())) return false;
    jsvAppendString(lines.get(), "\r\n");
  }
  jsvAppendStringVarComplete(string, lines.get());
  return true;
}

// Compares names without regard to case, so "content-length" answers for "Content-Length", and
// returns the first match as a new lock for the caller to release. Checking the length first keeps
// the index within the name.
JsVar *httpGetHeader(JsVar *headers, const char *name) {
  size_t length = std::strlen(name);
  for (JsvObjectIter it(headers); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsString(key.get()) || jsvGetStringLength(key.get()) != length) continue;
    size_t i = 0;
    for (JsvStringIter c(key.get(), 0); c.has(); c.next(), i++)
      if (std::tolower(static_cast<unsigned char>(c.ch())) !=
          std::tolower(static_cast<unsigned char>(name[i])))
        break;
    if (i == length) return it.value();
  }
  return nullptr;
}

// ================================================================================================
// The passes
// ================================================================================================
// What was sent is cut off the front only once it is half the buffer (or all of it): a large
// response sent a little per pass is then copied a bounded number of times, not once per pass.
int socketSendData(JsNetwork *net, JsVar *socket, int sckt, JsVar **sendData) {
  // With 10000 bytes buffered and 4000 sent, "dOff" becomes 4000 and the string stays. Another
  // 2000 bring it to 6000, past half, so the 4000 left are copied to a new string and "dOff" is
  // removed.
  auto offset = static_cast<size_t>(getInt(socket, "dOff"));
  size_t length = jsvGetStringLength(*sendData), sent;
  int r = sendChunks(net, sckt, *sendData, offset, &sent);
  if (r < 0) return r;
  if (!sent) return 0;
  offset += sent;
  JsVar *rest = nullptr;
  if (offset >= length) rest = jsvNewFromEmptyString();
  else if (offset * 2 >= length) rest = jsvNewFromStringVar(*sendData, offset, SIZE_MAX);
  // If there is no memory for the shorter string, the old one simply stays in use with the larger
  // offset, and no bytes are lost or sent twice.
  if (rest) {
    jsvUnLock(*sendData);
    *sendData = rest;
    offset = 0;
  }
  if (offset) setInt(socket, "dOff", static_cast<JsVarInt>(offset));
  else jsvRemoveNamedChild(socket, "dOff");
  // A script is asked for more only when the buffer is empty and it has not ended the stream
  // itself.
  if (jsvIsEmptyString(*sendData) && !getBool(socket, "close"))
    queueEvent(socket, "#ondrain", socket);
  return static_cast<int>(sent);
}

// Asks whether a list exists, not whether it has elements: an emptied list still counts until
// closeAllIn removes it.
bool socketHasLists() {
  for (const char *name : {LIST_SERVERS, LIST_SERVER_CONNECTIONS, LIST_CLIENT_CONNECTIONS})
    if (JsvLocked list{getList(name, false)}) return true;
  return false;
}

bool socketIdle(JsNetwork *net) {
  if (networkState != NETSTATE_ONLINE) {
    // Off line there is no back end to call, so null is passed and only the stored numbers,
    // tickets and lists are dropped.
    closeAllConnections(nullptr);
    return false;
  }
  // Taken before the passes, so that activity they announce themselves, such as a close left for
  // the next pass, is kept for the next call.
  bool activity = networkTakeActivity();
  if (!activity && !net->polled && !heldConnections) return false;
  // The passes count held connections anew; without the reset, one that has since been emptied
  // would keep the loop busy for good.
  heldConnections = 0;
  // Accepting comes first, so a new connection is already in its list and gets read in the same
  // call.
  bool busy = acceptStep(net);
  busy |= serverPass(net);
  busy |= clientPass(net);
  netCheckError(net);
  if (net->polled) {
    bool any = listHasElements(LIST_SERVERS) || listHasElements(LIST_SERVER_CONNECTIONS) ||
               listHasElements(LIST_CLIENT_CONNECTIONS);
    networkKeepAlive(any);
    // A polled back end has no event to wake the loop, so while any socket exists the next look is
    // set 10 ms ahead.
    if (any) jseWakeAt(jshGetSystemTime() + POLL_INTERVAL_US);
  }
  return busy;
}

// There is nothing to set up, since the lists are created when first needed.
void socketInit() {}

void socketKill(JsNetwork *net) {
  closeAllConnections(net);
  networkKeepAlive(false);
}

// ================================================================================================
// Servers
// ================================================================================================
JsVar *serverNew(int type, JsVar *callback) {
  bool http = (type & SOCKETTYPE_KIND_MASK) == SOCKETTYPE_HTTP;
  JsVar *server = jspNewObject(nullptr, http ? "httpSrv" : "Server");
  if (!server) return nullptr;
  socketSetType(server, type);
  jsvObjectSetChild(server, "#onconnect", callback);
  return server;
}

void serverListen(JsNetwork *net, JsVar *server, int port) {
  if (getSocket(server) >= 0) {
    jsWarn("Server is already listening");
    return;
  }
  JsvLocked list(getList(LIST_SERVERS, true));
  if (!list) return;
  setInt(server, "port", port);
  // Address 0 sets a listening socket apart from a client's: the client paths open a socket only
  // for a non-zero address and treat 0 as a failed look-up.
  int sckt = netCreateSocket(net, 0, static_cast<uint16_t>(port), 0, nullptr);
  if (sckt < 0) {
    jsError("Unable to create socket");
    // The server has neither a socket nor a place in the list at this point, so the passes do not
    // see it, and the error is reported through the queued call below.
    setBool(server, "closeNow", true);
    setInt(server, "err", sckt < SOCKET_ERR_CLOSED ? sckt : static_cast<int>(SOCKET_ERR_UNKNOWN));
    // Reported from the event loop, so that listeners added after listen() hear it.
    JsvLocked report(
        jsvNewNativeFunction(reinterpret_cast<JsNativeFunction>(&reportListenError), 0x8000));
    if (report) jseQueueCallback(server, report.get(), nullptr, 0);
    return;
  }
  setInt(server, "sckt", sckt + 1);
  // Port 0 leaves the choice to the system; the number actually bound is written back so that
  // scripts can read it.
  if (!port) {
    int bound = netLocalPort(net, sckt);
    if (bound > 0) setInt(server, "port", bound);
  }
  jsvArrayPush(list.get(), server);
  networkNotifyActivity();
}

void serverClose(JsNetwork *net, JsVar *server) {
  JsvLocked list(getList(LIST_SERVERS, false));
  if (!list) return;
  // Only the listening socket is closed. Connections already accepted are in lists of their own
  // and run on to their end.
  closeSocketOf(net, server);
  JsvLocked name(jsvGetArrayIndexOf(list.get(), server, true));
  if (name) jsvRemoveChild(list.get(), name.get());
  else jsWarn("Server not found!");
}

// ================================================================================================
// Clients
// ================================================================================================
JsVar *clientRequestNew(int type, JsVar *options, JsVar *callback) {
  JsvLocked list(getList(LIST_CLIENT_CONNECTIONS, true));
  if (!list) return nullptr;
  bool http = (type & SOCKETTYPE_KIND_MASK) == SOCKETTYPE_HTTP;
  JsvLocked response;
  if (http) {
    // The response is made before the connection is listed, so running out of memory leaves no
    // request without its "res" in the list.
    response.reset(jspNewObject(nullptr, "httpCRs"));
    if (!response) return nullptr;
  }
  JsvLocked connection(jspNewObject(nullptr, http ? "httpCRq" : "Socket"));
  if (!connection) return nullptr;
  socketSetType(connection.get(), type);
  if (callback) jsvObjectSetChild(connection.get(), "#onconnect", callback);
  // The connection is listed before it has a socket. The passes leave it alone until
  // clientRequestConnect gives it a socket, a ticket or a failure.
  jsvArrayPush(list.get(), connection.get());
  if (http) jsvObjectSetChild(connection.get(), "res", response.get());
  jsvObjectSetChild(connection.get(), "opt", options);
  return connection.release();
}

void clientRequestConnect(JsNetwork *net, JsVar *connection) {
  // clientRequestWrite calls this on each HTTP write, so a connection that is open, being looked
  // up or already failed must not be started a second time.
  if (getSocket(connection) >= 0 || getInt(connection, "rslv") || getBool(connection, "closeNow"))
    return;
  char host[128];
  uint16_t port;
  readTarget(connection, host, sizeof host, &port);
  uint32_t address = 0, ticket = 0;
  switch (networkGetHostByName(net, host, &address, &ticket)) {
  case NET_LOOKUP_FOUND:
    if (address) openClientSocket(net, connection, address);
    else lookUpFailed(connection);
    break;
  // The ticket marks the look-up as under way; clientConnectionPass asks again with it until there
  // is an answer.
  case NET_LOOKUP_PENDING: setInt(connection, "rslv", static_cast<JsVarInt>(ticket)); break;
  case NET_LOOKUP_NOT_FOUND: lookUpFailed(connection); break;
  }
  netCheckError(net);
}

void clientRequestWrite(JsNetwork *net, JsVar *connection, JsVar *data) {
  bool http = isHttp(connection);
  JsvLocked sendData(jsvObjectGetChild(connection, "dSnd", 0));
  // A missing "dSnd" marks the first write, the moment when an HTTP request gets its head. Once
  // sent, the buffer remains as an empty string, so the head is not built again.
  if (!sendData) {
    sendData.reset(jsvNewFromEmptyString());
    if (!sendData) return;
    JsvLocked options(jsvObjectGetChild(connection, "opt", 0));
    if (http && getSocket(connection) < 0 && jsvIsObject(options.get()) &&
        !buildRequestHead(connection, options.get(), sendData.get())) {
      // The refused head is not stored and no connection is attempted; the next pass closes the
      // request with -12.
      failConnection(connection, SOCKET_ERR_BAD_ARGS);
      return;
    }
    jsvObjectSetChild(connection, "dSnd", sendData.get());
  }
  if (data) {
    JsvLocked str(jsvAsString(data));
    if (str && http && getBool(connection, "chunked")) {
      // An empty write is left out, because a chunk of size 0 would end the body early.
      if (!jsvIsEmptyString(str.get())) appendChunk(sendData.get(), str.get());
    } else if (str) {
      // Appending changes the string held in "dSnd" itself, so it need not be stored again, and
      // "dOff" stays right because the front does not move.
      jsvAppendStringVarComplete(sendData.get(), str.get());
    }
  }
  if (http) clientRequestConnect(net, connection);
  networkNotifyActivity();
}

void clientRequestEnd(JsNetwork *net, JsVar *connection) {
  if (isHttp(connection)) {
    // Writing nothing still builds the head and starts the connection, which is how a request
    // without a body gets sent. "close" is not set for HTTP, since the response has yet to arrive.
    clientRequestWrite(net, connection, nullptr);
    if (getBool(connection, "chunked")) {
      JsvLocked sendData(jsvObjectGetChild(connection, "dSnd", 0));
      // The chunk of size 0 tells the server that the body is complete.
      if (sendData) jsvAppendString(sendData.get(), "0\r\n\r\n");
    }
    return;
  }
  setBool(connection, "close", true);
  // With bytes still unsent, "close" alone lets clientIo finish sending first; with none left, the
  // next pass can close at once.
  if (!hasUnsent(connection)) setBool(connection, "closeNow", true);
  networkNotifyActivity();
}

// ================================================================================================
// Server responses
// ================================================================================================
void serverResponseWriteHead(JsVar *response, int statusCode, JsVar *headers) {
  if (headers && !jsvIsObject(headers)) {
    jsError("Headers sent to writeHead should be an object");
    return;
  }
  // "dSnd" doubles as the mark that a head was written: it stays, though empty, after everything
  // has been sent, so a late second head is refused.
  JsvLocked sent(jsvObjectGetChild(response, "dSnd", 0));
  if (sent) {
    jsError("Headers have already been sent");
    return;
  }
  JsvLocked head(jsvVarPrintf("HTTP/1.0 %d OK\r\nServer: Quorvane 1v85\r\n", statusCode));
  if (!head) return;
  // After a refused header "dSnd" is still missing, so the script may write a head again.
  if (headers && !httpAppendHeaders(head.get(), headers)) return;
  jsvAppendString(head.get(), "\r\n");
  jsvObjectSetChild(response, "dSnd", head.get());
  networkNotifyActivity();
}

void serverResponseWrite(JsVar *response, JsVar *data) {
  JsvLocked sendData(jsvObjectGetChild(response, "dSnd", 0));
  if (!sendData) {
    // A body written without a head gets a plain 200 one first. The buffer is fetched again
    // because it exists only after that call.
    serverResponseWriteHead(response, 200, nullptr);
    sendData.reset(jsvObjectGetChild(response, "dSnd", 0));
  }
  if (sendData && data) {
    JsvLocked str(jsvAsString(data));
    if (str) jsvAppendStringVarComplete(sendData.get(), str.get());
  }
  networkNotifyActivity();
}

void serverResponseEnd(JsVar *response) {
  JsvLocked sendData(jsvObjectGetChild(response, "dSnd", 0));
  if (!sendData) serverResponseWriteHead(response, 200, nullptr);
  // The close itself happens in serverConnectionPass, once all is sent and the announced request
  // body has arrived.
  setBool(response, "close", true);
  networkNotifyActivity();
}
