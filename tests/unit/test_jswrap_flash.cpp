// Dump, save and load: the dump text for a table of states, the state file's round trip through the
// soft cycle (variables, functions, timers, watches, onInit, pool size), refusal of short, long,
// corrupt and foreign images with the running pool left byte for byte as it was, saves that fail
// half-way without touching the previous file, and the inert Flash built-ins.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compress_heatshrink.h"
#include "gpio_tree.h"
#include "jsdevices.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_flash.h"
#include "jswrap_quorvane.h"
#include "exec_fixture.h"
#include "pool_check.h"

namespace {

void appendText(const char *text, void *out) { *static_cast<std::string *>(out) += text; }

std::vector<uint8_t> readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFile(const char *path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The state file taken apart: its cell count and the decoded cells, and put back together.
struct Image {
  uint32_t cells = 0;
  std::vector<JsVar> data;
};
struct ByteSource {
  const std::vector<uint8_t> *bytes;
  size_t at;
};
int nextByte(void *context) {
  auto *src = static_cast<ByteSource *>(context);
  return src->at < src->bytes->size() ? (*src->bytes)[src->at++] : -1;
}
void pushByte(uint8_t byte, void *out) {
  static_cast<std::vector<uint8_t> *>(out)->push_back(byte);
}

Image readImage() {
  std::vector<uint8_t> file = readFile(JSF_STATE_FILE);
  Image image;
  for (int i = 0; i < 4; i++)
    image.cells |= uint32_t{file.at(i)} << (8 * i);
  image.data.resize(image.cells);
  ByteSource src{&file, 4};
  size_t got = heatshrink_decode(nextByte, &src, reinterpret_cast<uint8_t *>(image.data.data()),
                                 image.data.size() * sizeof(JsVar));
  EXPECT_EQ(got, image.data.size() * sizeof(JsVar));
  return image;
}
void writeImage(const Image &image) {
  std::vector<uint8_t> file;
  for (int i = 0; i < 4; i++)
    file.push_back(static_cast<uint8_t>(image.cells >> (8 * i)));
  heatshrink_encode(reinterpret_cast<const uint8_t *>(image.data.data()),
                    image.data.size() * sizeof(JsVar), pushByte, &file);
  writeFile(JSF_STATE_FILE, file);
}

std::vector<uint8_t> poolBytes() {
  std::vector<uint8_t> bytes;
  for (JsVarRef r = 1; r <= jsvGetMemoryTotal(); r++) {
    auto *cell = reinterpret_cast<const uint8_t *>(_jsvGetAddressOf(r));
    bytes.insert(bytes.end(), cell, cell + sizeof(JsVar));
  }
  return bytes;
}

// Not a built-in table entry: a native function only known once it is added.
void foreignNative() {}

class Flash : public PoolTest {
protected:
  GpioTree tree;
  std::filesystem::path home, dir;

  void SetUp() override {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    close(devnull);
    home = std::filesystem::current_path();
    char tmpl[] = "/tmp/quorvane-flash-XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::current_path(dir);
    PoolTest::SetUp();
    jshInit();
    output([] { jsiInit(false); });
  }
  void TearDown() override {
    jsvUnLock(jspGetException());
    jsvUnLock(jspGetStackTrace());
    output([] { jsiKill(); });
    jshKill();
    IOEvent ev;
    while (jshPopIOEvent(&ev)) {
    }
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    PoolTest::TearDown();
  }

  static std::string output(const std::function<void()> &body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::erase(out, '\r'); // the console sends each "\n" as "\r\n"
    return out;
  }
  void run(const char *code) {
    execInfo.execute.replace(~0u, EXF_RUN);
    jsvUnLock(jspEvaluate(code));
    ASSERT_FALSE(execInfo.execute.load() & EXF_STOP_MASK) << code;
  }
  std::string global(const char *name) {
    JsvLocked v{jsvObjectGetChild(execInfo.root, name, 0)};
    return textOf(v.get());
  }
  static std::string dump() {
    std::string text;
    jsiDumpState(appendText, &text);
    return text;
  }
  // A new interpreter over a new pool, as a new process would start.
  void restart() {
    output([] { jsiKill(); });
    jsvKill();
    jshReset();
    jsvInit();
    output([] { jsiInit(false); });
  }
  // The event loop's soft cycle around a file operation.
  static std::string softCycle(const std::function<void()> &fileOp) {
    return output([&] {
      jsvGarbageCollect();
      jsiSoftKill();
      jspSoftKill();
      jsvSoftKill();
      fileOp();
      jsvSoftInit();
      jspSoftInit();
      jsiSoftInit();
    });
  }
  std::string save() {
    bool ok = false;
    std::string out = softCycle([&] { ok = jsfSaveToFlash(); });
    EXPECT_TRUE(ok) << out;
    return out;
  }
  std::string load(bool expectLoaded = true) {
    bool ok = !expectLoaded;
    std::string out = softCycle([&] { ok = jsfLoadFromFlash(); });
    EXPECT_EQ(ok, expectLoaded) << out;
    return out;
  }
  // A load that must be refused: it says why and leaves every byte of the pool as it was.
  std::string refusedLoad() {
    std::vector<uint8_t> before, after;
    bool ok = true;
    std::string out = softCycle([&] {
      before = poolBytes();
      ok = jsfLoadFromFlash();
      after = poolBytes();
    });
    EXPECT_FALSE(ok) << out;
    EXPECT_TRUE(before == after) << "the pool changed: " << out;
    return out;
  }
  static bool isWatched(Pin pin) {
    IOEvent probe{};
    for (IOEventFlags ch = DEV_WATCH_1; ch <= DEV_WATCH_16; ch++) {
      probe.flags = ch;
      if (jshIsEventForPin(&probe, pin)) return true;
    }
    return false;
  }
  void setTimerTime(int id, const char *field, double ms) {
    JsvLocked timers{jsiGetTimerArray()};
    JsvLocked timer{jsvGetArrayItem(timers.get(), id)};
    JsvLocked time{jsvNewFromLongInteger(jshGetTimeFromMilliseconds(ms))};
    jsvObjectSetChild(timer.get(), field, time.get());
  }
};

// ---- dump ---------------------------------------------------------------------------------------

TEST_F(Flash, DumpWritesEachKindOfState) {
  struct Case {
    const char *code;
    const char *dump;
  };
  const Case cases[] = {
      // A value is never written as its own name; another variable holding the same cell is.
      {"var a = 1; var o = [1,2]; var p = o;", "var a = 1;\nvar o = [ 1, 2 ];\nvar p = o;\n"},
      {"var u; var n = null;", "var u = undefined;\nvar n = null;\n"},
      {"function f(x) {return x+1}; f.y = 2; f['a-b'] = 3;",
       "function f(x) {return x+1}\nf.y = 2;\nf[\"a-b\"] = 3;\n"},
      // Prototype members through the function's "prototype"; an instance with Object.create.
      {"function Foo() {this.v=1}; Foo.prototype.get = function () {return this.v};"
       "var inst = new Foo();",
       "function Foo() {this.v=1}\nFoo.prototype.get = function () {return this.v};\n"
       "var inst = Object.create(Foo[\"prototype\"]);\ninst.v = 1;\n"},
      // Listeners, one or several: each by name when it is a global, else as its text.
      {"function E() {}; function h() {}; var e = new E(); e.on('data', h);"
       "e.on('data', function () {}); e.on('end', h);",
       "function E() {}\nfunction h() {}\nvar e = Object.create(E[\"prototype\"]);\n"
       "e.on(\"data\", h);\ne.on(\"data\", function () {});\ne.on(\"end\", h);\n"},
      // Native values, internal names and device objects are not the program's own text.
      {"var p = print; var Serial1 = {};", ""},
      {"function f() {}; setInterval(f, 1000);", "function f() {}\nsetInterval(f, 1000);\n"},
      {"setWatch(function (e) {}, D5, {repeat:true, edge:'falling', debounce:10});"
       "setWatch('x', D6, false);",
       "setWatch(function (e) {}, D5, { repeat:true, edge:'falling', debounce : 10 });\n"
       "setWatch(\"x\", D6, { repeat:false, edge:'both' });\n"},
  };
  for (const Case &c : cases) {
    restart();
    run(c.code);
    EXPECT_EQ(dump(), c.dump) << c.code;
  }
}

TEST_F(Flash, DumpWritesTimeoutsWithTheirRemainingTimeAndArguments) {
  run("var a = [1]; setTimeout('print(1)', 500, a, 'x'); setInterval(print, 20);");
  setTimerTime(1, "time", 120);
  EXPECT_EQ(dump(), "var a = [ 1 ];\nsetTimeout(\"print(1)\", 120, a, \"x\");\n"
                    "setInterval(function () { [native code] }, 20);\n");
}

TEST_F(Flash, DumpLeavesPendingDebounceTimersToTheirWatch) {
  run("setWatch('x', D7, {repeat:true, debounce:50});");
  JsvLocked watches{jsiGetWatchArray()};
  JsvLocked watch{jsvGetArrayItem(watches.get(), 1)};
  JsvLocked timer{jsvNewWithFlags(JSV_OBJECT)};
  jsvObjectSetChild(timer.get(), "watch", watch.get());
  JsvLocked timers{jsiGetTimerArray()};
  jsvArrayAddToEnd(timers.get(), timer.get(), 1);
  EXPECT_EQ(dump(), "setWatch(\"x\", D7, { repeat:true, edge:'both', debounce : 50 });\n");
}

TEST_F(Flash, DumpWritesTheHardwareSetUp) {
  run("function onData(d) {}; var Serial1 = {_baudrate: 0, _options: {bytesize: 7}};"
      "Serial1.on('data', onData);"
      "var SPI1 = {_options: {baud: 100000}}; var I2C1 = {};");
  jshPinSetState(3, JSHPINSTATE_GPIO_OUT);
  jshPinSetState(4, JSHPINSTATE_GPIO_OUT_OPENDRAIN);
  jshPinSetState(LED1_PININDEX, JSHPINSTATE_GPIO_OUT); // off: the LED starts off anyway
  jshPinSetState(8, JSHPINSTATE_GPIO_IN_PULLUP);
  jshPinSetState(9, JSHPINSTATE_GPIO_IN_PULLDOWN);
  jshPinSetState(10, JSHPINSTATE_GPIO_IN);
  jsiStatus |= JSI_STATUS_ECHO_OFF | JSI_STATUS_DEEP_SLEEP;
  pinBusyIndicator = 11;
  // Set-up options are written compactly (flags 16: device names only).
  const std::string serial =
      "Serial1.setup(9600, {\"bytesize\":7});\nSPI1.setup({\"baud\":100000});\n";
  const std::string pins = "digitalWrite(D3,0);\ndigitalWrite(D4,0);\npinMode(D4,\"opendrain\");\n"
                           "pinMode(D8,\"input_pullup\");\npinMode(D9,\"input_pulldown\");\n";
  const std::string head = "echo(0);setBusyIndicator(D11);\nsetDeepSleep(1);\n";
  std::string compact;
  jsiDumpHardwareInitialisation(appendText, &compact, false);
  EXPECT_EQ(compact, head + serial + pins);
  // Human-readable, the serial object's own properties and listeners come first.
  EXPECT_EQ(dump(), "function onData(d) {}\n" + head +
                        "Serial1._baudrate = 0;\nSerial1._options = { \"bytesize\": 7 };\n"
                        "Serial1.on(\"data\", onData);\n" +
                        serial + pins);
  jsiStatus &= static_cast<uint16_t>(~(JSI_STATUS_ECHO_OFF | JSI_STATUS_DEEP_SLEEP));
  pinBusyIndicator = NO_PIN;
}

// ---- save and load ------------------------------------------------------------------------------

TEST_F(Flash, StateSurvivesANewInterpreter) {
  run("var count = 0, inits = 0, edges = 0, data = {list: [1, 'two', {three: 3}]};"
      "function tick() { count++; }"
      "function onInit() { inits++; }"
      "setInterval(tick, 50);"
      "setWatch(function (e) { edges++; }, D5, {repeat: true, edge: 'rising'});");
  std::string before = dump();
  std::string saved = save();
  EXPECT_NE(saved.find("\nSaving 114688 bytes..."), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nDone!\n"), std::string::npos) << saved;
  EXPECT_EQ(global("inits"), "1") << "a save is a soft restart: onInit runs again";

  restart();
  EXPECT_EQ(dump(), "");
  EXPECT_FALSE(isWatched(5));
  std::string loaded = load();
  EXPECT_NE(loaded.find("\nDecompressing to 114688 bytes..."), std::string::npos) << loaded;
  EXPECT_EQ(global("inits"), "1") << "the image holds the state before the save's onInit";
  EXPECT_TRUE(isWatched(5)) << "the watch is armed again";
  run("inits = 0;");
  EXPECT_EQ(dump(), before);

  jsiLastIdleTime -= jshGetTimeFromMilliseconds(60); // the interval is due
  output([] { jsiLoop(); });
  EXPECT_EQ(global("count"), "1") << "the interval keeps firing";
}

TEST_F(Flash, LoadGrowsThePoolOrFreesWhatLiesBeyondTheImage) {
  // Saved from a pool of two blocks, loaded into one: the pool grows to the image's size.
  run("var big = []; for (var i = 0; i < 3000; i++) big.push('s' + i);");
  ASSERT_GT(jsvGetMemoryTotal(), JSVAR_BLOCK_CELLS);
  JsVarRef savedSize = jsvGetMemoryTotal();
  save();
  restart();
  ASSERT_EQ(jsvGetMemoryTotal(), JSVAR_BLOCK_CELLS);
  load();
  EXPECT_EQ(jsvGetMemoryTotal(), savedSize);
  run("var n = big.length;");
  EXPECT_EQ(global("n"), "3000");

  // Saved from one block, loaded into the grown pool: nothing of the old cells stays in use.
  restart();
  run("var small = 'text';");
  save();
  JsVarRef savedUsage = jsvGetMemoryUsage();
  restart();
  run("var big = []; for (var i = 0; i < 3000; i++) big.push('s' + i);");
  load();
  jsvGarbageCollect();
  EXPECT_EQ(jsvGetMemoryUsage(), savedUsage);
  EXPECT_EQ(global("big"), "undefined");
  EXPECT_EQ(global("small"), "text");
}

TEST_F(Flash, BadImagesAreRefusedAndThePoolKept) {
  run("var keep = {text: 'a string long enough for extension cells'}; function f() {}");
  save();
  const std::vector<uint8_t> good = readFile(JSF_STATE_FILE);
  const Image image = readImage();
  auto firstOfType = [&](auto test) {
    for (size_t i = 0; i < image.data.size(); i++)
      if (test(image.data[i])) return i;
    ADD_FAILURE() << "no such cell";
    return size_t{0};
  };
  size_t root = firstOfType([](const JsVar &v) { return jsvIsRoot(&v); });
  size_t name = firstOfType([](const JsVar &v) { return jsvIsName(&v) && v.nextSibling; });
  size_t unused = firstOfType([](const JsVar &v) { return jsvGetType(&v) == JSV_UNUSED; });

  struct Case {
    const char *label;
    std::function<void()> spoil;
    const char *reason;
  };
  const Case cases[] = {
      {"cut in half",
       [&] {
         writeFile(JSF_STATE_FILE, {good.begin(), good.begin() + good.size() / 2});
       },
       "a stream that ends early"},
      {"cell count too small",
       [&] {
         std::vector<uint8_t> bytes = good;
         for (int i = 0; i < 4; i++)
           bytes[i] = static_cast<uint8_t>((image.cells - 1) >> (8 * i));
         writeFile(JSF_STATE_FILE, bytes);
       },
       "a stream longer than its cells"},
      {"bytes overwritten",
       [&] {
         std::vector<uint8_t> bytes = good;
         for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; i++)
           bytes[i] = 0xFF;
         writeFile(JSF_STATE_FILE, bytes);
       },
       "Saved state refused"},
      {"no cell count",
       [&] {
         writeFile(JSF_STATE_FILE, {1, 0});
       },
       "no cell count"},
      {"unknown type",
       [&] {
         Image bad = image;
         bad.data[name].flags =
             static_cast<JsVarFlags>((bad.data[name].flags & ~JSV_VARTYPEMASK) | 100);
         writeImage(bad);
       },
       "a cell of unknown type"},
      {"link past the end",
       [&] {
         Image bad = image;
         bad.data[name].nextSibling = bad.cells + 1;
         writeImage(bad);
       },
       "a link past the end of the pool"},
      {"flat string past the block",
       [&] {
         Image bad = image;
         JsVar &last = bad.data[bad.cells - 2];
         last = JsVar{};
         last.flags = JSV_FLAT_STRING;
         last.varData = 2 * JSVAR_SIZE;
         writeImage(bad);
       },
       "a flat string running out of its block"},
      {"no root",
       [&] {
         Image bad = image;
         bad.data[root].flags =
             static_cast<JsVarFlags>((bad.data[root].flags & ~JSV_VARTYPEMASK) | JSV_OBJECT);
         writeImage(bad);
       },
       "no single root scope"},
      {"native string",
       [&] {
         Image bad = image;
         bad.data[unused].flags = JSV_NATIVE_STRING;
         writeImage(bad);
       },
       "a native string"},
      {"spare bytes set",
       [&] {
         Image bad = image;
         bad.data[unused].unused = 1;
         writeImage(bad);
       },
       "a cell with its spare bytes set"},
  };
  run("var running = 'state';");
  for (const Case &c : cases) {
    c.spoil();
    std::string out = refusedLoad();
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.label << ": " << out;
    EXPECT_NE(out.find("the running state is kept"), std::string::npos) << c.label << ": " << out;
    EXPECT_EQ(global("running"), "state") << c.label;
  }
  writeFile(JSF_STATE_FILE, good);
  load();
  EXPECT_EQ(global("running"), "undefined");
  run("var t = keep.text;");
  EXPECT_EQ(global("t"), "a string long enough for extension cells");
}

TEST_F(Flash, MissingFileIsReportedAndNothingChanges) {
  run("var running = 'state';");
  EXPECT_FALSE(jsfFlashContainsCode());
  std::string out = refusedLoad();
  EXPECT_EQ(out, "\nFile Open Failed... \n");
  EXPECT_EQ(global("running"), "state");
}

TEST_F(Flash, NativeFunctionsLoadOnlyWhenThisBuildKnowsThem) {
  {
    JsvLocked native{jsvNewNativeFunction(foreignNative, 0)};
    jsvObjectSetChild(execInfo.root, "foreign", native.get());
  }
  run("var n = 1;");
  save();
  restart();
  std::string out = refusedLoad();
  EXPECT_NE(out.find("a native function this build does not have"), std::string::npos) << out;
  jsfAddNativeEntryPoint(foreignNative);
  load();
  JsvLocked foreign{jsvObjectGetChild(execInfo.root, "foreign", 0)};
  EXPECT_TRUE(jsvIsNativeFunction(foreign.get()));
  EXPECT_EQ(jsvGetNativeFunctionPtr(foreign.get()),
            reinterpret_cast<JsNativeFunction>(foreignNative));
  EXPECT_EQ(global("n"), "1");
}

TEST_F(Flash, FunctionsMadeForNativeCodeAreRefusedOnLoad) {
  run("var n = 1;");
  {
    // Even an entry point this build knows: the address came from outside the tables.
    JsvLocked address{jsvNewFromFloat(static_cast<JsVarFloat>(
        reinterpret_cast<uintptr_t>(&jswrap_quorvane_reverseByte)))};
    JsvLocked signature{jsvNewFromString("int(int)")};
    JsvLocked made{jswrap_quorvane_nativeCall(address.get(), signature.get(), nullptr)};
    ASSERT_TRUE(made);
    jsvObjectSetChild(execInfo.root, "made", made.get());
  }
  save();
  restart();
  std::string out = refusedLoad();
  EXPECT_NE(out.find("a function made by Q.nativeCall"), std::string::npos) << out;
}

TEST_F(Flash, FailedSaveKeepsThePreviousFile) {
  run(("var text = '" + std::string(2000, 'x') + "';").c_str());
  save();
  const std::vector<uint8_t> previous = readFile(JSF_STATE_FILE);
  // Random text compresses poorly: the new image outgrows the file size limit half-way.
  std::string noise;
  for (unsigned i = 0, x = 1; i < 20000; i++)
    x = x * 1103515245 + 12345, noise += char('a' + (x >> 16) % 26);
  run(("var noise = '" + noise + "';").c_str());
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = previous.size() + 100;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  bool ok = true;
  std::string out = softCycle([&] { ok = jsfSaveToFlash(); });
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("\nFile Write Failed... \n>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Done!"), std::string::npos) << out;
  EXPECT_TRUE(readFile(JSF_STATE_FILE) == previous) << "the previous state file was touched";
  for (const auto &entry : std::filesystem::directory_iterator("."))
    EXPECT_EQ(entry.path().filename(), JSF_STATE_FILE) << "left behind";
  EXPECT_EQ(global("noise").size(), noise.size()) << "the running state goes on";
}

TEST_F(Flash, SaveWithoutAWritableFolderIsReported) {
  // The working directory is gone (root may write anywhere, so removing it is the sure way).
  std::filesystem::path gone = dir / "gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  run("var running = 'state';");
  bool ok = true;
  std::string out = softCycle([&] { ok = jsfSaveToFlash(); });
  std::filesystem::current_path(dir);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "\nFile Open Failed... \n>");
  EXPECT_EQ(global("running"), "state");
}

// ---- Flash
// ---------------------------------------------------------------------------------------

TEST_F(Flash, FlashMemoryIsEmptyHere) {
  EXPECT_EQ(jswrap_flash_getPage(0), nullptr);
  JsvLocked page{jsvNewFromInteger(4096)}, text{jsvNewFromString("abcd")},
      odd{jsvNewFromString("abc")};
  JsvLocked notInt{jsvNewFromString("12")};
  auto raised = [](const std::function<void()> &body) {
    execInfo.execute.replace(~0u, EXF_RUN);
    body();
    JsvLocked e{jspGetException()};
    jsvUnLock(jspGetStackTrace());
    execInfo.execute.replace(~0u, EXF_RUN);
    return e ? textOf(e.get()) : std::string();
  };
  EXPECT_EQ(raised([&] { jswrap_flash_erasePage(page.get()); }), "");
  EXPECT_EQ(raised([&] { jswrap_flash_erasePage(notInt.get()); }),
            "Error: Address should be an integer, got String");
  EXPECT_EQ(raised([&] { jswrap_flash_write(nullptr, 0); }), "Error: Data is not defined");
  EXPECT_EQ(raised([&] { jswrap_flash_write(text.get(), 4); }), "");
  EXPECT_EQ(raised([&] { jswrap_flash_write(text.get(), 2); }),
            "Error: Data and address must be multiples of 4");
  EXPECT_EQ(raised([&] { jswrap_flash_write(odd.get(), 0); }),
            "Error: Data and address must be multiples of 4");
  EXPECT_EQ(jswrap_flash_read(0, 0), nullptr);
  JsvLocked bytes{jswrap_flash_read(5, 100)};
  EXPECT_EQ(jsvGetArrayBufferViewType(bytes.get()), ARRAYBUFFERVIEW_UINT8);
  EXPECT_EQ(jsvGetArrayBufferLength(bytes.get()), 5);
  for (JsVarInt i = 0; i < 5; i++) {
    JsvLocked byte{jsvArrayBufferGet(bytes.get(), i)};
    EXPECT_EQ(jsvGetInteger(byte.get()), 0) << i;
  }
}

} // namespace
