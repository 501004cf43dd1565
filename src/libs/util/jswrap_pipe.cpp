// The pipe records and their passes. A pass counts as work only when data moved, so a pipe whose
// source has nothing lets the loop sleep; the source's data arriving (network, serial) is work of
// its own, which brings the next pass. A read or write that throws ends the pipe.
#include "jswrap_pipe.h"

#include "jsevents.h"
#include "jskeys.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_object.h"
#include "jswrapper.h"

namespace {
constexpr const char *PIPES = "pipes";
constexpr JsVarInt DEFAULT_CHUNK_SIZE = 64;
constexpr uint16_t LISTENER_SPEC = 0x8000; // `this` is the object that emitted the event

// Declared early because removeListeners needs their addresses, while their bodies need
// handlePipeClose, which calls removeListeners.
void srcCloseListener(JsVar *source);
void dstCloseListener(JsVar *destination);
void drainListener(JsVar *destination);

// Registration and lookup both go through this cast, so isOwnListener can recognise a listener by
// comparing pointers.
JsNativeFunction entryOf(void (*listener)(JsVar *)) {
  return reinterpret_cast<JsNativeFunction>(listener);
}

// With create false the result is null until a pipe has been made, which the callers take as
// nothing to do.
[[nodiscard]] JsVar *getPipes(bool create) {
  if (!execInfo.hiddenRoot) return nullptr;
  return jsvObjectGetChild(execInfo.hiddenRoot, PIPES, create ? JSV_ARRAY : 0);
}

bool isOwnListener(JsVar *value, void (*listener)(JsVar *)) {
  return jsvIsNativeFunction(value) && jsvGetNativeFunctionPtr(value) == entryOf(listener);
}

// Takes one of this module's listener cells for `event` off an object, leaving others' alone.
void removeOwnListener(JsVar *object, const char *event, void (*listener)(JsVar *)) {
  if (!jsvHasChildren(object)) return;
  // Listeners sit under "#on" plus the event name, so "close" is looked up as "#onclose".
  JsvLocked key(jsvNewFromString("#on"));
  if (!key) return;
  jsvAppendString(key.get(), event);
  JsvLocked name(jsvFindChildFromVar(object, key.get(), false));
  JsvLocked value(jsvSkipName(name.get()));
  JsvLocked own;
  // The child holds either a single function or an array of them, and both forms are searched.
  if (isOwnListener(value.get(), listener)) {
    own.reset(value.lockAgain());
  } else if (jsvIsArray(value.get())) {
    // The search ends at the first match because jswrap_pipe registers one set per pipe: an object
    // that serves two pipes must not lose both at once.
    for (JsvObjectIter it(value.get()); it.has() && !own; it.next()) {
      JsvLocked element(it.value());
      if (isOwnListener(element.get(), listener)) own = std::move(element);
    }
  }
  if (!own) return;
  JsvLocked eventName(jsvNewFromString(event));
  if (eventName) jswrap_object_removeListener(object, eventName.get(), own.get());
}

// Undoes the three registrations of jswrap_pipe. It finds the ends through the record, so it must
// run while "source" and "destination" are still set there.
void removeListeners(JsVar *pipe) {
  JsvLocked source(jsvObjectGetChild(pipe, "source", 0));
  JsvLocked destination(jsvObjectGetChild(pipe, "destination", 0));
  removeOwnListener(source.get(), "close", srcCloseListener);
  removeOwnListener(destination.get(), "drain", drainListener);
  removeOwnListener(destination.get(), "close", dstCloseListener);
}

// Calls obj[method](args) if it is a function; *threw tells whether it raised an exception.
[[nodiscard]] JsVar *callMethod(JsVar *object, const char *method, int argCount, JsVar **args,
                                bool *threw) {
  *threw = false;
  JsvLocked fn(jspGetNamedField(object, method, false));
  if (!jsvIsFunction(fn.get())) return nullptr;
  // An exception already pending is set aside during the call and put back afterwards. Otherwise
  // it would be taken for one raised by this method, for example when handlePipeClose closes the
  // ends after a failed write. A new exception stays set, and an interruption also counts as a
  // throw.
  uint32_t pending = execInfo.execute.load() & EXF_EXCEPTION;
  execInfo.execute.clear(EXF_EXCEPTION);
  JsVar *result = jspExecuteFunction(fn.get(), object, argCount, args);
  *threw = execInfo.execute.load() & (EXF_EXCEPTION | EXF_INTERRUPTED);
  execInfo.execute.set(pending);
  return result;
}

bool hasMethod(JsVar *object, const char *method) {
  JsvLocked fn(jspGetNamedField(object, method, false));
  return jsvIsFunction(fn.get());
}

JsVarInt lengthOf(JsVar *data) {
  if (jsvIsString(data)) return static_cast<JsVarInt>(jsvGetStringLength(data));
  return jsvGetLength(data);
}

void addToPosition(JsVar *pipe, JsVarInt n) {
  JsVarInt position = jsvGetIntegerAndUnLock(jsvObjectGetChild(pipe, "position", 0));
  jsvObjectSetChildAndUnLock(pipe, "position", jsvNewFromInteger(position + n));
}

// Finishes one pipe: "complete" is queued, what the source still buffers goes to the destination,
// the ends are ended and closed when "end" is set, and the pipe leaves the list.
void handlePipeClose(JsVar *pipes, JsVar *pipeName, JsVar *pipe) {
  // The callback receives the pipe record itself, so it can read fields such as "position".
  JsVar *arg = pipe;
  jseQueueObjectCallbacks(pipe, "#oncomplete", &arg, 1);
  JsvLocked source(jsvObjectGetChild(pipe, "source", 0));
  JsvLocked destination(jsvObjectGetChild(pipe, "destination", 0));
  // The listeners must go before close() is called below. The pipe is still on the list then, and
  // a close event from either end could otherwise finish it a second time.
  removeListeners(pipe);
  bool threw;
  if (source && destination) {
    JsvLocked buffered(jsvObjectGetChild(source.get(), JSV_STREAM_BUFFER, 0));
    if (jsvIsString(buffered.get()) && !jsvIsEmptyString(buffered.get())) {
      // The buffer is detached from the source before the write, so script run by that write
      // cannot read the same data again; the lock in buffered keeps the string alive. This last
      // write does not look at "drainWait", as no later pass will serve the pipe.
      jsvRemoveNamedChild(source.get(), JSV_STREAM_BUFFER);
      JsVar *data = buffered.get();
      jsvUnLock(callMethod(destination.get(), "write", 1, &data, &threw));
      addToPosition(pipe, lengthOf(buffered.get()));
    }
  }
  if (jsvGetBoolAndUnLock(jsvObjectGetChild(pipe, "end", 0))) {
    // end() comes before close() so the destination can complete its output first. callMethod
    // skips whichever of them an object lacks.
    if (destination) {
      jsvUnLock(callMethod(destination.get(), "end", 0, nullptr, &threw));
      jsvUnLock(callMethod(destination.get(), "close", 0, nullptr, &threw));
    }
    if (source) jsvUnLock(callMethod(source.get(), "close", 0, nullptr, &threw));
  }
  // The methods called above may run script that has already taken this pipe off the list, so
  // membership is checked again.
  if (jsvIsChild(pipes, pipeName)) jsvRemoveChild(pipes, pipeName);
}

// The first pipe (in list order) whose `end` is the object; its name, locked.
[[nodiscard]] JsVar *findPipe(JsVar *pipes, const char *end, JsVar *object) {
  // Ends are compared by identity, not by content.
  for (JsvLocked name(jsvLockSafe(pipes->firstChild)); name;
       name.reset(jsvLockSafe(name->nextSibling))) {
    JsvLocked pipe(jsvSkipName(name.get()));
    JsvLocked value(jsvObjectGetChild(pipe.get(), end, 0));
    if (value.get() == object) return name.release();
  }
  return nullptr;
}

void finishFirstPipeWith(const char *end, JsVar *object) {
  JsvLocked pipes(getPipes(false));
  if (!pipes) return;
  JsvLocked name(findPipe(pipes.get(), end, object));
  JsvLocked pipe(jsvSkipName(name.get()));
  if (pipe) handlePipeClose(pipes.get(), name.get(), pipe.get());
}

void srcCloseListener(JsVar *source) { finishFirstPipeWith("source", source); }
void dstCloseListener(JsVar *destination) { finishFirstPipeWith("destination", destination); }

// Unlike a close, which finishes one pipe per call, a drain releases every listed pipe that writes
// to this destination.
void drainListener(JsVar *destination) {
  JsvLocked pipes(getPipes(false));
  if (!pipes) return;
  for (JsvObjectIter it(pipes.get()); it.has(); it.next()) {
    JsvLocked pipe(it.value());
    JsvLocked value(jsvObjectGetChild(pipe.get(), "destination", 0));
    if (value.get() == destination)
      jsvObjectSetChildAndUnLock(pipe.get(), "drainWait", jsvNewFromBool(false));
  }
}

// WAITING holds until the destination drains, MOVED means data was passed on, IDLE means the
// source had nothing just now, and FINISHED makes the idle pass close the pipe.
enum class Step { WAITING, MOVED, IDLE, FINISHED };

// One chunk of one pipe.
Step pipeStep(JsVar *pipe) {
  if (jsvGetBoolAndUnLock(jsvObjectGetChild(pipe, "drainWait", 0))) return Step::WAITING;
  JsvLocked position(jsvObjectGetChild(pipe, "position", 0));
  JsvLocked chunkSize(jsvObjectGetChild(pipe, "chunkSize", 0));
  JsvLocked source(jsvObjectGetChild(pipe, "source", 0));
  JsvLocked destination(jsvObjectGetChild(pipe, "destination", 0));
  if (!position || !chunkSize || !source || !destination) return Step::FINISHED;
  // Checked again on each chunk, since script can remove a method after the pipe was set up. If
  // both are missing, both errors are raised.
  bool canRead = hasMethod(source.get(), "read"), canWrite = hasMethod(destination.get(), "write");
  if (!canRead)
    jsExceptionHere(JSET_ERROR,
                    "Source Stream does not implement the required read(length) method.");
  if (!canWrite)
    jsExceptionHere(JSET_ERROR,
                    "Destination Stream does not implement the required write(buffer) method.");
  if (!canRead || !canWrite) return Step::FINISHED;
  bool threw;
  JsVar *arg = chunkSize.get();
  JsvLocked data(callMethod(source.get(), "read", 1, &arg, &threw));
  // Undefined or null means the end of the data, while an empty string only means nothing yet.
  // File.read returns undefined at the end of a file, so a 150-byte file read in chunks of 64
  // gives 64, 64 and 22 bytes, and the fourth read finishes the pipe.
  if (threw || !data || jsvIsNull(data.get())) return Step::FINISHED;
  JsVarInt length = lengthOf(data.get());
  if (length <= 0) return Step::IDLE;
  arg = data.get();
  JsvLocked written(callMethod(destination.get(), "write", 1, &arg, &threw));
  // Only a boolean false asks for a pause. A number, such as the byte count from File.write, or no
  // result at all lets the next pass carry on.
  if (jsvIsBoolean(written.get()) && !jsvGetBool(written.get()))
    jsvObjectSetChildAndUnLock(pipe, "drainWait", jsvNewFromBool(true));
  // The chunk counts in full even when the write asked for a pause or threw.
  addToPosition(pipe, length);
  return threw ? Step::FINISHED : Step::MOVED;
}

// Both fields are stored even without options, because pipeStep treats a missing "chunkSize" as a
// finished pipe.
void readOptions(JsVar *pipe, JsVar *options) {
  JsVarInt chunkSize = DEFAULT_CHUNK_SIZE;
  bool end = true;
  if (jsvIsObject(options)) {
    JsvLocked complete(jsvObjectGetChild(options, "complete", 0));
    // Stored under the key that handlePipeClose queues, so the option works as a listener on the
    // pipe record.
    if (complete) jsvObjectSetChild(pipe, "#oncomplete", complete.get());
    JsvLocked endOption(jsvObjectGetChild(options, "end", 0));
    if (endOption) end = jsvGetBool(endOption.get());
    JsvLocked size(jsvObjectGetChild(options, "chunkSize", 0));
    if (size) {
      // A size of 0 would make File.read return undefined, which ends the pipe at once; such
      // values keep the default of 64 and give a warning.
      if (jsvIsNumeric(size.get()) && jsvGetInteger(size.get()) > 0)
        chunkSize = jsvGetInteger(size.get());
      else jsWarn("chunkSize must be an integer > 0");
    }
  } else if (options) {
    jsWarn("'options' must be an object, or undefined");
  }
  jsvObjectSetChildAndUnLock(pipe, "chunkSize", jsvNewFromInteger(chunkSize));
  jsvObjectSetChildAndUnLock(pipe, "end", jsvNewFromBool(end));
}
} // namespace

JSW_METHOD(File, "pipe", jswrap_pipe, 0x8048);
JSW_METHOD(Serial, "pipe", jswrap_pipe, 0x8048);
JSW_METHOD(Socket, "pipe", jswrap_pipe, 0x8048);
JSW_METHOD(httpCRs, "pipe", jswrap_pipe, 0x8048);
JSW_METHOD(httpSRq, "pipe", jswrap_pipe, 0x8048);
void jswrap_pipe(JsVar *source, JsVar *destination, JsVar *options) {
  if (!source || !destination) return;
  // Checking here raises the error in the caller's own call instead of in a later idle pass.
  if (!hasMethod(source, "read")) {
    jsExceptionHere(JSET_ERROR, "Source object does not implement the required read(buffer, "
                                "length, position) method.");
    return;
  }
  if (!hasMethod(destination, "write")) {
    jsExceptionHere(JSET_ERROR, "Destination object does not implement the required "
                                "write(buffer, length, position) method.");
    return;
  }
  JsvLocked pipe(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked pipes(getPipes(true));
  // Both allocations are checked before any listener is added, so running out of memory here
  // leaves nothing behind on the two ends.
  if (!pipe || !pipes) return;
  jsvObjectSetChildAndUnLock(pipe.get(), "position", jsvNewFromInteger(0));
  readOptions(pipe.get(), options);
  jswrap_object_addEventListener(source, "close", entryOf(srcCloseListener), LISTENER_SPEC);
  jswrap_object_addEventListener(destination, "drain", entryOf(drainListener), LISTENER_SPEC);
  jswrap_object_addEventListener(destination, "close", entryOf(dstCloseListener), LISTENER_SPEC);
  jsvObjectSetChild(pipe.get(), "source", source);
  jsvObjectSetChild(pipe.get(), "destination", destination);
  // No data moves yet: the record only joins the list, and jswrap_pipe_idle transfers the first
  // chunk.
  jsvArrayPush(pipes.get(), pipe.get());
}

JSW_STATIC(fs, "pipe", jswrap_fs_pipe, 0x0248);
// Takes the source as an argument, so it also serves objects that have read() but no pipe method
// of their own.
void jswrap_fs_pipe(JsVar *source, JsVar *destination, JsVar *options) {
  jswrap_pipe(source, destination, options);
}

JSW_IDLE(pipe, jswrap_pipe_idle);
// Gives each pipe at most one chunk per pass, so a long transfer cannot hold up the others.
bool jswrap_pipe_idle() {
  JsvLocked pipes(getPipes(false));
  if (!pipes) return false;
  bool busy = false;
  for (JsvLocked name(jsvLockSafe(pipes->firstChild)); name;) {
    // The next entry is locked before the step, because read() and write() can run script that
    // changes the list.
    JsvLocked next(jsvLockSafe(name->nextSibling));
    JsvLocked pipe(jsvSkipName(name.get()));
    // An entry that is not an object cannot be served and is dropped like a finished pipe.
    Step step = jsvIsObject(pipe.get()) ? pipeStep(pipe.get()) : Step::FINISHED;
    if (step == Step::MOVED) busy = true;
    if (step == Step::FINISHED) {
      if (pipe) handlePipeClose(pipes.get(), name.get(), pipe.get());
      else jsvRemoveChild(pipes.get(), name.get());
      // Finishing a pipe calls end() and close(), which may alter the list, so the saved next
      // entry is no longer relied on. Returning true asks for another pass, which starts again
      // from the head.
      return true; // the pipes after it are served in the next pass
    }
    name = std::move(next);
  }
  return busy;
}

JSW_KILL(pipe, jswrap_pipe_kill);
// Drops the pipes without finishing them: no "complete" is queued, no buffered data is written and
// the ends are not closed. The listeners are still removed, since the source and destination may
// outlive the list.
void jswrap_pipe_kill() {
  JsvLocked pipes(getPipes(false));
  if (!pipes) return;
  for (JsvObjectIter it(pipes.get()); it.has(); it.next()) {
    JsvLocked pipe(it.value());
    if (jsvIsObject(pipe.get())) removeListeners(pipe.get());
  }
  jsvRemoveNamedChild(execInfo.hiddenRoot, PIPES);
}
