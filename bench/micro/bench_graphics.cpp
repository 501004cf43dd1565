// Drawing into a 320 x 240, 16 bpp array-buffer frame (three pieces of whole rows): whole-frame
// and small fillRect, and lines in every direction, each through the method a script calls (the
// state loaded and stored once per call), reported in pixels per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "jsparse.h"
#include "jsvar.h"
#include "jswrap_graphics.h"

namespace {

constexpr int W = 320, H = 240;

struct Frame {
  JsVar *g;
  Frame() {
    jsvInit();
    jspInit();
    g = jswrap_graphics_createArrayBuffer(W, H, 16, nullptr);
  }
  ~Frame() {
    jsvUnLock(g);
    jspKill();
    jsvKill();
  }
};

void BM_FillRectWholeFrame(benchmark::State &state) {
  Frame f;
  for (auto _ : state) jswrap_graphics_fillRect(f.g, 0, 0, W - 1, H - 1);
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_FillRectWholeFrame);

void BM_FillRect16x16(benchmark::State &state) {
  Frame f;
  int i = 0;
  for (auto _ : state) {
    int x = (i * 37) % (W - 16), y = (i * 53) % (H - 16);
    jswrap_graphics_fillRect(f.g, x, y, x + 15, y + 15);
    i++;
  }
  state.SetItemsProcessed(state.iterations() * 16 * 16);
}
BENCHMARK(BM_FillRect16x16);

// Random lines from edge to edge region: each draws max(|dx|, |dy|) + 1 pixels.
void BM_DrawLine(benchmark::State &state) {
  Frame f;
  std::mt19937 random(3);
  std::vector<std::array<int, 4>> lines(1024);
  int64_t pixels = 0;
  for (auto &l : lines)
    l = {int(random() % W), int(random() % H), int(random() % W), int(random() % H)};
  size_t i = 0;
  for (auto _ : state) {
    const auto &l = lines[i++ % lines.size()];
    jswrap_graphics_drawLine(f.g, l[0], l[1], l[2], l[3]);
    pixels += std::max(std::abs(l[2] - l[0]), std::abs(l[3] - l[1])) + 1;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_DrawLine);

} // namespace
