#include "fuzz_harness.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "jsdevices.h"
#include "jsparse.h"
#include "jsutils.h"
#include "jsvar.h"

namespace {
using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock after which the input is interrupted; 0 while none runs.
std::atomic<int64_t> deadline{0};

int64_t now() { return Clock::now().time_since_epoch().count(); }

void watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int64_t d = deadline.load();
    if (d && now() > d) jspSetInterrupted(true);
  }
}

void discard(const char *) {}
void nothing() {}

char scratch[] = "/tmp/quorvane-fuzz-XXXXXX";
void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}
} // namespace

// Once per process: a scratch folder to run in (state files, files a script writes), removed at
// exit, and no console output, which would cost a write per character.
void fuzzSetUpProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!mkdtemp(scratch) || chdir(scratch) != 0) std::abort();
  std::atexit(removeScratch);
  jsConsoleHooks = {discard, nothing};
  jshSetConsoleDevice(DEV_NONE);
  jsvSetMemoryLimit((64u << 20) / JSVAR_SIZE); // a fuzz input is small; so is what it may grow
  std::thread(watch).detach();
}

void fuzzStart() {
  fuzzSetUpProcess();
  jsErrorFlags = 0;
  jsvInit();
  jspInit();
  jspSetInterrupted(false);
  deadline.store(now() + std::chrono::nanoseconds(std::chrono::milliseconds(WATCHDOG_MS)).count());
}

void fuzzFinish() {
  deadline.store(0);
  jsvUnLock(jspGetException());
  jsvUnLock(jspGetStackTrace());
  jspKill();
  jspSetInterrupted(false);
  jsvGarbageCollect();
  if (jsvGetMemoryUsage()) {
    jsConsoleHooks = {};
    std::printf("%u cells still in use after the input:\n", jsvGetMemoryUsage());
    jsvShowAllocated();
    std::fflush(stdout);
    std::abort();
  }
  jsvKill();
}

bool fuzzReachesOutside(std::string_view script) {
  for (const char *word : {"require", "Q", "File", "nativeCall", "peek", "poke", "\\x51", "\\u"})
    if (script.find(word) != std::string_view::npos) return true;
  return false;
}
