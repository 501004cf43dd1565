// A pool image held outside the pool (a decoded state file) and its structural check. The check
// proves what the pool's own walks take for granted before a single cell is written: every link
// lands on a cell of a kind that may be linked there, child lists and string chains are
// consistent, exclusive and acyclic, refs match the links recounted, free cells are empty, and
// every native function is one this build can call. Owns no globals and holds no cells.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jsvar.h"

// Cells 1 to `cells` in blocks of JSVAR_BLOCK_CELLS, as the pool lays them out.
struct JsfImage {
  JsVarRef cells = 0;
  std::vector<std::unique_ptr<JsVar[]>> blocks;

  JsVar &cell(JsVarRef ref) {
    return blocks[(ref - 1) / JSVAR_BLOCK_CELLS][(ref - 1) % JSVAR_BLOCK_CELLS];
  }
  const JsVar &cell(JsVarRef ref) const {
    return blocks[(ref - 1) / JSVAR_BLOCK_CELLS][(ref - 1) % JSVAR_BLOCK_CELLS];
  }
};

// Why an image is refused: the cell the fault was found in (0 for the image as a whole) and a
// phrase that completes "Saved state refused: ...". No fault: reason is null.
struct JsfImageFault {
  JsVarRef cell = 0;
  const char *reason = nullptr;
  explicit operator bool() const { return reason != nullptr; }
};

// Whether a native function cell's entry point and argument specification are a pair this build
// can call (a built-in table entry or one added by jsfAddNativeEntryPoint).
using JsfEntryPointCheck = bool (*)(uint32_t offset, uint16_t argSpec);

[[nodiscard]] JsfImageFault jsfCheckImage(const JsfImage &image, JsfEntryPointCheck knownEntry);
