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
// Reads the state file into the pool. The whole image is decoded outside the pool first: it must
// decode to exactly N cells, match its checksum (files of the first format have none) and pass the
// structural check of jsimage. A file that fails is refused with an error and the pool is left
// untouched. Cells beyond N are freed. False when nothing was loaded. Both this and saving remove
// the temporary files that interrupted saves of other, finished processes left in the folder.
bool jsfLoadFromFlash();
// True when the state file can be opened for reading.
bool jsfFlashContainsCode();

// Native functions that are not built-in table entries (the host's quit(), a library's native
// listener) must be made known, with the argument specification their cells carry, before a state
// holding them is loaded, or the load is refused: an entry point is only trusted when this build
// can name it and calls it the way it was made to be called.
void jsfAddNativeEntryPoint(JsNativeFunction function, uint16_t argSpec = 0);
// Whether a cell's stored entry offset and specification are a table entry's or an added one's.
bool jsfIsKnownNativeEntryPoint(uint32_t offset, uint16_t argSpec);

// ---- JavaScript ---------------------------------------------------------------------------------
void jswrap_interface_dump();
[[nodiscard]] JsVar *jswrap_q_dumpStr();
void jswrap_interface_save();
void jswrap_interface_load();

[[nodiscard]] JsVar *jswrap_flash_getPage(JsVarInt addr);
void jswrap_flash_erasePage(JsVar *addr);
void jswrap_flash_write(JsVar *data, JsVarInt addr);
[[nodiscard]] JsVar *jswrap_flash_read(JsVarInt length, JsVarInt addr);
