// Socket error codes and their texts; the errno mapping of the Linux back end.
#include "socketerrors.h"

#include <cerrno>

namespace {
// The text at index i belongs to code -(i + 1): "timeout" at index 2 is the text of -3. A new text
// must stand where its code puts it.
constexpr const char *ERROR_TEXTS[] = {
    "connection closed",
    "out of memory",
    "timeout",
    "no route",
    "busy",
    "not found",
    "max sockets",
    "unsent data",
    "connection reset",
    "unknown error",
    "no connection",
    "bad argument",
    "SSL handshake failed",
    "invalid SSL data",
    "no response",
};
// Stops the build when texts and codes differ in number, because the look-up below indexes without
// a further check.
static_assert(sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0] == -SOCKET_ERR_MAX);
} // namespace

const char *socketErrorString(int code) {
  if (code >= 0) return nullptr;
  if (code < SOCKET_ERR_MAX) return ERROR_TEXTS[-SOCKET_ERR_UNKNOWN - 1];
  return ERROR_TEXTS[-code - 1];
}

int socketErrorFromErrno(int err) {
  switch (err) {
  case EAGAIN:
#if EWOULDBLOCK != EAGAIN
  // Compiled only where the two values differ; equal ones would be duplicate case labels.
  case EWOULDBLOCK:
#endif
  case EINTR: return 0;
  case ECONNRESET:
  case ECONNREFUSED:
  case EPIPE: return SOCKET_ERR_RESET;
  case ETIMEDOUT: return SOCKET_ERR_TIMEOUT;
  case EHOSTUNREACH:
  case ENETUNREACH:
  case ENETDOWN:
  case EHOSTDOWN: return SOCKET_ERR_NO_ROUTE;
  default: return SOCKET_ERR_UNKNOWN;
  }
}
