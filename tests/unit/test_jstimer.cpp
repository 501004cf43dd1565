// The utility timer's queue and thread: order, cancellation, a full queue, skipped periods, the
// dump, and buffer tasks recording into typed arrays without leaving cells behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "jshardware.h"
#include "jstimer.h"

namespace {
using namespace std::chrono_literals;

std::mutex seenLock;
std::vector<int> seen; // userdata of each EXECUTE task, in the order the thread ran them
std::atomic<int> runs{0};

void record(JsSysTime, void *userdata) {
  std::lock_guard<std::mutex> guard(seenLock);
  seen.push_back(static_cast<int>(reinterpret_cast<intptr_t>(userdata)));
  runs++;
}

void recordOther(JsSysTime time, void *userdata) { record(time, userdata); }

UtilTimerTask executeAt(JsSysTime time, int tag, uint32_t repeat = 0) {
  UtilTimerTask t{};
  t.time = time;
  t.repeatInterval = repeat;
  t.type = UET_EXECUTE;
  t.data.execute = {record, reinterpret_cast<void *>(static_cast<intptr_t>(tag))};
  return t;
}

bool waitFor(const std::function<bool()> &done) {
  auto end = std::chrono::steady_clock::now() + 3s;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return done();
}

class JsTimer : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    seen.clear();
    runs = 0;
  }
};
} // namespace

TEST_F(JsTimer, TasksRunInTimeOrderWhateverTheOrderOfInsertion) {
  JsSysTime now = jshGetSystemTime();
  const int order[] = {3, 1, 4, 2, 5};
  for (int tag : order) {
    UtilTimerTask t = executeAt(now + 20000 + tag * 5000, tag);
    ASSERT_TRUE(utilTimerInsertTask(&t));
  }
  UtilTimerTask same = executeAt(now + 20000 + 2 * 5000, 22); // after the one due with it
  ASSERT_TRUE(utilTimerInsertTask(&same));
  ASSERT_TRUE(waitFor([] { return runs.load() == 6; }));
  EXPECT_FALSE(jstUtilTimerIsRunning()) << "the queue ran empty";
  std::lock_guard<std::mutex> guard(seenLock);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 22, 3, 4, 5}));
}

TEST_F(JsTimer, RemovedTasksNeverRun) {
  JsSysTime now = jshGetSystemTime();
  UtilTimerTask keep = executeAt(now + 30000, 1);
  keep.data.execute.fn = recordOther;
  ASSERT_TRUE(utilTimerInsertTask(&keep));
  ASSERT_TRUE(jstExecuteFn(record, reinterpret_cast<void *>(intptr_t{2}), 20000));
  Pin pin = 5;
  ASSERT_TRUE(jstPinOutputAtTime(now + 10000, &pin, 1, 1));
  EXPECT_EQ(jstGetTaskCount(), 3u);
  UtilTimerTaskExecFn fn = record;
  UtilTimerTask found;
  EXPECT_TRUE(utilTimerGetLastTask(jstExecuteTaskChecker, &fn, &found));
  EXPECT_EQ(found.repeatInterval, 20000u) << "the newest matching task";
  EXPECT_TRUE(jstStopExecuteFn(record)); // the repeating one
  EXPECT_TRUE(utilTimerRemoveTask(jstPinTaskChecker, &pin));
  EXPECT_FALSE(jstGetLastPinTimerTask(pin, &found));
  ASSERT_TRUE(waitFor([] { return runs.load() == 1; }));
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(tree.read(GpioTree::pinFile(5, "value")), "0");
}

// Fifteen tasks fit; a sixteenth waits only if a task can free a slot soon, else it fails.
TEST_F(JsTimer, AFullQueueTimesOutAtOnceWhenNoSlotCanFree) {
  JsSysTime far = jshGetSystemTime() + 60000000;
  Pin pin = 3;
  for (unsigned i = 0; i < UTILTIMERTASK_TASKS - 1; i++)
    ASSERT_TRUE(jstPinOutputAtTime(far + i, &pin, 1, 1)) << i;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(raised([&] { EXPECT_FALSE(jstPinOutputAtTime(far, &pin, 1, 1)); }),
            "Timeout on Utility Timer");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // With one task due soon, the insertion waits for it.
  jstReset();
  JsSysTime now = jshGetSystemTime();
  UtilTimerTask soon = executeAt(now + 20000, 1);
  ASSERT_TRUE(utilTimerInsertTask(&soon));
  for (unsigned i = 1; i < UTILTIMERTASK_TASKS - 1; i++)
    ASSERT_TRUE(jstPinOutputAtTime(far, &pin, 1, 1));
  EXPECT_TRUE(jstPinOutputAtTime(far, &pin, 1, 1));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(raised([] { jstUtilTimerWaitEmpty(); }), "Timeout on Utility Timer");
}

// A repeating task that fell behind runs once and comes back at its next period after now.
TEST_F(JsTimer, MissedPeriodsAreSkippedNotReplayed) {
  JsSysTime now = jshGetSystemTime();
  UtilTimerTask late = executeAt(now - 1000000, 7, 100000);
  ASSERT_TRUE(utilTimerInsertTask(&late));
  ASSERT_TRUE(waitFor([] { return runs.load() >= 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), 1) << "ten missed periods are not run now";
  UtilTimerTaskExecFn fn = record;
  UtilTimerTask next;
  ASSERT_TRUE(utilTimerGetLastTask(jstExecuteTaskChecker, &fn, &next));
  EXPECT_GT(next.time, now);
  EXPECT_LE(next.time, jshGetSystemTime() + 100000);
  EXPECT_EQ((next.time - late.time) % 100000, 0) << "still on the original period grid";
}

TEST_F(JsTimer, PWMAndTheDump) {
  Pin pin = 4;
  jstPinPWM(100, 1, pin);
  EXPECT_EQ(jstGetTaskCount(), 0u) << "duty 1: written directly";
  EXPECT_EQ(tree.read(GpioTree::pinFile(4, "value")), "1");
  jstPinPWM(100, 0, pin);
  EXPECT_EQ(tree.read(GpioTree::pinFile(4, "value")), "0");
  EXPECT_EQ(raised([] { jstDumpUtilityTimers(0); }), "No Timers found.");
  jstPinPWM(10, 0.25, pin);
  EXPECT_EQ(jstGetTaskCount(), 2u);
  EXPECT_EQ(tree.read(GpioTree::pinFile(4, "direction")), "out");
  jstReset();
  JsSysTime base = jshGetSystemTime() + 10000000;
  Pin pins[2] = {6, 7};
  jstPinOutputAtTime(base + 2000, pins, 2, 2);
  UtilTimerTask wake{};
  wake.time = base + 1000;
  wake.type = UET_WAKEUP;
  utilTimerInsertTask(&wake);
  EXPECT_FALSE(jstSetWakeUp(20000000)) << "an earlier task will wake the loop already";
  testing::internal::CaptureStdout();
  jstDumpUtilityTimers(base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "00001000 us, repeat 00000000 us : WAKEUP\r\n"
            "00002000 us, repeat 00000000 us : SET D6=0,D7=1,undefined=0,undefined=0,\r\n");
}

// Recording with double buffering into typed arrays: the buffers fill in turn, and once the
// task is gone its cells are released (the fixture's tear-down finds none left).
TEST_F(JsTimer, BufferTasksRecordIntoTypedArrays) {
  tree.write(GpioTree::pinFile(8, "value"), "1");
  JsvLocked a(eval("var a = new Uint8Array(8); for (var i = 0; i < 8; i++) a[i] = 7; a"));
  JsvLocked b(eval("var b = new Uint16Array(40); b"));
  ASSERT_TRUE(jstStartSignal(jshGetSystemTime(), 1000, 8, a.get(), nullptr, UET_READ_BYTE));
  ASSERT_TRUE(waitFor([] { return jstGetTaskCount() == 0; }));
  jstIdle();
  JsvLocked text(eval("a.join()"));
  EXPECT_EQ(textOf(text.get()), "255,255,255,255,255,255,255,255");
  EXPECT_EQ(tree.read(GpioTree::pinFile(8, "direction")), "in");

  // Two buffers alternating, the first of them a 16-bit one spanning many cells.
  JsvLocked c(eval("var c = new Uint16Array(4); c"));
  ASSERT_TRUE(jstStartSignal(jshGetSystemTime(), 500, 8, b.get(), c.get(), UET_READ_SHORT));
  UtilTimerTask task;
  ASSERT_TRUE(waitFor([&] {
    return jstGetLastBufferTimerTask(b.get(), &task) && task.data.buffer.currentBuffer == c.get();
  }));
  EXPECT_TRUE(jstStopBufferTimerTask(c.get()));
  EXPECT_FALSE(jstGetLastBufferTimerTask(b.get(), &task));
  JsvLocked sum(eval("var s = 0; for (var i = 0; i < b.length; i++) s += b[i]; s / 65535"));
  EXPECT_EQ(textOf(sum.get()), "40");
  EXPECT_FALSE(jstStartSignal(0, 1000, 40, a.get(), nullptr, UET_READ_BYTE)) << "invalid pin";
  JsvLocked unused(eval("a = b = c = undefined"));
}
