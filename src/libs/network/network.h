// The network abstraction: the record of socket operations (JsNetwork) that the socket engine and
// TLS go through, filled by the Linux or the JavaScript back end; which back end is active (the
// hidden root's 8-byte string "net", saved with the pool); the network state, the record in use,
// the set of sockets that carry TLS, the hooks a TLS module fills, and small address utilities.
// Main thread only. Lock contract: a successful networkGetFromVar keeps "net" locked in the record
// until networkFree; other arguments are borrowed; JsVar* results are locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsvar.h"

// ---- the stored choice of back end --------------------------------------------------------------
enum JsNetworkType : int32_t {
  NETWORKTYPE_LINUX = 0,
  NETWORKTYPE_JS = 3,
};

// The 8 bytes of "net", little-endian, as the state file holds them.
struct JsNetworkData {
  int32_t type;    // JsNetworkType; any other value is refused
  uint8_t device;  // written 0, not read
  uint8_t pins[3]; // written 255 (no pin), not read
};
static_assert(sizeof(JsNetworkData) == 8, "the stored record is 8 bytes");

enum JsNetworkState : uint8_t {
  NETSTATE_OFFLINE = 0,
  NETSTATE_CONNECTING = 1,
  NETSTATE_ONLINE = 2, // the only state in which sockets are used
};
extern uint8_t networkState;

// ---- the operations -----------------------------------------------------------------------------
enum NetLookup : uint8_t {
  NET_LOOKUP_FOUND,
  NET_LOOKUP_NOT_FOUND,
  NET_LOOKUP_PENDING, // ask again with the ticket once the engine is told of activity
};

// What the engine waits for on a socket; the same bits as the event seam's JSE_READABLE and
// JSE_WRITABLE.
enum NetWaitFor : uint8_t {
  NET_WAIT_READ = 1,
  NET_WAIT_WRITE = 2,
};

// One record per use of the network, normally a local of the calling function. Socket numbers
// are the back end's own (descriptors on Linux). recv and send: > 0 bytes moved, 0 nothing now,
// < 0 a socket error code (socketerrors.h); -1 from recv is the end of the stream.
struct JsNetwork {
  JsVar *networkVar; // "net", locked while the record is in use
  JsNetworkData data;
  uint8_t spare; // room for the terminating zero a string read writes after the 8 bytes
  int chunkSize; // bytes moved by one recv or send
  void (*idle)(JsNetwork *net);
  bool (*checkError)(JsNetwork *net);
  // host: an IPv4 address with its first octet in the lowest byte; 0 opens a listening socket.
  int (*createsocket)(JsNetwork *net, uint32_t host, uint16_t port);
  void (*closesocket)(JsNetwork *net, int sckt);
  int (*accept)(JsNetwork *net, int serverSckt); // negative when nothing is pending
  // A look-up starts with *ticket 0; a back end that answers later sets the ticket and returns
  // NET_LOOKUP_PENDING, and the same call with that ticket gives the answer once it is there.
  NetLookup (*gethostbyname)(JsNetwork *net, const char *name, uint32_t *address, uint32_t *ticket);
  void (*cancelLookup)(JsNetwork *net, uint32_t ticket); // an unfinished look-up nobody wants
  int (*recv)(JsNetwork *net, int sckt, void *buf, size_t len);
  int (*send)(JsNetwork *net, int sckt, const void *buf, size_t len);
  // What the engine waits for on a socket (NetWaitFor bits) until it says otherwise.
  void (*waitFor)(JsNetwork *net, int sckt, uint8_t what);
  // The local port of a listening socket (the one chosen when 0 was asked for); -1 if unknown.
  int (*localPort)(JsNetwork *net, int sckt);
  // The back end cannot say when a socket is ready: the engine looks at every socket each pass.
  bool polled;
};

// ---- the current network ------------------------------------------------------------------------
// A new "net" of that type (replacing an earlier one), loaded into the record as
// networkGetFromVar does; networkVar stays null when no cell could be had.
void networkCreate(JsNetwork *net, JsNetworkType type);
bool networkWasCreated();
// Fills the record from "net" (made with the Linux type on first use) and makes it current;
// false after "Unknown network device %d" for a stored type this build does not know.
bool networkGetFromVar(JsNetwork *net);
// The same, and false after "Not connected to the internet" unless the network is online.
bool networkGetFromVarIfOnline(JsNetwork *net);
void networkSet(JsNetwork *net);  // writes data back into "net"
void networkFree(JsNetwork *net); // pairs every successful get
JsNetwork *networkGetCurrent();   // the record in use (TLS transport callbacks need it)

// ---- telling the engine that something happened -------------------------------------------------
// A socket became ready, a look-up finished, a script queued data or asked for a close: the next
// pass of the engine looks at every connection. A TLS module that holds decrypted data the socket
// no longer shows as readable calls this too.
void networkNotifyActivity();
// Whether activity was notified since the last call (clears it).
bool networkTakeActivity();
// While set, a script does not end although no descriptor of a socket is registered (the
// JavaScript back end's sockets are not descriptors).
void networkKeepAlive(bool keep);

// ---- TLS ----------------------------------------------------------------------------------------
// Filled by the TLS module; until it is, a socket asked for with TLS cannot be made. newSocket
// creates the session of a socket that has just been opened (false: none, the socket is closed);
// freeSocket ends it; recv and send move application data and return what the plain operations
// return (recv: -11 while the handshake runs, as for a connect under way; send: 0 meanwhile).
// waitFor turns what the engine waits for on a socket into what its session needs (during the
// handshake: whatever the handshake waits for).
struct JsNetTlsHooks {
  bool (*newSocket)(JsNetwork *net, int sckt, JsVar *options);
  void (*freeSocket)(JsNetwork *net, int sckt);
  int (*recv)(JsNetwork *net, int sckt, void *buf, size_t len);
  int (*send)(JsNetwork *net, int sckt, const void *buf, size_t len);
  uint8_t (*waitFor)(JsNetwork *net, int sckt, uint8_t what);
};
extern JsNetTlsHooks netTlsHooks;
// The set of sockets that carry a TLS session, for any socket number the back end hands out.
bool netSocketIsTls(int sckt);
void netSetSocketTls(int sckt, bool tls);

// ---- socket operations as the engine calls them -------------------------------------------------
enum : uint32_t { NET_FLAG_TLS = 1 };
// The back end's socket, with a TLS session when flags has NET_FLAG_TLS; negative on failure.
int netCreateSocket(JsNetwork *net, uint32_t host, uint16_t port, uint32_t flags, JsVar *options);
void netCloseSocket(JsNetwork *net, int sckt);
int netAccept(JsNetwork *net, int serverSckt);
bool netCheckError(JsNetwork *net);
int netRecv(JsNetwork *net, int sckt, void *buf, size_t len);
int netSend(JsNetwork *net, int sckt, const void *buf, size_t len);
void netWaitFor(JsNetwork *net, int sckt, uint8_t what);
int netLocalPort(JsNetwork *net, int sckt);

// ---- addresses ----------------------------------------------------------------------------------
// A host's address: a strict dotted quad (four decimal octets of at most 255) is used as it is;
// anything else goes to the back end's look-up. *address is 0 unless found.
NetLookup networkGetHostByName(JsNetwork *net, const char *name, uint32_t *address,
                               uint32_t *ticket);
// A strict dotted quad with a in the lowest byte for a.b.c.d; 0 for anything else.
uint32_t networkParseIPAddress(const char *text);
// Six hexadecimal byte pairs separated by ':'; true only when exactly six were read.
bool networkParseMACAddress(unsigned char *bytes, const char *text);
uint32_t networkFlipIPAddress(uint32_t address);
// count bytes printed in base (16: two lower-case digits each), separated by `separator` (0:
// none); a negative count prints the first -count bytes last one first.
[[nodiscard]] JsVar *networkGetAddressAsString(const unsigned char *bytes, int count, unsigned base,
                                               char separator);
void networkPutAddressAsString(JsVar *object, const char *name, const unsigned char *bytes,
                               int count, unsigned base, char separator);
