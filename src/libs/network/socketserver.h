// The socket and HTTP engine. Every TCP server and connection is a JavaScript object held in one of
// three hidden-root arrays: "HttpS" (listening servers), "HttpSC" (accepted HTTP connections) and
// "HttpCC" (client connections, and plain sockets accepted by a plain server). One pass of the
// engine (socketIdle, from the network idle hook) moves data between those objects and the back
// end, writes and parses HTTP/1.0 heads, delivers received data through the stream push and queues
// the connection events. Memory stays bounded: a head longer than its cap is refused, and a
// connection whose received data nobody takes stops reading until it is taken. A pass runs only
// when the back end reported activity (or data is held back), so an idle server lets the loop
// sleep. Main thread only. Lock contract: arguments are borrowed; JsVar* results are locked.
#pragma once

#include <cstddef>

#include "jsvar.h"
#include "network.h"

enum SocketType : int {
  SOCKETTYPE_PLAIN = 0,
  SOCKETTYPE_HTTP = 1,
  SOCKETTYPE_KIND_MASK = 3,
  SOCKETTYPE_TLS = 4,
};

// The longest request head a server reads and the longest response head a client reads.
constexpr size_t HTTP_SERVER_HEAD_MAX = 8192;
constexpr size_t HTTP_CLIENT_HEAD_MAX = 16384;

int socketGetType(JsVar *object);
void socketSetType(JsVar *object, int type);

// ---- HTTP heads ---------------------------------------------------------------------------------
// The index just after the "\r\n\r\n" that ends a head, or -1 while it has not arrived.
long httpFindHeadEnd(JsVar *data);
// Parses a complete head at the start of *data into `target` ("headers"; "method" and "url" for a
// server, "httpVersion", "statusCode" and "statusMessage" for a client) and replaces *data (a
// locked string) by the body bytes that followed the head. False, changing nothing, while the head
// is incomplete.
bool httpParseHeaders(JsVar **data, JsVar *target, bool isServer);
// One "name: value\r\n" line per property of `headers`; false, after raising an exception and
// appending nothing, when a name or value holds a CR or LF.
bool httpAppendHeaders(JsVar *string, JsVar *headers);
// True unless the text holds a CR or LF (which would start a header of its own).
bool httpIsSafeHeaderText(JsVar *text);
// A header of a parsed "headers" object, the name compared without regard to case; locked.
[[nodiscard]] JsVar *httpGetHeader(JsVar *headers, const char *name);

// ---- the passes ---------------------------------------------------------------------------------
// Sends from *sendData (a locked string held as `socket`'s "dSnd") past its "dOff" bytes that
// were sent already; *sendData may be replaced by the part not sent. The bytes sent, or a negative
// socket error. Queues "#ondrain" on `socket` when all was sent unless it is closing.
int socketSendData(JsNetwork *net, JsVar *socket, int sckt, JsVar **sendData);
// Whether any server or connection list exists (nothing for the idle hook to do otherwise).
bool socketHasLists();
// One pass over servers and connections; true when anything really happened.
bool socketIdle(JsNetwork *net);
void socketInit();
// Closes every socket and drops the three lists; no events.
void socketKill(JsNetwork *net);

// ---- servers ------------------------------------------------------------------------------------
[[nodiscard]] JsVar *serverNew(int type, JsVar *callback);
void serverListen(JsNetwork *net, JsVar *server, int port);
void serverClose(JsNetwork *net, JsVar *server);

// ---- clients ------------------------------------------------------------------------------------
[[nodiscard]] JsVar *clientRequestNew(int type, JsVar *options, JsVar *callback);
void clientRequestConnect(JsNetwork *net, JsVar *connection);
void clientRequestWrite(JsNetwork *net, JsVar *connection, JsVar *data);
void clientRequestEnd(JsNetwork *net, JsVar *connection);

// ---- server responses ---------------------------------------------------------------------------
void serverResponseWriteHead(JsVar *response, int statusCode, JsVar *headers);
void serverResponseWrite(JsVar *response, JsVar *data);
void serverResponseEnd(JsVar *response);
