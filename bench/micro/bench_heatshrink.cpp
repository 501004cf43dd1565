// Compression of a pool-sized image: 100,000 cells of 28 bytes, as save() streams it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "compress_heatshrink.h"

namespace {
// The image comes to 2,800,000 bytes, the figure both benchmarks multiply by the pass count for
// their bytes per second.
constexpr size_t kCells = 100000, kCellSize = 28;

// A quarter of the cells in use (short strings, integers, links), the rest on the free list,
// each free cell linking to the next one as a fresh pool's do.
std::vector<uint8_t> poolImage() {
  std::vector<uint8_t> img(kCells * kCellSize, 0);
  // The fixed seed builds the same image on each run, so ratios and times can be compared between
  // runs.
  std::mt19937 rng(7);
  const char *words = "var led = D16; setInterval(function () { led.write(!led.read()); }, 500);";
  for (uint32_t i = 0; i < kCells; i++) {
    uint8_t *cell = &img[i * kCellSize];
    uint16_t flags;
    if (i < kCells / 4) {
      if (rng() % 2) {
        // The offset is at most 39, so the 16 bytes copied end by byte 55 of a 73-character text.
        // A shorter text would need a smaller modulus.
        std::memcpy(cell, words + rng() % 40, 16);
        flags = static_cast<uint16_t>(26 + 16 + (1 << 10));
      } else {
        // The link falls in 1 to 25,000, so it is never 0.
        uint32_t v = rng() % 1000, link = 1 + rng() % (kCells / 4);
        std::memcpy(cell, &v, 4);
        std::memcpy(cell + 12, &link, 4);
        flags = 8;
      }
      uint32_t refs = 1 + rng() % 3;
      std::memcpy(cell + 16, &refs, 4);
    } else {
      // The stored number rises by one per cell (cell 25,000 stores 25,002), so neighbouring free
      // cells are close to repeats but not identical.
      uint32_t next = i + 2 < kCells ? i + 2 : 0;
      std::memcpy(cell + 4, &next, 4);
      flags = 0;
    }
    std::memcpy(cell + 24, &flags, 2);
  }
  return img;
}

// Counting the bytes instead of storing them keeps buffer growth out of the encoder's time.
void countByte(uint8_t, void *context) { ++*static_cast<size_t *>(context); }

void BM_EncodePoolImage(benchmark::State &state) {
  const auto img = poolImage();
  size_t out = 0;
  for (auto _ : state) {
    // Restarting at 0 leaves the size of one pass in out, which the ratio below depends on.
    out = 0;
    benchmark::DoNotOptimize(heatshrink_encode(img.data(), img.size(), countByte, &out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.size()));
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(img.size());
}
BENCHMARK(BM_EncodePoolImage)->Unit(benchmark::kMillisecond);

struct Reader {
  const std::vector<uint8_t> *data;
  size_t pos;
};
// Bytes come back as 0 to 255, so -1 can mark the end without clashing with data.
int readByte(void *context) {
  auto *r = static_cast<Reader *>(context);
  return r->pos < r->data->size() ? (*r->data)[r->pos++] : -1;
}
void pushByte(uint8_t byte, void *context) {
  static_cast<std::vector<uint8_t> *>(context)->push_back(byte);
}

void BM_DecodePoolImage(benchmark::State &state) {
  const auto img = poolImage();
  std::vector<uint8_t> stream, out(img.size());
  heatshrink_encode(img.data(), img.size(), pushByte, &stream);
  for (auto _ : state) {
    // A new Reader restarts at byte 0; a shared one would stay at the end after the first pass.
    Reader r{&stream, 0};
    benchmark::DoNotOptimize(heatshrink_decode(readByte, &r, out.data(), out.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.size()));
}
BENCHMARK(BM_DecodePoolImage)->Unit(benchmark::kMillisecond);
} // namespace
