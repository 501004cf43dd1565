// TLS client sessions over the sockets of the current network back end, by mbed TLS: set-up from
// a connection's options, the handshake and application data driven by the engine's recv and
// send, what the loop waits for meanwhile, and the end of a session. Sessions live on the C heap,
// keyed by socket number, out of scripts' reach; the system's CA store is parsed once and shared.
// Main thread only. Lock contract: arguments are borrowed.
#pragma once

#include <cstddef>

#include "network.h"

// Where peers' certificates are checked against when a connection names no "ca" of its own.
constexpr const char *NET_TLS_SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";

// Fills netTlsHooks; calling it again changes nothing.
void netTlsInit();
// Ends every session still open, without a word to the peers (their sockets are gone or going).
void netTlsKill();
// How many sessions are open.
size_t netTlsSessionCount();
