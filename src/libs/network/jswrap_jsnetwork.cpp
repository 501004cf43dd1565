// NetworkJS.create.
#include "jswrap_jsnetwork.h"

#include "jswrapper.h"
#include "network.h"
#include "network_js.h"
#include "network_linux.h"
#include "socketserver.h"

JSW_LIBRARY(NetworkJS);

JSW_STATIC(NetworkJS, "create", jswrap_networkjs_create, 0x0009);
JsVar *jswrap_networkjs_create(JsVar *object) {
  JsNetwork net;
  // The old back end must close its sockets before networkCreate replaces it. If no network was
  // ever created, there is nothing to close and this step is skipped.
  if (networkWasCreated() && networkGetFromVar(&net)) {
    socketKill(&net);
    networkFree(&net);
  }
  netKill_linux();
  networkCreate(&net, NETWORKTYPE_JS);
  if (net.networkVar) {
    networkSet(&net);
    networkFree(&net);
  }
  net_js_setObj(object);
  networkState = NETSTATE_ONLINE;
  return jsvLockAgainSafe(object);
}
