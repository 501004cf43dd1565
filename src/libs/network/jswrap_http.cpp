// http and its classes. Request heads, response heads and their checks are the engine's
// (socketserver); these functions check the arguments and bracket the engine's calls with the
// network.
#include "jswrap_http.h"

#include "jsutils.h"
#include "jsvarconv.h"
#include "jswrap_net.h"
#include "jswrapper.h"
#include "network.h"
#include "socketserver.h"

JSW_LIBRARY(http);
JSW_NAMESPACE(httpSrv);
JSW_NAMESPACE(httpSRq);
JSW_NAMESPACE(httpSRs);
JSW_NAMESPACE(httpCRq);
JSW_NAMESPACE(httpCRs);

JSW_STATIC(http, "createServer", jswrap_http_createServer, 0x0009);
JsVar *jswrap_http_createServer(JsVar *callback) {
  // The callback is mandatory here, while request and get accept calls without one.
  if (!jsvIsFunction(callback)) {
    jsError("Expecting Callback Function but got %t", callback);
    return nullptr;
  }
  return serverNew(SOCKETTYPE_HTTP, callback);
}

JSW_STATIC(http, "request", jswrap_http_request, 0x0049);
JsVar *jswrap_http_request(JsVar *options, JsVar *callback) {
  return jswrap_net_connect(options, callback, SOCKETTYPE_HTTP);
}

JSW_STATIC(http, "get", jswrap_http_get, 0x0049);
JsVar *jswrap_http_get(JsVar *options, JsVar *callback) {
  JsNetwork net;
  // Just a check: when offline, get returns before the options are changed. The handle is released
  // at once and fetched again for ending the request.
  if (!networkGetFromVarIfOnline(&net)) return nullptr;
  networkFree(&net);
  if (jsvIsObject(options)) {
    JsvLocked method(jsvObjectGetChild(options, "method", 0));
    // Written into the caller's own object, and only if it names no method, so an explicit one
    // survives. A URL string gets its GET from url.parse.
    if (!method) jsvObjectSetChildAndUnLock(options, "method", jsvNewFromString("GET"));
  }
  if (callback && !jsvIsFunction(callback)) {
    jsError("Expecting Callback Function but got %t", callback);
    return nullptr;
  }
  JsvLocked request(jswrap_net_connect(options, callback, SOCKETTYPE_HTTP));
  // If the network cannot be fetched at this point, the request is still returned, but not ended.
  if (request && networkGetFromVarIfOnline(&net)) {
    clientRequestEnd(&net, request.get());
    networkFree(&net);
  }
  return request.release();
}

JSW_METHOD(httpSRs, "writeHead", jswrap_httpSRs_writeHead, 0x8060);
void jswrap_httpSRs_writeHead(JsVar *parent, JsVarInt statusCode, JsVar *headers) {
  serverResponseWriteHead(parent, static_cast<int>(statusCode), headers);
}

JSW_METHOD(httpSRs, "write", jswrap_httpSRs_write, 0x800b);
bool jswrap_httpSRs_write(JsVar *parent, JsVar *data) {
  serverResponseWrite(parent, data);
  // A fixed result, whatever the engine did with the data; in Node's stream convention false asks
  // the writer to wait for "drain".
  return false;
}

JSW_METHOD(httpSRs, "end", jswrap_httpSRs_end, 0x8008);
void jswrap_httpSRs_end(JsVar *parent, JsVar *data) {
  // Final data has to be handed over before the response is ended.
  if (data) serverResponseWrite(parent, data);
  serverResponseEnd(parent);
}
