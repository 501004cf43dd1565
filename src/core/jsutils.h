// Small shared tools: the sticky error flags, assertions, text/number conversion, the printf-style
// formatter that understands interpreter values, and error, warning and exception reporting.
// No cells are held across calls; functions that return cells return them locked.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- sticky error flags -------------------------------------------------------------------------
enum JsErrorFlags : uint8_t {
  JSERR_NONE = 0,
  JSERR_FIFO_FULL = 1,
  JSERR_BUFFER_FULL = 2,
  JSERR_CALLBACK = 4,
  JSERR_LOW_MEMORY = 8,
  JSERR_MEMORY = 16,
};
extern volatile uint8_t jsErrorFlags;
inline void jsErrorFlagsSet(uint8_t bits) { jsErrorFlags = static_cast<uint8_t>(jsErrorFlags | bits); }

// ---- assertions ---------------------------------------------------------------------------------
// Always compiled in: an assertion guards an invariant whose violation would corrupt the pool.
[[noreturn]] void jsAssertFail(const char *file, int line, const char *expr);
#define JS_ASSERT(cond) ((cond) ? (void)0 : jsAssertFail(__FILE__, __LINE__, #cond))

// ---- formatting ---------------------------------------------------------------------------------
using vcbprintf_callback = void (*)(const char *text, void *user);
void vcbprintf(vcbprintf_callback cb, void *user, const char *fmt, va_list args);
void cbprintf(vcbprintf_callback cb, void *user, const char *fmt, ...);
int quorvane_snprintf(char *buf, size_t len, const char *fmt, ...);
