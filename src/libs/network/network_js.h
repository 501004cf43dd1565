// The JavaScript back end: every socket operation is a method call on a script's object, stored
// as the hidden root's "JSN" (NetworkJS.create): create(host, port), close(socket),
// accept(socket), recv(socket, length), send(socket, data). Such sockets are no descriptors, so the
// engine looks at them on every pass (polled). Main thread only. Lock contract: arguments borrowed.
#pragma once

#include "network.h"

void netSetCallbacks_js(JsNetwork *net);
// Makes `object` the back end's object.
void net_js_setObj(JsVar *object);
