// The process object: the version, the build and board constants of process.env, and the pool's
// memory use. Lock contract: every JsVar* returned is locked.
#pragma once

#include "jsvar.h"

[[nodiscard]] JsVar *jswrap_process_version();
// A new object: VERSION, BUILD_DATE, BUILD_TIME, GIT_COMMIT, BOARD, CHIP, CHIP_FAMILY, FLASH, RAM,
// SERIAL, CONSOLE, EXPORTS, in that order.
[[nodiscard]] JsVar *jswrap_process_env();
// After a collection: {free, usage, total, history} in cells, the console history counted apart.
[[nodiscard]] JsVar *jswrap_process_memory();
