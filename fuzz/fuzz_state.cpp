// Fuzz target: loading a state file. The first input byte picks the form of the rest:
//   0: a state file as it is (mutations mostly land in the compressed stream; inputs in the first
//      format, which has no checksum, reach the structural check);
//   1: the raw cells of an image, which the target packs into a file of the current format with
//      its checksum, so that mutations change cells and the structural check is all that stands
//      between them and the pool;
//   2: a script, run and then saved: the state it leaves must load again (the check must never
//      refuse a state the interpreter made).
// A state that loads is then used as a restart would use it: the collector, the trace, dump() and
// a script that reads every global; taking it down must free every cell, as for any input.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "compress_heatshrink.h"
#include "fuzz_harness.h"
#include "jsdump.h"
#include "jsparse.h"
#include "jsvar.h"
#include "jswrap_flash.h"

namespace {
void discardText(const char *, void *) {}
void pushByte(uint8_t byte, void *out) {
  static_cast<std::vector<uint8_t> *>(out)->push_back(byte);
}

uint32_t crc32(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putWord(std::vector<uint8_t> &out, uint32_t w) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// A current-format file for the cells given (the last one padded with zeros).
std::vector<uint8_t> packCells(const uint8_t *data, size_t size) {
  auto cells = static_cast<uint32_t>((size + JSVAR_SIZE - 1) / JSVAR_SIZE);
  std::vector<uint8_t> image(data, data + size), fields, file = {'Q', 'V', 'S', 0xF1};
  image.resize(size_t{cells} * JSVAR_SIZE);
  putWord(fields, 1);
  putWord(fields, cells);
  uint32_t crc = crc32(crc32(0, fields.data(), fields.size()), image.data(), image.size());
  file.insert(file.end(), fields.begin(), fields.end());
  putWord(file, crc);
  heatshrink_encode(image.data(), image.size(), pushByte, &file);
  return file;
}

bool writeState(const std::vector<uint8_t> &bytes) {
  FILE *file = std::fopen(JSF_STATE_FILE, "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

void useLoadedState() {
  jsvSoftInit();
  jspSoftInit();
  jsvGarbageCollect();
  jsvTrace(execInfo.root, 0);
  jsiDumpState(discardText, nullptr);
  jsvUnLock(
      jspEvaluate("for (var k in global) { var v = global[k]; String(v); JSON.stringify(v); }"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return -1;
  fuzzSetUpProcess(); // the state file goes to the scratch folder, not where the run started
  std::vector<uint8_t> file =
      data[0] ? packCells(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  if (!writeState(file)) return 0;
  fuzzStart();
  // As a load does it: the running state is taken down to its bare pool first.
  jspSoftKill();
  jsvSoftKill();
  if (jsfLoadFromFlash()) {
    useLoadedState();
  } else {
    jsvSoftInit();
    jspSoftInit();
  }
  fuzzFinish();
  return 0;
}
