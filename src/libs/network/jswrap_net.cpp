// net, Server, Socket, url and the network hooks. The hooks stay cheap while no server or
// connection exists: the idle hook returns at once, so a script that never uses the network pays
// nothing per pass.
#include "jswrap_net.h"

#include <string>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"
#include "network.h"
#include "network_linux.h"
#include "network_tls.h"
#include "socketserver.h"

namespace {
bool isValidPort(JsVarInt port) { return port >= 0 && port <= 65535; }

// A port given in options must be one (a text is read as a number, as it is when connecting).
bool checkPortOption(JsVar *options) {
  JsvLocked port(jsvObjectGetChild(options, "port", 0));
  // Null is accepted because url.parse stores a null port when the address names none.
  if (!port || jsvIsNull(port.get())) return true;
  // Read as a float so nothing wraps: 4294967376 cut to 32 bits would pass as 80. Text that is no
  // number becomes NaN, fails both comparisons and raises.
  JsVarFloat value = jsvGetFloat(port.get());
  if (value >= 0 && value <= 65535) return true;
  jsExceptionHere(JSET_ERROR, "Port must be between 0 and 65535, not %v", port.get());
  return false;
}

// ---- url.parse ----------------------------------------------------------------------------------
struct UrlParts {
  // Indexes into the text, with -1 for "not found". hostStart is the second slash of "//", one
  // before the host, so hostStart + 1 is right even without a protocol, where it gives 0.
  // portStart is the colon before the port.
  long hostStart = -1, hostEnd = -1, portStart = -1, searchStart = -1;
  long port = 0;
};

UrlParts scanUrl(const std::string &s) {
  UrlParts u;
  int slashes = 0, colons = 0;
  for (long i = 0; i < static_cast<long>(s.size()); i++) {
    char ch = s[static_cast<size_t>(i)];
    if (ch == '/') {
      slashes++;
      // Provisional: the first slash ends the host of an address without a protocol. If it turns
      // out to belong to "//", the branch below takes this back.
      if (u.hostEnd == -1) u.hostEnd = i;
      if (slashes == 2 && colons == 1 && u.hostStart == -1) {
        u.hostStart = i;
        u.hostEnd = -1;
        u.searchStart = -1;
      }
    } else if (ch == ':') {
      colons++;
      // A colon marks a port only inside the host; the one after the protocol comes before
      // hostStart is set, and later ones in the path find hostEnd set.
      if (u.hostStart >= 0 && u.hostEnd < 0) u.portStart = i;
    } else if (ch == '?') {
      if (u.hostEnd >= 0) u.searchStart = i;
    }
    // Digits stop being added once the value passes 65535, so a long run cannot overflow: the
    // largest result is 655359, which url.parse then rejects.
    if (u.portStart >= 0 && i > u.portStart && u.hostEnd < 0 && ch >= '0' && ch <= '9' &&
        u.port <= 65535)
      u.port = u.port * 10 + (ch - '0');
  }
  long n = static_cast<long>(s.size());
  // Without a path the host runs to the end of the text, and without a port it runs up to hostEnd.
  if (u.hostEnd == -1) u.hostEnd = n;
  if (u.portStart == -1) u.portStart = u.hostEnd;
  return u;
}

// Limits are clamped to the text, and an empty or reversed range gives an empty string, not null.
[[nodiscard]] JsVar *substring(const std::string &s, long start, long end) {
  if (start < 0) start = 0;
  if (end > static_cast<long>(s.size())) end = static_cast<long>(s.size());
  if (end <= start) return jsvNewFromEmptyString();
  return jsvNewFromStringBuf(s.data() + start, static_cast<size_t>(end - start));
}

// Takes over the lock on `text`: it is either passed on or released and replaced. Null from a
// failed allocation passes through.
[[nodiscard]] JsVar *orSlash(JsVar *text) {
  if (text && jsvIsEmptyString(text)) {
    jsvUnLock(text);
    return jsvNewFromString("/");
  }
  return text;
}

void addQueryPair(JsVar *query, const std::string &key, const std::string &value) {
  // Skips the gaps in "a=1&&b=2" and an empty query, while "a" alone is kept with an empty value.
  if (key.empty() && value.empty()) return;
  // Turns a key such as "0" into a numeric index, so that query[0] finds it.
  JsvLocked keyVar(jsvAsArrayIndexAndUnLock(jsvNewFromStringBuf(key.data(), key.size())));
  JsvLocked valueVar(jsvNewFromStringBuf(value.data(), value.size()));
  if (!keyVar || !valueVar) return;
  // Finds the existing name or creates it, so for a repeated key the last value wins: "a=1&a=2"
  // gives 2.
  JsvLocked name(jsvFindChildFromVar(query, keyVar.get(), true));
  if (name) jsvSetValueOfName(name.get(), valueVar.get());
}

int hexValue(char ch) {
  int v = chtod(ch);
  // The upper limit keeps out letters past "f", which are digits only in larger bases.
  return v >= 0 && v < 16 ? v : -1;
}

// key=value pairs separated by "&", with %XX escapes decoded ("+" stays as it is).
[[nodiscard]] JsVar *parseQuery(const std::string &text) {
  JsVar *query = jsvNewWithFlags(JSV_OBJECT);
  if (!query) return nullptr;
  std::string key, value;
  bool inValue = false;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (ch == '&') {
      addQueryPair(query, key, value);
      key.clear();
      value.clear();
      inValue = false;
      continue;
    }
    // Only the first "=" separates: "a=b=c" gives the key "a" and the value "b=c".
    if (ch == '=' && !inValue) {
      inValue = true;
      continue;
    }
    // Separators are tested before decoding, so %26 puts a plain "&" into the value without
    // starting a new pair. "%41" gives 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it
    // stays as text.
    if (ch == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      ch = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    (inValue ? value : key) += ch;
  }
  // The last pair has no "&" after it to trigger the call inside the loop.
  addQueryPair(query, key, value);
  return query;
}

std::string textOf(JsVar *str) {
  std::string s;
  for (JsvStringIter it(str, 0); it.has(); it.next()) s += it.ch();
  return s;
}
} // namespace

// ================================================================================================
// net
// ================================================================================================
JSW_LIBRARY(net);
JSW_NAMESPACE(Server);
JSW_NAMESPACE(Socket);

JsVar *jswrap_net_connect(JsVar *options, JsVar *callback, int type) {
  // Both branches yield a lock that `opts` owns, so it can be released the same way for a parsed
  // URL and for the caller's object.
  JsvLocked opts(jsvIsString(options) ? jswrap_url_parse(options, false)
                                      : jsvLockAgainSafe(options));
  if (!jsvIsObject(opts.get())) {
    jsError("Expecting Options to be an Object but it was %t", opts.get());
    return nullptr;
  }
  // Masked because `type` may already carry the TLS flag, which is not part of the kind.
  bool http = (type & SOCKETTYPE_KIND_MASK) == SOCKETTYPE_HTTP;
  if (http) {
    JsvLocked protocol(jsvObjectGetChild(opts.get(), "protocol", 0));
    // The colon belongs to the value, as url.parse stores it. For plain sockets the protocol is
    // not looked at; tls.connect sets the flag itself.
    if (jsvIsString(protocol.get()) && jsvIsStringEqual(protocol.get(), "https:"))
      type |= SOCKETTYPE_TLS;
  }
  if (callback && !jsvIsFunction(callback)) {
    jsError("Expecting Callback Function but got %t", callback);
    return nullptr;
  }
  if (!checkPortOption(opts.get())) return nullptr;
  JsvLocked connection(clientRequestNew(type, opts.get(), callback));
  // Plain and TLS sockets connect right away. An http request is returned unconnected, leaving the
  // script room to write a body before ending it.
  if (connection && !http) {
    JsNetwork net;
    if (networkGetFromVarIfOnline(&net)) {
      clientRequestConnect(&net, connection.get());
      networkFree(&net);
    }
  }
  return connection.release();
}

JSW_STATIC(net, "connect", jswrap_net_connect_plain, 0x0049);
JsVar *jswrap_net_connect_plain(JsVar *options, JsVar *callback) {
  return jswrap_net_connect(options, callback, SOCKETTYPE_PLAIN);
}

JSW_STATIC(net, "createServer", jswrap_net_createServer, 0x0009);
JsVar *jswrap_net_createServer(JsVar *callback) {
  if (!jsvIsFunction(callback)) {
    jsError("Expecting Callback Function but got %t", callback);
    return nullptr;
  }
  return serverNew(SOCKETTYPE_PLAIN, callback);
}

JSW_METHOD(Server, "listen", jswrap_net_server_listen, 0x8020);
JSW_METHOD(httpSrv, "listen", jswrap_net_server_listen, 0x8020);
void jswrap_net_server_listen(JsVar *parent, JsVarInt port) {
  if (!isValidPort(port)) {
    jsExceptionHere(JSET_ERROR, "Port must be between 0 and 65535, not %d", static_cast<int>(port));
    return;
  }
  JsNetwork net;
  // Every successful fetch is paired with networkFree; a failed one leaves nothing to free.
  if (!networkGetFromVarIfOnline(&net)) return;
  serverListen(&net, parent, static_cast<int>(port));
  networkFree(&net);
}

JSW_METHOD(Server, "close", jswrap_net_server_close, 0x8000);
JSW_METHOD(httpSrv, "close", jswrap_net_server_close, 0x8000);
void jswrap_net_server_close(JsVar *parent) {
  JsNetwork net;
  if (!networkGetFromVarIfOnline(&net)) return;
  serverClose(&net, parent);
  networkFree(&net);
}

JSW_METHOD(Socket, "write", jswrap_net_socket_write, 0x800b);
JSW_METHOD(httpCRq, "write", jswrap_net_socket_write, 0x800b);
bool jswrap_net_socket_write(JsVar *parent, JsVar *data) {
  JsNetwork net;
  if (!networkGetFromVarIfOnline(&net)) return false;
  clientRequestWrite(&net, parent, data);
  networkFree(&net);
  // The same false as on the offline path, so the result does not tell whether the data was
  // accepted.
  return false;
}

JSW_METHOD(Socket, "end", jswrap_net_socket_end, 0x8008);
JSW_METHOD(httpCRq, "end", jswrap_net_socket_end, 0x8008);
void jswrap_net_socket_end(JsVar *parent, JsVar *data) {
  // Goes first because ending closes the request to further data. The write fetches and frees its
  // own network handle, so two are not held at once.
  if (data) jswrap_net_socket_write(parent, data);
  JsNetwork net;
  if (!networkGetFromVarIfOnline(&net)) return;
  clientRequestEnd(&net, parent);
  networkFree(&net);
}

// ================================================================================================
// tls
// ================================================================================================
JSW_LIBRARY(tls);

JSW_STATIC(tls, "connect", jswrap_tls_connect, 0x0049);
JsVar *jswrap_tls_connect(JsVar *options, JsVar *callback) {
  return jswrap_net_connect(options, callback, SOCKETTYPE_PLAIN | SOCKETTYPE_TLS);
}

// ================================================================================================
// url
// ================================================================================================
JSW_NAMESPACE(url);

JSW_STATIC(url, "parse", jswrap_url_parse, 0x00c9);
JsVar *jswrap_url_parse(JsVar *url, bool parseQueryText) {
  if (!jsvIsString(url)) return nullptr;
  JsvLocked result(jsvNewWithFlags(JSV_OBJECT));
  if (!result) return nullptr;
  std::string s = textOf(url);
  UrlParts u = scanUrl(s);
  long n = static_cast<long>(s.size());
  JsVar *r = result.get();
  // hostStart - 1 is the first slash, so the colon is included: "http:". Without a protocol the
  // key is left out, unlike "port" or "search", which are set to null.
  if (u.hostStart > 0) jsvObjectSetChildAndUnLock(r, "protocol", substring(s, 0, u.hostStart - 1));
  jsvObjectSetChildAndUnLock(r, "method", jsvNewFromString("GET"));
  jsvObjectSetChildAndUnLock(r, "host", substring(s, u.hostStart + 1, u.portStart));
  jsvObjectSetChildAndUnLock(r, "path", orSlash(substring(s, u.hostEnd, n)));
  // "path" keeps the query text and "pathname" stops before the "?": "/b?c=1" against "/b".
  long pathEnd = u.searchStart >= 0 ? u.searchStart : n;
  jsvObjectSetChildAndUnLock(r, "pathname", orSlash(substring(s, u.hostEnd, pathEnd)));
  bool search = u.searchStart >= 0;
  jsvObjectSetChildAndUnLock(r, "search",
                             search ? substring(s, u.searchStart, n) : jsvNewWithFlags(JSV_NULL));
  // Port 0 and values above 65535 are reported as null, the same as no port at all.
  bool hasPort = u.port >= 1 && u.port <= 65535;
  jsvObjectSetChildAndUnLock(r, "port",
                             hasPort ? jsvNewFromInteger(static_cast<JsVarInt>(u.port))
                                     : jsvNewWithFlags(JSV_NULL));
  JsVar *query = nullptr;
  if (search) {
    // Skips the "?", which "search" keeps. A "?" at the very end is still in range and gives an
    // empty text.
    std::string text = s.substr(static_cast<size_t>(u.searchStart) + 1);
    // Without parsing, the query stays raw text with its %XX escapes undecoded.
    query = parseQueryText ? parseQuery(text) : jsvNewFromStringBuf(text.data(), text.size());
  } else {
    query = jsvNewWithFlags(JSV_NULL);
  }
  jsvObjectSetChildAndUnLock(r, "query", query);
  return result.release();
}

// ================================================================================================
// Hooks
// ================================================================================================
JSW_INIT(network, jswrap_net_init);
void jswrap_net_init() {
  netTlsInit();
  socketInit();
}

JSW_IDLE(network, jswrap_net_idle);
bool jswrap_net_idle() {
  if (!socketHasLists()) return false;
  JsNetwork net;
  if (!networkGetFromVar(&net)) return false;
  // The back end gets its turn before the engine, so socketIdle works with what it has just
  // brought in.
  net.idle(&net);
  bool busy = socketIdle(&net);
  networkFree(&net);
  return busy;
}

JSW_KILL(network, jswrap_net_kill);
void jswrap_net_kill() {
  if (networkWasCreated()) {
    JsNetwork net;
    if (networkGetFromVar(&net)) {
      // Sockets are closed while the back end and the TLS state they may use still exist; both are
      // torn down afterwards.
      socketKill(&net);
      networkFree(&net);
    }
  }
  netTlsKill();
  netKill_linux();
  networkKeepAlive(false);
}
