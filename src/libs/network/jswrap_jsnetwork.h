// NetworkJS: a script's object as the network back end (network_js). Main thread only.
// Lock contract: arguments borrowed; the result locked.
#pragma once

#include "jsvar.h"

// Makes `object` the back end (replacing the stored type) and returns it. Connections of the
// back end that was active are closed first: their sockets mean nothing to the new one.
[[nodiscard]] JsVar *jswrap_networkjs_create(JsVar *object);
