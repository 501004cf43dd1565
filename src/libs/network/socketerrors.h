// Socket error codes: the negative results of the back ends' operations and of the socket engine,
// their texts, and how the system's errno values map onto them. Plain data and functions; no
// state, any thread.
#pragma once

enum SocketError : int {
  SOCKET_ERR_CLOSED = -1,
  SOCKET_ERR_MEM = -2,
  SOCKET_ERR_TIMEOUT = -3,
  SOCKET_ERR_NO_ROUTE = -4,
  SOCKET_ERR_BUSY = -5,
  SOCKET_ERR_NOT_FOUND = -6,
  SOCKET_ERR_MAX_SOCK = -7,
  SOCKET_ERR_UNSENT_DATA = -8,
  SOCKET_ERR_RESET = -9,
  SOCKET_ERR_UNKNOWN = -10,
  SOCKET_ERR_NO_CONN = -11,
  SOCKET_ERR_BAD_ARGS = -12,
  SOCKET_ERR_SSL_HAND = -13,
  SOCKET_ERR_SSL_INVALID = -14,
  SOCKET_ERR_NO_RESP = -15,
  SOCKET_ERR_MAX = -15,
};

// The text of a code from -1 to -15; "unknown error" below that (TLS library codes pass through
// the engine unchanged and land here); null for 0 and positive values.
const char *socketErrorString(int code);

// What an errno from a socket call means to the engine: 0 for "nothing now, try again" (EAGAIN,
// EINTR), -9 for a refused or reset connection, -3 for a timeout, -4 when there is no route,
// -10 for anything else. The end of a stream is not an errno: the back end reports -1 for it.
int socketErrorFromErrno(int err);
