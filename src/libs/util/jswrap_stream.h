// Streams: the one buffering every readable object shares (sockets, HTTP requests and responses,
// serial ports). Received data goes to the object's "data" listeners at once, or waits in the
// object's hidden read buffer "\xFFbuf" (at most STREAM_BUFFER_SIZE characters) for read() or
// for a "data" listener. Main thread only. Lock contract: arguments are borrowed; results locked.
#pragma once

#include <cstddef>

#include "jsvar.h"

constexpr size_t STREAM_BUFFER_SIZE = 512;

// Delivers received data: to the "data" listeners now (true), else into the read buffer. False
// when it does not fit (the caller keeps the data and offers it again later); with force set, as
// much as fits is kept, the buffer-full error flag is set, and the result is still false.
// Arrival order holds: data still buffered goes to the listeners before newer data.
bool jswrap_stream_pushData(JsVar *object, JsVar *data, bool force);
// The buffered data, if the object has "data" listeners by now (queued by `on("data")`).
void jswrap_stream_flushBuffered(JsVar *object);

// ---- JavaScript members -------------------------------------------------------------------------
JsVarInt jswrap_stream_available(JsVar *parent);
// The first `chars` characters of the buffer, or all of it for chars <= 0 or past its end.
[[nodiscard]] JsVar *jswrap_stream_read(JsVar *parent, JsVarInt chars);
