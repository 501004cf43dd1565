// Dump, save and load: the dump text for a table of states, the state file's round trip through the
// soft cycle (variables, functions, timers, watches, onInit, pool size), refusal of short, long,
// corrupt and foreign images with the running pool left byte for byte as it was, saves that fail
// half-way without touching the previous file, and the inert Flash built-ins.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compress_heatshrink.h"
#include "exec_fixture.h"
#include "gpio_tree.h"
#include "jsdevices.h"
#include "jshardware.h"
#include "jsinteractive.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_flash.h"
#include "jswrap_quorvane.h"
#include "pool_check.h"

namespace {

void appendText(const char *text, void *out) { *static_cast<std::string *>(out) += text; }

std::vector<uint8_t> readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFile(const char *path, const std::vector<uint8_t> &bytes) {
  // A new file rather than a truncated one, which the file system would flush to the disk.
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The state file taken apart: its cell count and the decoded cells, and put back together in
// either format (the current one with its checksum computed here, or the first: N, then cells).
struct Image {
  uint32_t cells = 0;
  std::vector<JsVar> data;
  JsVar &at(JsVarRef ref) { return data.at(ref - 1); }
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
uint32_t word(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t w = 0;
  for (int i = 0; i < 4; i++) w |= uint32_t{bytes.at(at + i)} << (8 * i);
  return w;
}
void putWord(std::vector<uint8_t> &bytes, uint32_t w) {
  for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
}
// Bit by bit, independently of the loader's table.
uint32_t crc32(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
constexpr uint8_t MAGIC[4] = {'Q', 'V', 'S', 0xF1};
constexpr size_t HEADER = 16;

Image readImage() {
  std::vector<uint8_t> file = readFile(JSF_STATE_FILE);
  EXPECT_TRUE(std::equal(MAGIC, MAGIC + 4, file.begin()));
  EXPECT_EQ(word(file, 4), 1u) << "format version";
  Image image;
  image.cells = word(file, 8);
  image.data.resize(image.cells);
  ByteSource src{&file, HEADER};
  size_t got = heatshrink_decode(nextByte, &src, reinterpret_cast<uint8_t *>(image.data.data()),
                                 image.data.size() * sizeof(JsVar));
  EXPECT_EQ(got, image.data.size() * sizeof(JsVar));
  return image;
}
enum class Format { Current, First };
std::vector<uint8_t> encodeImage(const Image &image, Format format = Format::Current) {
  std::vector<uint8_t> file, fields;
  if (format == Format::Current) {
    file.assign(MAGIC, MAGIC + 4);
    putWord(fields, 1);
    putWord(fields, image.cells);
    uint32_t crc = crc32(0, fields.data(), fields.size());
    crc = crc32(crc, reinterpret_cast<const uint8_t *>(image.data.data()),
                image.data.size() * sizeof(JsVar));
    file.insert(file.end(), fields.begin(), fields.end());
    putWord(file, crc);
  } else {
    putWord(file, image.cells);
  }
  heatshrink_encode(reinterpret_cast<const uint8_t *>(image.data.data()),
                    image.data.size() * sizeof(JsVar), pushByte, &file);
  return file;
}
void writeImage(const Image &image, Format format = Format::Current) {
  writeFile(JSF_STATE_FILE, encodeImage(image, format));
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
    while (jshPopIOEvent(&ev)) {}
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    PoolTest::TearDown();
    jsvSetMaxVarsUsed(0);
  }
  // Cuts the pool down to a little more than the state in it needs, so that a test making
  // many files decodes a few kilobytes for each rather than a whole block.
  static void capPoolToState() {
    jsvGarbageCollect();
    JsVarRef highest = 0;
    for (JsVarRef r = 1; r <= jsvGetMemoryTotal(); r++)
      if (jsvGetType(_jsvGetAddressOf(r)) != JSV_UNUSED) highest = r;
    jsvSetMaxVarsUsed(highest + 200);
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
      // A sparse array (a member one too, and one inside it) by its length and its elements; a
      // string-keyed index past INT32_MAX as well; a denser one as a literal.
      {"var s = []; s[10000000] = 1; s[5] = [1]; s[5][40] = 'x'; var t = []; t[3000000000] = 2;"
       "function f() {}; f.arr = []; f.arr[99] = s; var d = [1,,2];",
       "var s = Array(10000001);\ns[5] = Array(41);\ns[5][0] = 1;\ns[5][40] = \"x\";\n"
       "s[10000000] = 1;\nvar t = Array(3000000001);\nt[\"3000000000\"] = 2;\n"
       "function f() {}\nf.arr = Array(100);\nf.arr[99] = s;\nvar d = [ 1, undefined, 2 ];\n"},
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

// Integers live in the names that hold them (properties, elements and variables, short and long
// names), and names holding the same boolean or null share its cell. The dump, JSON and a save and
// load see them as any value, and each name changes alone after it.
TEST_F(Flash, InlineAndSharedValuesSurviveDumpSaveAndLoad) {
  run("var n = 0, big = 2147483647, small = -2147483648, o = {id: 7, longerName: -1, f: 1.5},"
      " a = [0, 3, -4], m = {gone: 1, kept: 2}; delete m.gone;"
      "var yes = true, also = yes, none = null;"
      "var json = JSON.stringify([n, big, small, o, a, m]);");
  {
    JsvLocked o{jsvObjectGetChild(execInfo.root, "o", 0)};
    JsvLocked id{jsvFindChildFromString(o.get(), "id", false)};
    ASSERT_TRUE(jsvIsNameInt(id.get())) << "the integer is held in its name";
  }
  const char *state = "var n = 0;\nvar big = 2147483647;\nvar small = -2147483648;\n"
                      "var o = { \"id\": 7, \"longerName\": -1, \"f\": 1.5 };\n"
                      "var a = [ 0, 3, -4 ];\nvar m = { \"kept\": 2 };\n"
                      "var yes = true;\nvar also = true;\nvar none = null;\n";
  std::string expected = std::string(state) + "var json = " + "\"[0,2147483647,-2147483648," +
                         "{\\\"id\\\":7,\\\"longerName\\\":-1,\\\"f\\\":1.5}," +
                         "[0,3,-4],{\\\"kept\\\":2}]\";\n";
  EXPECT_EQ(dump(), expected);
  save();
  restart();
  load();
  EXPECT_EQ(dump(), expected);
  run("var again = JSON.stringify([n, big, small, o, a, m]) == json;"
      "o.id++; a[1] = 'three'; big += 1; o.longerName = {x: n}; var t = typeof big + o.id;"
      "also = false; none = 1; var flags = [yes, also, none, typeof null].join();");
  EXPECT_EQ(global("again"), "true");
  EXPECT_EQ(global("t"), "number8");
  EXPECT_EQ(global("flags"), "true,false,1,object");
  run("var after = JSON.stringify([big, o, a]);");
  EXPECT_EQ(global("after"),
            "[2147483648,{\"id\":8,\"longerName\":{\"x\":0},\"f\":1.5},[0,\"three\",-4]]");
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

// A named child of a container in an image (names of up to 4 characters), and its value.
JsVarRef childNamed(Image &image, JsVarRef parent, const char *key) {
  size_t n = std::strlen(key);
  for (JsVarRef c = image.at(parent).firstChild; c; c = image.at(c).nextSibling) {
    JsVar &name = image.at(c);
    if (jsvGetType(&name) == JSV_NAME_STRING_0 + n && !std::memcmp(&name, key, n)) return c;
  }
  ADD_FAILURE() << "no child " << key;
  return 0;
}

TEST_F(Flash, HeadersAndStreamsThatDoNotHoldTogetherAreRefused) {
  run("var keep = {text: 'a string long enough for extension cells'};");
  save();
  const std::vector<uint8_t> good = readFile(JSF_STATE_FILE);
  const Image image = readImage();
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = good;
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
    return file;
  };
  Image smaller = image;
  smaller.cells--;
  smaller.data.pop_back();
  std::vector<uint8_t> longer = encodeImage(smaller);
  longer.resize(HEADER);
  longer.insert(longer.end(), good.begin() + HEADER, good.end());
  Image other = image;
  for (JsVar &v : other.data)
    if (jsvIsStringExt(&v)) jsvCharData(&v)[0] ^= 1;
  std::vector<uint8_t> changed = encodeImage(other);
  std::copy(good.begin() + 12, good.begin() + HEADER, changed.begin() + 12);
  struct Case {
    const char *label;
    std::vector<uint8_t> file;
    const char *reason;
  };
  const Case cases[] = {
      {"cut in half",
       {good.begin(), good.begin() + static_cast<long>(good.size() / 2)},
       "a stream that ends early"},
      {"fewer cells than the stream holds", longer, "a stream longer than its cells"},
      {"a changed cell under the old checksum", changed,
       "a checksum that does not match its cells"},
      {"a changed cell count", patched(8, {static_cast<uint8_t>(good[8] ^ 1)}),
       "Saved state refused: a stream"},
      {"a changed checksum", patched(12, {static_cast<uint8_t>(good[12] ^ 0x80)}),
       "a checksum that does not match its cells"},
      {"another version", patched(4, {2}), "a format version this build does not read"},
      {"header cut short", {MAGIC, MAGIC + 4}, "a header cut short"},
      {"no cell count", {1, 0}, "no cell count"},
      {"a zero cell count", {0, 0, 0, 0, 0}, "no cell count"},
      {"more cells than the pool may have", {0xF0, 0xFF, 0xFF, 0xFF, 0}, "only"},
  };
  run("var running = 'state';");
  for (const Case &c : cases) {
    writeFile(JSF_STATE_FILE, c.file);
    std::string out = refusedLoad();
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.label << ": " << out;
    EXPECT_NE(out.find("; the running state is kept"), std::string::npos) << c.label << ": " << out;
    EXPECT_EQ(global("running"), "state") << c.label;
  }
}

// Images with a valid checksum (a file written by hand) that would crash, hang or corrupt the
// pool: each is refused by the structural check with the fault it has, in both formats.
TEST_F(Flash, ImagesThatBreakThePoolsRulesAreRefused) {
  run("var keep = {text: 'a string long enough for extension cells'};"
      "var t = 'another string long enough for extensions';"
      "var arr = ['x', 'y', 'z']; var u = new Uint8Array(4); var big = new Uint8Array(64);"
      "var p = print; function f() {}");
  capPoolToState();
  save();
  const Image image = readImage();
  Image probe = image;
  JsVarRef root = 0, unused = 0;
  for (JsVarRef r = 1; r <= image.cells; r++) {
    if (!root && jsvIsRoot(&probe.at(r))) root = r;
    if (!unused && jsvGetType(&probe.at(r)) == JSV_UNUSED) unused = r;
  }
  auto value = [&](const char *key) { return probe.at(childNamed(probe, root, key)).firstChild; };
  JsVarRef arr = value("arr"), u = value("u"), big = value("big"), p = value("p");
  JsVarRef keep = value("keep"), text = probe.at(childNamed(probe, keep, "text")).firstChild;
  JsVarRef hidden = value("\xFF"), tString = value("t");
  JsVarRef first = probe.at(arr).firstChild, second = probe.at(first).nextSibling;
  JsVarRef third = probe.at(arr).lastChild, ext = probe.at(text).lastChild;
  // A typed array is a view over an ArrayBuffer, a view over the bytes' string.
  JsVarRef uBacking = probe.at(probe.at(u).firstChild).firstChild;
  JsVarRef bigBacking = probe.at(probe.at(big).firstChild).firstChild;
  ASSERT_TRUE(jsvIsFlatString(&probe.at(bigBacking)));
  ASSERT_TRUE(jsvIsNativeFunction(&probe.at(p)));

  // A hand-made name in a free cell: key, value, siblings.
  auto name = [&](Image &im, const char *key, JsVarRef value_, JsVarRef next, JsVarRef prev) {
    JsVar &n = im.at(unused);
    n = JsVar{};
    std::memcpy(&n, key, std::strlen(key));
    n.flags = static_cast<JsVarFlags>(JSV_NAME_STRING_0 + std::strlen(key));
    n.firstChild = value_;
    n.nextSibling = next;
    n.prevSibling = prev;
    return unused;
  };
  struct Case {
    const char *label;
    std::function<void(Image &)> spoil;
    const char *reason;
  };
  const Case cases[] = {
      {"unknown type", [&](Image &im) { im.at(first).flags = 100; }, "a cell of unknown type"},
      {"attributes on a string", [&](Image &im) { im.at(tString).attrs = JSV_ATTR_READONLY; },
       "a cell with attributes it cannot have"},
      {"name attributes on an array", [&](Image &im) { im.at(arr).attrs = JSV_ATTR_HIDDEN; },
       "a cell with attributes it cannot have"},
      {"a read's mark on a name", [&](Image &im) { im.at(first).attrs = JSV_ATTR_GOT; },
       "a cell with attributes it cannot have"},
      {"free cell not empty", [&](Image &im) { im.at(unused).nextSibling = 5; },
       "a free cell that is not empty"},
      {"locked", [&](Image &im) { im.at(arr).flags |= JSV_LOCK_ONE; },
       "a cell that is locked or marked"},
      {"collector mark", [&](Image &im) { im.at(arr).flags |= JSV_GC_MARK; },
       "a cell that is locked or marked"},
      {"native flag on an array", [&](Image &im) { im.at(arr).flags |= JSV_NATIVE; },
       "a native flag on a cell that cannot have one"},
      {"no root", [&](Image &im) { im.at(root).flags = JSV_OBJECT; }, "no root scope"},
      {"second root", [&](Image &im) { im.at(unused).flags = JSV_ROOT; }, "a second root scope"},
      {"native string", [&](Image &im) { im.at(unused).flags = JSV_NATIVE_STRING; },
       "a native string"},
      {"flat string past the block",
       [&](Image &im) {
         JsVar &last = im.at(im.cells - 1);
         last = JsVar{};
         last.flags = JSV_FLAT_STRING;
         last.varData = 2 * JSVAR_SIZE;
       },
       "a flat string running out of its block"},
      {"flat string with an extension", [&](Image &im) { im.at(bigBacking).lastChild = ext; },
       "a flat string with an extension chain"},
      {"negative array length", [&](Image &im) { im.at(arr).varData = 0x80000000u; },
       "an array of negative length"},
      {"unknown view type", [&](Image &im) { jsvCharData(&im.at(u))[4] = 3; },
       "a view of unknown type"},
      {"native function called another way", [&](Image &im) { jsvCharData(&im.at(p))[4] ^= 1; },
       "a native function this build does not have"},
      {"native function holding machine code",
       [&](Image &im) {
         JsVarRef code = name(im,
                              "\xFF"
                              "cod",
                              0, 0, 0);
         im.at(code).refs = 1;
         im.at(p).firstChild = im.at(p).lastChild = code;
       },
       "a native function holding machine code"},
      {"a list that loops", [&](Image &im) { im.at(third).nextSibling = first; },
       "a name in two lists, or a list that loops"},
      {"a name in two lists",
       [&](Image &im) {
         im.at(keep).firstChild = first;
         im.at(keep).lastChild = third;
       },
       "a name in two lists, or a list that loops"},
      {"siblings that disagree", [&](Image &im) { im.at(second).prevSibling = third; },
       "a child list whose links disagree"},
      {"list ending early", [&](Image &im) { im.at(arr).lastChild = second; },
       "a child list that does not end at its last child"},
      {"list with one end", [&](Image &im) { im.at(arr).firstChild = 0; },
       "a child list with one end missing"},
      {"a child that is not a name", [&](Image &im) { im.at(arr).firstChild = p; },
       "a child that is not a name"},
      {"child past the end", [&](Image &im) { im.at(second).nextSibling = im.cells + 1; },
       "a child that is not a name"},
      {"value in a free cell", [&](Image &im) { im.at(first).firstChild = unused; },
       "a link to a cell that is not in use"},
      {"value inside a flat string", [&](Image &im) { im.at(first).firstChild = bigBacking + 1; },
       "a link to a cell that is not in use"},
      {"value that is an extension", [&](Image &im) { im.at(first).firstChild = ext; },
       "a name whose value is a string extension"},
      {"view over an array", [&](Image &im) { im.at(u).firstChild = arr; },
       "a view over something that is not a string or a view"},
      {"view over itself", [&](Image &im) { im.at(u).firstChild = u; },
       "views over views that lead round in a loop"},
      {"names whose values loop",
       [&](Image &im) {
         im.at(first).firstChild = second;
         im.at(second).firstChild = first;
       },
       "names whose values lead round in a loop"},
      {"an extension held twice", [&](Image &im) { im.at(tString).lastChild = ext; },
       "a string extension held twice, or a chain that loops"},
      {"an extension chain that loops",
       [&](Image &im) { im.at(im.at(ext).lastChild).lastChild = ext; },
       "a string extension held twice, or a chain that loops"},
      {"an extension outside any string",
       [&](Image &im) { im.at(unused).flags = JSV_STRING_EXT_0 + 3; },
       "a string extension outside any string"},
      {"extension that is not one", [&](Image &im) { im.at(text).lastChild = uBacking; },
       "a string whose extension is not an extension cell"},
      {"name with siblings outside a list", [&](Image &im) { name(im, "z", 0, arr, first); },
       "a name with siblings outside any list"},
      {"new name of a value", [&](Image &im) { name(im, "z", 0, first, first); },
       "a new name whose parent is not a container"},
      {"refs one too many", [&](Image &im) { im.at(arr).refs++; },
       "a reference count that does not match its links"},
      {"refs one too few", [&](Image &im) { im.at(text).refs--; },
       "a reference count that does not match its links"},
      {"hidden root not an object", [&](Image &im) { im.at(hidden).flags = JSV_ARRAY; },
       "a hidden root that is not an object"},
  };
  run("var running = 'state';");
  for (Format format : {Format::Current, Format::First}) {
    for (const Case &c : cases) {
      Image bad = image;
      c.spoil(bad);
      writeImage(bad, format);
      std::string out = refusedLoad();
      EXPECT_NE(out.find(c.reason), std::string::npos) << c.label << ": " << out;
      EXPECT_NE(out.find("; the running state is kept"), std::string::npos)
          << c.label << ": " << out;
      EXPECT_EQ(global("running"), "state") << c.label;
    }
  }
  // The untouched image loads in the first format too (a file saved before it had a checksum).
  writeImage(image, Format::First);
  load();
  EXPECT_EQ(global("running"), "undefined");
  run("var s = keep.text + arr.join() + u.length + big.length;");
  EXPECT_EQ(global("s"), "a string long enough for extension cellsx,y,z464");
}

// Every byte of a saved state with one bit flipped (the bit moves with the byte), and every bit
// of its header: each file is refused or loads exactly the saved cells, never anything else. The
// flips run inside one soft cycle, so the pool is at each step what the file was saved from.
TEST_F(Flash, NoSingleFlippedBitGetsThrough) {
  run("var a = [1, 2, 3], s = 'a string long enough for extension cells', o = {x: 1.5};"
      "function f(x) { return x * 2; } setInterval(f, 1000);");
  capPoolToState();
  unsigned refused = 0, headerLoaded = 0, tries = 0;
  softCycle([&] {
    ASSERT_TRUE(jsfSaveToFlash());
    const std::vector<uint8_t> good = readFile(JSF_STATE_FILE);
    const std::vector<uint8_t> pool = poolBytes();
    auto tryFlip = [&](size_t byte, unsigned bit) {
      std::vector<uint8_t> bad = good;
      bad[byte] ^= static_cast<uint8_t>(1u << bit);
      writeFile(JSF_STATE_FILE, bad);
      bool loaded = jsfLoadFromFlash();
      tries++;
      ASSERT_TRUE(poolBytes() == pool) << "byte " << byte << " bit " << bit << " changed the pool";
      if (!loaded) refused++;
      else if (byte < HEADER) headerLoaded++;
    };
    for (size_t byte = 0; byte < good.size(); byte++) {
      if (byte < HEADER)
        for (unsigned bit = 0; bit < 8; bit++) tryFlip(byte, bit);
      else tryFlip(byte, byte % 8);
    }
    writeFile(JSF_STATE_FILE, good);
  });
  // Most flips change the cells; the rest land where a back-reference into a run of zeros may
  // point one byte further or nearer and decode the same.
  EXPECT_GT(refused, tries / 2) << "of " << tries;
  EXPECT_EQ(headerLoaded, 0u) << "a changed header always changes what the checksum covers";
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
    JsvLocked address{jsvNewFromFloat(
        static_cast<JsVarFloat>(reinterpret_cast<uintptr_t>(&jswrap_quorvane_reverseByte)))};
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

// An interrupted save leaves "quorvane.state.<pid>.tmp" behind; the next save or load in the
// folder removes it once that process is gone, and never the file of a process still saving.
TEST_F(Flash, TemporaryFilesOfFinishedSavesAreRemoved) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  auto temporary = [](pid_t pid) { return "quorvane.state." + std::to_string(pid) + ".tmp"; };
  // A live process (our parent) and a process that is gone but whose file is locked by a save in
  // progress elsewhere (another pid namespace sharing the folder) keep theirs.
  pid_t lockedPid = gone + 100000;
  const std::vector<std::string> kept = {temporary(getppid()), temporary(lockedPid),
                                         "quorvane.state.12x.tmp", "quorvane.state..tmp",
                                         "notes.txt"};
  for (const std::string &name : kept) writeFile(name.c_str(), {1});
  int lock = open(temporary(lockedPid).c_str(), O_RDONLY);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // The lock is taken by a separate open file, so it holds against this process's own attempts.
  for (auto op : {+[] { return jsfSaveToFlash(); }, +[] { return jsfLoadFromFlash(); }}) {
    writeFile(temporary(gone).c_str(), {1, 2, 3});
    softCycle([&] { EXPECT_TRUE(op()); });
    EXPECT_FALSE(std::filesystem::exists(temporary(gone)));
    for (const std::string &name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  close(lock);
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

// ---- Flash --------------------------------------------------------------------------------------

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
