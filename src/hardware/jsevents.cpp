#include "jsevents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <vector>

#include "jshardware.h"
#include "jsvar.h"

JseLoopHooks jseLoopHooks{};

// ================================================================================================
// Callbacks
// ================================================================================================
void jseQueueCallback(JsVar *thisVar, JsVar *callback, JsVar **args, int argCount) {
  if (jseLoopHooks.queue) jseLoopHooks.queue(thisVar, callback, args, argCount);
}

void jseQueueObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args, int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (callback) jseQueueCallback(object, callback.get(), args, argCount);
}

bool jseObjectHasCallbacks(JsVar *object, const char *callbackName) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  return callback.get() != nullptr;
}

bool jseExecuteObjectCallbacks(JsVar *object, const char *callbackName, JsVar **args,
                               int argCount) {
  JsvLocked callback(jsvObjectGetChild(object, callbackName, 0));
  if (!callback || !jseLoopHooks.execute) return true;
  return jseLoopHooks.execute(object, callback.get(), static_cast<unsigned>(argCount), args);
}

// ================================================================================================
// Descriptors
// ================================================================================================
namespace {
struct Watch {
  int fd; // -1 once removed; the slot is reused after the dispatch that removed it
  uint8_t events;
  bool keepAlive;
  JseFdCallback callback;
  void *context;
};
std::vector<Watch> watches; // main thread only
unsigned dispatching = 0;   // nesting of dispatch loops: removed slots stay until it ends
int wakeFd = -1;            // an eventfd: any thread adds to it, the waiting loop drains it
std::atomic<uint64_t> wakeCount{0};
JsSysTime wakeAt = INT64_MAX; // earliest requested wake-up for the next wait

Watch *findWatch(int fd) {
  for (Watch &w : watches)
    if (w.fd == fd) return &w;
  return nullptr;
}

void compact() {
  if (dispatching) return;
  std::erase_if(watches, [](const Watch &w) { return w.fd < 0; });
}

short pollEvents(uint8_t events) {
  return static_cast<short>(((events & JSE_READABLE) ? POLLIN : 0) |
                            ((events & JSE_WRITABLE) ? POLLOUT : 0));
}

uint8_t seamEvents(short revents) {
  return static_cast<uint8_t>(((revents & POLLIN) ? JSE_READABLE : 0) |
                              ((revents & POLLOUT) ? JSE_WRITABLE : 0) |
                              ((revents & (POLLHUP | POLLERR | POLLNVAL)) ? JSE_HANGUP : 0));
}

void drainWake() {
  uint64_t count;
  while (read(wakeFd, &count, sizeof count) > 0) {}
}

// Runs the callback of every descriptor poll() found ready. A callback may remove any descriptor
// (the slot is only marked) or add one (appended; the fds array is not looked at again for it).
bool runReady(const std::vector<pollfd> &fds, size_t first) {
  bool any = false;
  dispatching++;
  for (size_t i = first; i < fds.size(); i++) {
    if (!fds[i].revents) continue;
    Watch *w = findWatch(fds[i].fd);
    if (!w || !w->callback) continue;
    uint8_t events = seamEvents(fds[i].revents) & static_cast<uint8_t>(w->events | JSE_HANGUP);
    if (!events) continue;
    any = true;
    w->callback(w->fd, events, w->context);
  }
  dispatching--;
  compact();
  return any;
}

// One poll(): the wake-up descriptor first (when waiting), then every registered descriptor.
// The timeout is in microseconds (< 0: none); ppoll keeps sub-millisecond timer deadlines.
bool pollOnce(JsSysTime timeout, bool withWake) {
  std::vector<pollfd> fds;
  fds.reserve(watches.size() + 1);
  if (withWake && wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
  size_t first = fds.size();
  for (const Watch &w : watches)
    if (w.fd >= 0) fds.push_back({w.fd, pollEvents(w.events), 0});
  if (fds.empty()) return false;
  timespec ts{static_cast<time_t>(timeout / 1000000), static_cast<long>(timeout % 1000000) * 1000};
  int n = ppoll(fds.data(), fds.size(), timeout < 0 ? nullptr : &ts, nullptr);
  if (withWake) wakeCount.fetch_add(1, std::memory_order_relaxed);
  if (n <= 0) return false;
  if (first && (fds[0].revents & POLLIN)) drainWake();
  return runReady(fds, first);
}

} // namespace

bool jseAddFd(int fd, uint8_t events, JseFdCallback callback, void *context, bool keepAlive) {
  if (fd < 0 || findWatch(fd)) return false;
  watches.push_back({fd, events, keepAlive, callback, context});
  return true;
}

void jseSetFdEvents(int fd, uint8_t events) {
  if (Watch *w = findWatch(fd)) w->events = events;
}

void jseRemoveFd(int fd) {
  if (fd < 0) return;
  if (Watch *w = findWatch(fd)) {
    w->fd = -1;
    w->callback = nullptr;
  }
  compact();
}

bool jseHasFd(int fd) { return fd >= 0 && findWatch(fd) != nullptr; }

bool jseHasKeepAlive() {
  for (const Watch &w : watches)
    if (w.fd >= 0 && w.keepAlive) return true;
  return false;
}

// ================================================================================================
// Time and waiting
// ================================================================================================
void jseWakeAt(JsSysTime time) {
  if (time < wakeAt) wakeAt = time;
}

void jseWake() {
  if (wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd, &one, sizeof one); // a full counter already means "wake up"
  (void)ignored;
}

// Console output held by the running pass is written before the main thread sleeps.
bool jseWait(JsSysTime timeout) {
  jshTerminalFlush();
  if (wakeAt != INT64_MAX) {
    JsSysTime untilRequested = wakeAt - jshGetSystemTime();
    if (untilRequested < 0) untilRequested = 0;
    if (timeout < 0 || untilRequested < timeout) timeout = untilRequested;
    wakeAt = INT64_MAX;
  }
  if (wakeFd < 0) { // no wake-up descriptor: sleep in slices, so queued work is seen soon
    constexpr JsSysTime SLICE = 10000;
    if (timeout < 0 || timeout > SLICE) timeout = SLICE;
    if (!watches.empty()) return pollOnce(timeout, false);
    if (timeout > 0) usleep(static_cast<useconds_t>(timeout));
    return false;
  }
  return pollOnce(timeout, true);
}

bool jseDispatch() { return !watches.empty() && pollOnce(0, false); }

void jseWaitForWake(JsSysTime timeout) {
  jshTerminalFlush();
  if (timeout < 0) timeout = 0;
  if (wakeFd < 0) {
    usleep(static_cast<useconds_t>(timeout < 10000 ? timeout : 10000));
    return;
  }
  pollfd fd{wakeFd, POLLIN, 0};
  timespec ts{static_cast<time_t>(timeout / 1000000), static_cast<long>(timeout % 1000000) * 1000};
  wakeCount.fetch_add(1, std::memory_order_relaxed);
  if (ppoll(&fd, 1, &ts, nullptr) > 0 && (fd.revents & POLLIN)) drainWake();
}

uint64_t jseGetWakeCount() { return wakeCount.load(std::memory_order_relaxed); }

void jseInit() {
  if (wakeFd < 0) wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeAt = INT64_MAX;
}

void jseKill() {
  for (Watch &w : watches) w.fd = -1;
  compact();
  wakeAt = INT64_MAX;
}
