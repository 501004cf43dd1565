// The Linux back end: non-blocking BSD sockets registered as descriptors of the event loop's
// poll() (the event seam), connects that complete in the background, and host look-ups by
// getaddrinfo on worker threads that hand their answers back through a descriptor of the seam, so
// nothing here waits. Owns the state of its sockets (by descriptor) and the resolver, outside the
// pool; the engine closes the descriptors through closesocket. Main thread only, except the
// resolver's workers, which touch nothing but the resolver's own locked queue.
#pragma once

#include "network.h"

void netSetCallbacks_linux(JsNetwork *net);
// Forgets every unfinished look-up (a worker still waiting on the system ends by itself) and closes
// any socket the engine left; called when the network library is killed.
void netKill_linux();
