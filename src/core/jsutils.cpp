#include "jsutils.h"

#include <cstdio>
#include <cstdlib>

volatile uint8_t jsErrorFlags = 0;

void jsAssertFail(const char *file, int line, const char *expr) {
  std::fprintf(stderr, "ASSERT(%s) FAILED AT %s:%d\n", expr, file, line);
  std::fflush(stdout);
  std::abort();
}

// A first formatter with the plain C codes only; the interpreter-value codes come with the
// conversions they print through.
void vcbprintf(vcbprintf_callback cb, void *user, const char *fmt, va_list args) {
  char buf[64];
  while (*fmt) {
    if (*fmt != '%') {
      char c[2] = {*fmt++, 0};
      cb(c, user);
      continue;
    }
    fmt++;
    switch (*fmt++) {
    case 'd': std::snprintf(buf, sizeof buf, "%d", va_arg(args, int)); cb(buf, user); break;
    case 'x': std::snprintf(buf, sizeof buf, "%x", va_arg(args, unsigned)); cb(buf, user); break;
    case 'f': std::snprintf(buf, sizeof buf, "%g", va_arg(args, double)); cb(buf, user); break;
    case 's': cb(va_arg(args, const char *), user); break;
    case 'c': buf[0] = static_cast<char>(va_arg(args, int)); buf[1] = 0; cb(buf, user); break;
    case '%': cb("%", user); break;
    default: return;
    }
  }
}

void cbprintf(vcbprintf_callback cb, void *user, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vcbprintf(cb, user, fmt, args);
  va_end(args);
}

namespace {
struct BoundedBuffer {
  char *out;
  size_t idx;
  size_t cap;
};
void boundedPut(const char *text, void *user) {
  auto *b = static_cast<BoundedBuffer *>(user);
  for (; *text; text++, b->idx++)
    if (b->idx < b->cap) b->out[b->idx] = *text;
}
} // namespace

int quorvane_snprintf(char *buf, size_t len, const char *fmt, ...) {
  BoundedBuffer b{buf, 0, len};
  va_list args;
  va_start(args, fmt);
  vcbprintf(boundedPut, &b, fmt, args);
  va_end(args);
  buf[b.idx < len ? b.idx : len - 1] = 0;
  return static_cast<int>(b.idx);
}
