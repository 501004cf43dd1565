// The state file and the flash built-ins: save() writes the whole cell pool, compressed, to
// "quorvane.state" in the working directory and load() (or the next start) puts it back; dump()
// prints the JavaScript that rebuilds the state (jsdump); `Flash` is this platform's empty flash.
// Owns the list of native entry points made outside the built-in tables; the pool's layout is
// jsvar's, the stream format compress_heatshrink's. Run inside the event loop's soft cycle, when
// no cell is locked. Lock contract: built-in arguments are borrowed; results are new locked cells.
#pragma once

#include <cstdint>

#include "jsdump.h"
#include "jsvar.h"

constexpr const char *JSF_STATE_FILE = "quorvane.state";

// ---- the state file -----------------------------------------------------------------------------
// Writes the pool to a temporary file beside the state file and renames it over the state file
// once complete, so a failed save leaves the previous state as it was. False on failure (already
// reported on the console).
bool jsfSaveToFlash();
// Reads the state file into the pool. The stream is checked first, without a copy of the pool: it
// must decode to exactly N cells that are well formed, and every native function in it must be one
// this build knows. A file that fails is refused with an error and the pool is left untouched.
// Cells beyond N are freed. False when nothing was loaded.
bool jsfLoadFromFlash();
// True when the state file can be opened for reading.
bool jsfFlashContainsCode();

// Native functions that are not built-in table entries (the host's quit(), a library's native
// listener) must be made known before a state holding them is loaded, or the load is refused: an
// entry point is only trusted when this build can name it.
void jsfAddNativeEntryPoint(JsNativeFunction function);
// Whether a cell's stored entry offset is one of the table entries or the added ones.
bool jsfIsKnownNativeEntryPoint(uint32_t offset);

// ---- JavaScript ---------------------------------------------------------------------------------
void jswrap_interface_dump();
[[nodiscard]] JsVar *jswrap_q_dumpStr();
void jswrap_interface_save();
void jswrap_interface_load();

[[nodiscard]] JsVar *jswrap_flash_getPage(JsVarInt addr);
void jswrap_flash_erasePage(JsVar *addr);
void jswrap_flash_write(JsVar *data, JsVarInt addr);
[[nodiscard]] JsVar *jswrap_flash_read(JsVarInt length, JsVarInt addr);
