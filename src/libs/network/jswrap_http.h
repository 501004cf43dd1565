// The http library (HTTP/1.0 servers and client requests) and the classes of its objects: httpSrv
// (a server), httpSRq and httpSRs (a request a server received and its response), httpCRq and
// httpCRs (a request a client sends and the response it gets). Thin wrappers over the socket
// engine. Main thread only. Lock contract: arguments borrowed; JsVar* results locked.
#pragma once

#include "jsvar.h"

[[nodiscard]] JsVar *jswrap_http_createServer(JsVar *callback);
[[nodiscard]] JsVar *jswrap_http_request(JsVar *options, JsVar *callback);
// As request, with the method GET, and the request ended at once.
[[nodiscard]] JsVar *jswrap_http_get(JsVar *options, JsVar *callback);
void jswrap_httpSRs_writeHead(JsVar *parent, JsVarInt statusCode, JsVar *headers);
bool jswrap_httpSRs_write(JsVar *parent, JsVar *data);
void jswrap_httpSRs_end(JsVar *parent, JsVar *data);
