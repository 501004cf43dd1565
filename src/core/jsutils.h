// Small shared tools: the sticky error flags, assertions, character and identifier tests, text and
// number conversion in any radix, the printf-style formatter that understands interpreter values,
// the bounded string formatter, and error, warning and exception reporting. Value-to-text
// conversion, the executor's exception state and pin names belong to their own modules; this one
// calls them. Lock contract: value arguments are borrowed; no cell is held across a call.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct JsVar;
struct JsLex;

// ---- sticky error flags -------------------------------------------------------------------------
// Set where the problem happens (the input queue's overflow on the input thread, the rest on the
// main thread); cleared only when read by the utility object or by a soft reset. Atomic, because
// both threads set bits.
enum JsErrorFlags : uint8_t {
  JSERR_NONE = 0,
  JSERR_FIFO_FULL = 1,
  JSERR_BUFFER_FULL = 2,
  JSERR_CALLBACK = 4,
  JSERR_LOW_MEMORY = 8,
  JSERR_MEMORY = 16,
};
extern std::atomic<uint8_t> jsErrorFlags;
inline void jsErrorFlagsSet(uint8_t bits) {
  jsErrorFlags.fetch_or(bits, std::memory_order_relaxed);
}
// The flags set so far, cleared in the same step (no bit set meanwhile is lost).
inline uint8_t jsErrorFlagsGetAndClear() { return jsErrorFlags.exchange(0); }

// ---- assertions ---------------------------------------------------------------------------------
// Always compiled in: an assertion guards an invariant whose violation would corrupt the pool.
// Prints where it failed, traces the variable tree once, and ends the process with status 1.
[[noreturn]] void jsAssertFail(const char *file, int line, const char *expr);
#define JS_ASSERT(cond) ((cond) ? (void)0 : jsAssertFail(__FILE__, __LINE__, #cond))

// ---- characters and identifiers -----------------------------------------------------------------
// White space everywhere in the interpreter: tab, line feed, vertical tab, form feed, carriage
// return, space and the byte 160.
inline bool isWhitespace(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  return (c >= 9 && c <= 13) || c == 32 || c == 160;
}
// Digit value of a character: 0-9, then a-z / A-Z as 10-35; -1 for anything else.
int chtod(char ch);
// Digit character for 0-35 ("0"-"9", then lower-case "a"-"z").
char itoch(int v);
// A non-empty text whose first character is a letter or "_" and whose others are letters, "_" or
// digits ("$" is not accepted).
bool isIDString(const char *s);
// The text of one character as it stands inside a quoted string: "\t", "\x07", "A"... The result
// lives in one static buffer, valid until the next call (the %q code uses it too).
const char *escapeCharacter(char ch);
// The bytes a character code stands for in a string, strings being 8-bit: a code up to 0xFF is
// that one byte (as "\x" writes it), a larger one the UTF-8 form of the code point, so that text
// outside Latin-1 reaches the console and JSON as the character it names. Returns the count, 1-4.
unsigned jsuCharCodeBytes(uint32_t code, char out[4]);
// The length (2-4) of the well-formed UTF-8 character starting at s[0] (a byte above 0x7F) within
// n bytes, or 0 when there is none there (no overlong forms, surrogates or codes past U+10FFFF).
unsigned jsuUtf8CharLength(const unsigned char *s, size_t n);
// The code point of a UTF-16 surrogate pair.
inline uint32_t jsuSurrogatePair(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
inline bool jsuIsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool jsuIsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ---- numbers to text ----------------------------------------------------------------------------
// Room for 32 binary digits, a sign and the terminator.
constexpr size_t JSU_ITOSTR_SIZE = 34;
// The digits of a 32-bit value in base 2-36 (lower-case letters): with a "-" when signedVal is set
// and the value is negative, else the value taken as unsigned.
void itostr_extra(int32_t value, char *buffer, bool signedVal, unsigned base);
inline void itostr(int32_t value, char *buffer, unsigned base) {
  itostr_extra(value, buffer, true, base);
}

// A double as text in radix 2-36, at most length - 1 characters plus a zero byte (length >= 1).
// fractionalDigits < 0 chooses the shortest text that reads back as the same double (radix 10:
// exactly the JavaScript number-to-string form, "1e+21", "1.5e-7", "-0" as "0"); fractionalDigits
// >= 0 writes exactly that many digits after the point, correctly rounded (ties away from zero), as
// toFixed does.
void ftoa_bounded_extra(double value, char *buffer, size_t length, int radix, int fractionalDigits);
inline void ftoa_bounded(double value, char *buffer, size_t length) {
  ftoa_bounded_extra(value, buffer, length, 10, -1);
}
// Enough for any automatic radix-10 text ("-2.2250738585072014e-308").
constexpr size_t JSU_FTOA_SIZE = 32;
// Enough for any automatic text in any radix (binary digits of 1e300 or of 5e-324).
constexpr size_t JSU_FTOA_ANY_RADIX_SIZE = 1104;

// ---- text to numbers ----------------------------------------------------------------------------
// The radix of a number text, consuming its prefix ("0x", "0o", "0b"; a leading "0" chooses legacy
// octal unless an 8 or 9 follows). forceRadix 0 means none given. Returns 0 when the text cannot
// be a number in the requested radix; a forceRadix of 37 or more also sets *hasError.
int getRadix(const char **s, int forceRadix, bool *hasError);
// A 64-bit integer: white space, one sign, the prefix, then the digits valid in the radix
// (overflow wraps). *hasError (when given) is set when nothing was read after the sign.
int64_t stringToIntWithRadix(const char *s, int forceRadix, bool *hasError);
inline int64_t stringToInt(const char *s) { return stringToIntWithRadix(s, 0, nullptr); }
// A double, NaN when the text holds no number. Radix 10 reads a fraction and an exponent and is
// correctly rounded; other radices read whole numbers. Trailing text is ignored.
double stringToFloatWithRadix(const char *s, int forceRadix);
inline double stringToFloat(const char *s) { return stringToFloatWithRadix(s, 10); }

// ---- formatting ---------------------------------------------------------------------------------
// Codes: %d %x %L %Lx %0Nd %0Nx %c %s %f, and for cells %v (string form), %q (quoted, escaped),
// %j (as a JSON string), %t (type or class name), %p (pin name). Any other character after "%"
// ("%%" included) ends the output there.
using vcbprintf_callback = void (*)(const char *text, void *user);
void vcbprintf(vcbprintf_callback cb, void *user, const char *fmt, va_list args);
void cbprintf(vcbprintf_callback cb, void *user, const char *fmt, ...);
// Format into len bytes (len >= 1): never writes past the buffer, always terminates, and returns
// the length of the complete output, which may exceed len - 1.
int quorvane_snprintf(char *buf, size_t len, const char *fmt, ...);
int quorvane_vsnprintf(char *buf, size_t len, const char *fmt, va_list args);

// ---- console output -----------------------------------------------------------------------------
// Core code prints through these. The console sets the hooks at start-up, so that text goes
// through its transmit queue and the input line is taken off the screen first; unset, text goes
// to standard output with each "\n" sent as "\r\n", as the console sends it.
struct JsConsoleHooks {
  void (*print)(const char *text); // "\n" ends a line
  void (*removeInputLine)();       // before any output that is not the line editor's
};
extern JsConsoleHooks jsConsoleHooks;
void jsConsolePrintString(const char *text);
void jsConsolePrintChar(char ch);
void jsConsolePrintf(const char *fmt, ...);
void jsConsoleRemoveInputLine();

// ---- reporting ----------------------------------------------------------------------------------
// Console lines "ERROR: ..." and "WARNING: ...", with the input line taken off the screen first.
void jsError(const char *fmt, ...);
void jsWarn(const char *fmt, ...);
// "WARNING: " and the message, then " at " and the source position of tokenPos, or "\n" without
// a lexer.
void jsWarnAt(const char *message, JsLex *lexer, size_t tokenPos);

enum JsExceptionType : uint8_t {
  JSET_STRING = 0, // the message string itself is thrown
  JSET_ERROR = 1,  // an Error made from the message
  JSET_SYNTAXERROR = 2,
  JSET_TYPEERROR = 3,
  JSET_INTERNALERROR = 4,
  JSET_REFERENCEERROR = 5,
  JSET_RANGEERROR = 6,
  JSET_URIERROR = 7,
  JSET_EVALERROR = 8,
  JSET_LAST = JSET_EVALERROR,
};
// Raise a JavaScript exception from native code. The first problem wins: nothing happens while an
// error or exception is already pending.
void jsExceptionHere(JsExceptionType type, const char *fmt, ...);

// Free stack space of the calling thread in bytes, less a reserve kept for the frames between two
// checks (and for sanitizer builds' larger frames); callers stop recursing below 512 bytes.
// The thread's stack bounds are looked up once; after that a check is a comparison.
extern thread_local uintptr_t jsuStackFloor; // lowest usable address; 0 until looked up
size_t jsuGetFreeStackFirst();
inline size_t jsuGetFreeStack() {
  uintptr_t floor = jsuStackFloor;
  if (!floor) return jsuGetFreeStackFirst();
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > floor ? here - floor : 0;
}
