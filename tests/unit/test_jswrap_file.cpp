// The File handle table: a record that names a closed or reused slot, or one restored from a saved
// state, reads as closed and never reaches another file's stream; the kill hook closes every
// file and empties the open list; the init hook drops stale entries from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "exec_fixture.h"
#include "jskeys.h"
#include "jswrap_file.h"

namespace {

class FileTable : public ExecutorTest {
protected:
  void SetUp() override {
    ExecutorTest::SetUp();
    char pattern[] = "/tmp/quorvane-file-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    write("a", "first file");
    write("c", "second file");
  }
  void TearDown() override {
    jswrap_file_kill();
    for (const char *name : {"a", "c"}) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
    ExecutorTest::TearDown();
  }
  void write(const char *name, const char *text) {
    FILE *f = std::fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(text, f);
    std::fclose(f);
  }
  // Runs code with `dir` set to the scratch directory; the value it gives as text.
  std::string run(const std::string &code) {
    JsvLocked v(eval(("var dir = '" + dir_ + "/'; " + code).c_str()));
    return textOf(v.get());
  }
  JsFileData recordOf(const char *variable) {
    JsvLocked file(eval(variable));
    JsvLocked record(jsvObjectGetChild(file.get(), JSV_FILE_RECORD, 0));
    JsFileData d{};
    char bytes[sizeof d + 1];
    if (jsvGetStringLength(record.get()) == sizeof d) {
      jsvGetStringChars(record.get(), 0, bytes, sizeof d);
      std::memcpy(&d, bytes, sizeof d);
    }
    return d;
  }
  std::string dir_;
};

TEST_F(FileTable, ARecordOfAReusedSlotReadsAsClosed) {
  // b carries a's record: the same slot and generation, as a copy or a saved state would.
  run("var a = Q.openFile(dir + 'a', 'r'); var b = {}; b['\\xFFFSd'] = a['\\xFFFSd'];"
      "b.__proto__ = a.__proto__; a.close(); var c = Q.openFile(dir + 'c', 'r');");
  EXPECT_EQ(recordOf("b").slot, recordOf("c").slot) << "the slot is reused";
  EXPECT_EQ(run("b.read(100)"), "undefined");
  EXPECT_EQ(run("b.write('x')"), "0");
  EXPECT_EQ(recordOf("b").state, FS_CLOSED);
  EXPECT_EQ(run("c.read(100)"), "second file");
}

TEST_F(FileTable, ForgedAndShortRecordsReadAsClosed) {
  const char *records[] = {
      "'\\x07\\0\\0\\0\\x39\\x30\\0\\0\\x01\\0\\0\\0\\x01\\0\\0\\0'", // slot 7, open
      "'\\0\\0\\0\\0'",                                               // too short
      "42",                                                           // no string at all
  };
  run("var a = Q.openFile(dir + 'a', 'r');");
  for (const char *record : records) {
    std::string code = "var f = {}; f['\\xFFFSd'] = " + std::string(record) +
                       "; f.__proto__ = a.__proto__; [f.read(5), f.write('x')].join()";
    EXPECT_EQ(run(code), ",0") << record;
  }
  EXPECT_EQ(run("a.read(5)"), "first") << "the open file is untouched";
}

TEST_F(FileTable, KillClosesEveryFileAndInitDropsStaleEntries) {
  run("var a = Q.openFile(dir + 'a', 'r'), c = Q.openFile(dir + 'c', 'w+');");
  EXPECT_EQ(run("Object.keys(global['\\xFF']['\\xFFFSo']).length"), "2");
  jswrap_file_kill();
  EXPECT_EQ(recordOf("a").state, FS_CLOSED);
  EXPECT_EQ(recordOf("c").state, FS_CLOSED);
  EXPECT_EQ(run("[a.read(5), c.write('x')].join()"), ",0");
  EXPECT_EQ(run("global['\\xFF']['\\xFFFSo'].length"), "0");
  // An open list restored from a saved state: its entries name no stream of this process.
  run("var d = Q.openFile(dir + 'a', 'r'), s = {}; s['\\xFFFSd'] = d['\\xFFFSd'];"
      "s.__proto__ = d.__proto__; global['\\xFF']['\\xFFFSo'].push(s);");
  jswrap_file_kill();
  run("s['\\xFFFSd'] = d['\\xFFFSd'].substr(0, 12) + '\\x01\\0\\0\\0';"
      "global['\\xFF']['\\xFFFSo'].push(s);");
  EXPECT_EQ(recordOf("s").state, FS_OPEN);
  jswrap_file_init();
  EXPECT_EQ(recordOf("s").state, FS_CLOSED);
  EXPECT_EQ(run("Object.keys(global['\\xFF']['\\xFFFSo']).length"), "0");
}

} // namespace
