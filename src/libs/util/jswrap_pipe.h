// Pipes: an object with read() feeding an object with write(), one chunk per pass of the event
// loop, waiting for the destination's "drain" when its write returns false and finishing on the
// source's or the destination's "close". Pipe records live in the hidden root's array "pipes", so
// they are saved with the pool; the listeners a pipe puts on its ends are its own native functions
// and are taken off again when it finishes. Main thread only. Lock contract: arguments borrowed.
#pragma once

#include "jsvar.h"

// source.pipe(destination, options): options are {chunkSize, end, complete}.
void jswrap_pipe(JsVar *source, JsVar *destination, JsVar *options);
// fs.pipe(source, destination, options): the same.
void jswrap_fs_pipe(JsVar *source, JsVar *destination, JsVar *options);
// One pass over the pipes; true when any moved data.
bool jswrap_pipe_idle();
// Drops every pipe (and its listeners).
void jswrap_pipe_kill();
