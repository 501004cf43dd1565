// The net library (TCP servers and sockets), the Server and Socket classes, the global url object,
// and the network's init, idle and kill hooks. Each built-in is a thin wrapper: it gets the current
// network, calls the socket engine (socketserver) and frees the network again. Main thread only.
// Lock contract: arguments are borrowed; JsVar* results are locked.
#pragma once

#include "jsvar.h"

// A client connection of the given socket type (socketserver.h) from options (an object, or a
// URL text) and an optional "connect" callback; a plain socket connects at once, an HTTP request
// on its first write or end. Undefined after an error.
[[nodiscard]] JsVar *jswrap_net_connect(JsVar *options, JsVar *callback, int type);

// ---- JavaScript members -------------------------------------------------------------------------
[[nodiscard]] JsVar *jswrap_net_connect_plain(JsVar *options, JsVar *callback);
[[nodiscard]] JsVar *jswrap_net_createServer(JsVar *callback);
void jswrap_net_server_listen(JsVar *parent, JsVarInt port);
void jswrap_net_server_close(JsVar *parent);
bool jswrap_net_socket_write(JsVar *parent, JsVar *data);
void jswrap_net_socket_end(JsVar *parent, JsVar *data);
// url.parse(text, parseQuery): protocol, method, host, path, pathname, search, port, query.
[[nodiscard]] JsVar *jswrap_url_parse(JsVar *url, bool parseQuery);

void jswrap_net_init();
bool jswrap_net_idle();
void jswrap_net_kill();
