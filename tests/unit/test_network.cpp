// The network's small parts: error texts and the errno mapping, strict dotted quads and the other
// address utilities, the TLS socket set, HTTP head parsing, header checks, url.parse, and the
// stream read buffer with its delivery order and failing listeners.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "exec_fixture.h"
#include "jsdevices.h"
#include "jsinteractive.h"
#include "jsjson.h"
#include "jswrap_pipe.h"
#include "jswrap_stream.h"
#include "network.h"
#include "pool_check.h"
#include "socketerrors.h"
#include "socketserver.h"

namespace {

// Gives the compact JSON text as a std::string, a copy that stays valid after the temporary string
// cell is released.
std::string json(JsVar *v) {
  JsvLocked str(jsvNewFromEmptyString());
  jsfGetJSON(v, str.get(), JSONF_NONE);
  return textOf(str.get());
}

// ---- errors and addresses -----------------------------------------------------------------------

TEST(SocketErrors, TextsAndErrnoMapping) {
  EXPECT_STREQ(socketErrorString(-1), "connection closed");
  EXPECT_STREQ(socketErrorString(-9), "connection reset");
  EXPECT_STREQ(socketErrorString(-15), "no response");
  // Codes from -16 down, including those far outside the table, share one text; -15 still has its
  // own.
  EXPECT_STREQ(socketErrorString(-16), "unknown error");
  EXPECT_STREQ(socketErrorString(-0x7780), "unknown error"); // a TLS library code
  // Zero and positive values are no errors, so there is no text for them, not even "unknown
  // error".
  EXPECT_EQ(socketErrorString(0), nullptr);
  EXPECT_EQ(socketErrorString(5), nullptr);
  // EAGAIN and EINTR map to 0 because they only mean that the call should be tried again. Several
  // errno values share one code, so the mapping cannot be reversed.
  struct {
    int err, code;
  } cases[] = {{EAGAIN, 0},  {EINTR, 0},       {ECONNRESET, -9},   {ECONNREFUSED, -9},
               {EPIPE, -9},  {ETIMEDOUT, -3},  {EHOSTUNREACH, -4}, {ENETUNREACH, -4},
               {EBADF, -10}, {EADDRINUSE, -10}};
  for (auto c : cases) EXPECT_EQ(socketErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(NetworkAddresses, StrictDottedQuads) {
  // The octets are 0xC0, 0xA8, 0x01 and 0x0A; with the first in the lowest byte they make
  // 0x0A01A8C0.
  EXPECT_EQ(networkParseIPAddress("192.168.1.10"), 0x0A01A8C0u); // first octet lowest
  EXPECT_EQ(networkParseIPAddress("255.255.255.255"), 0xFFFFFFFFu);
  // This valid address gives the same 0 that reports a parse failure below, so the result alone
  // cannot tell the two apart.
  EXPECT_EQ(networkParseIPAddress("0.0.0.0"), 0u);
  for (const char *bad : {"300.1.1.1", "1.2", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.", ".1.2.3",
                          "1.2.3.4 ", "1.2.3.0004", "a.b.c.d", "", "1.2.3.256"})
    EXPECT_EQ(networkParseIPAddress(bad), 0u) << bad;
  // Reverses the four bytes: 0A 01 A8 C0 becomes C0 A8 01 0A.
  EXPECT_EQ(networkFlipIPAddress(0x0A01A8C0u), 0xC0A8010Au);
  unsigned char mac[6];
  EXPECT_TRUE(networkParseMACAddress(mac, "00:1a:2B:3c:4d:ff"));
  EXPECT_EQ(mac[1], 0x1a);
  EXPECT_EQ(mac[5], 0xff);
  // Five pairs and seven pairs are both refused: the text must hold exactly six.
  EXPECT_FALSE(networkParseMACAddress(mac, "00:1a:2b:3c:4d"));
  EXPECT_FALSE(networkParseMACAddress(mac, "00:1a:2b:3c:4d:ff:00"));
}

TEST(NetworkAddresses, TlsSetCoversLargeSocketNumbers) {
  // 31 and 32 lie on both sides of a 32-bit word's edge, and the larger numbers check that the set
  // is not limited to small sockets.
  for (int s : {0, 31, 32, 1000, 70000}) {
    EXPECT_FALSE(netSocketIsTls(s));
    netSetSocketTls(s, true);
    EXPECT_TRUE(netSocketIsTls(s)) << s;
  }
  // 33 was never set, though its neighbour 32 was, so marking one socket must not mark others.
  EXPECT_FALSE(netSocketIsTls(33));
  // The set is not part of a fixture and outlives the test, so the marks are taken off again for
  // whatever runs later.
  for (int s : {0, 31, 32, 1000, 70000}) netSetSocketTls(s, false);
  EXPECT_FALSE(netSocketIsTls(70000));
  EXPECT_FALSE(netSocketIsTls(-1));
}

class NetworkCells : public PoolTest {};

TEST_F(NetworkCells, AddressText) {
  const unsigned char bytes[] = {1, 2, 255};
  // A negative length walks the bytes backwards, so 1, 2, 255 comes out as "ff:02:01". Base 16
  // pads each byte to two digits, while the decimal form below does not.
  JsvLocked hex(networkGetAddressAsString(bytes, -3, 16, ':'));
  EXPECT_EQ(textOf(hex.get()), "ff:02:01");
  JsvLocked dec(networkGetAddressAsString(bytes, 3, 10, '.'));
  EXPECT_EQ(textOf(dec.get()), "1.2.255");
  JsvLocked none(networkGetAddressAsString(bytes, 0, 10, '.'));
  EXPECT_EQ(textOf(none.get()), "");
}

class NetworkState : public ExecutorTest {};

TEST_F(NetworkState, StoredBackEnd) {
  // First use stores the Linux type; an unknown stored type is refused with both messages.
  JsNetwork net;
  // An assertion, because the structure is read right after and would hold nothing useful if this
  // call failed.
  ASSERT_TRUE(networkGetFromVar(&net));
  EXPECT_EQ(net.data.type, NETWORKTYPE_LINUX);
  EXPECT_EQ(net.chunkSize, 536);
  networkFree(&net);
  // Still true after networkFree: that call releases the structure, while the stored settings stay
  // under the hidden root.
  EXPECT_TRUE(networkWasCreated());
  JsvLocked stored(jsvObjectGetChild(execInfo.hiddenRoot, "net", 0));
  EXPECT_EQ(jsvGetStringLength(stored.get()), 8u);
  EXPECT_EQ(jsvGetCharInString(stored.get(), 5), '\xFF');
  // The first byte is the type, which is why the message below speaks of device 1.
  const char unknown[8] = {1, 0, 0, 0, 0, '\xFF', '\xFF', '\xFF'};
  // Changes the stored string in place, so the next call reads these bytes. The size is passed
  // because the data contains zero bytes that would end a C string.
  jsvSetString(stored.get(), unknown, sizeof unknown);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(networkGetFromVarIfOnline(&net));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unknown network device 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Not connected to the internet"), std::string::npos) << out;
  // A refused network must not be left behind as the current one.
  EXPECT_EQ(networkGetCurrent(), nullptr);
}

// ---- HTTP heads ---------------------------------------------------------------------------------

class HttpHeads : public PoolTest {
protected:
  // Parses text as a head into a new object; the JSON of the object and the body left over, or
  // "incomplete".
  std::string parse(const std::string &text, bool isServer, std::string *body = nullptr) {
    // A bare pointer, because the parser receives its address and can put the remaining body in
    // its place. Whatever it then points to is unlocked by hand below.
    JsVar *data = jsvNewFromStringBuf(text.data(), text.size());
    JsvLocked target(jsvNewWithFlags(JSV_OBJECT));
    bool done = httpParseHeaders(&data, target.get(), isServer);
    // Copied before the unlock, since the text belongs to the cell.
    if (body) *body = textOf(data);
    jsvUnLock(data);
    return done ? json(target.get()) : "incomplete";
  }
};

TEST_F(HttpHeads, RequestAndStatusLines) {
  std::string body;
  EXPECT_EQ(parse("GET /a?b=1 HTTP/1.0\r\nHost: x\r\nX-Y: 1\r\n\r\n", true, &body),
            R"({"headers":{"Host":"x","X-Y":"1"},"method":"GET","url":"/a?b=1"})");
  EXPECT_EQ(body, "");
  EXPECT_EQ(parse("HTTP/1.1 404 Not Found\r\n\r\n", false),
            R"({"headers":{},"httpVersion":"1.1","statusCode":"404","statusMessage":"Not Found"})");
  // A status line without a message gives an empty string and not a missing member. The status
  // code stays text, as the quotes show.
  EXPECT_EQ(parse("HTTP/1.0 200\r\n\r\n", false),
            R"({"headers":{},"httpVersion":"1.0","statusCode":"200","statusMessage":""})");
  EXPECT_EQ(parse("GET\r\n\r\n", true), R"({"headers":{},"method":"GET","url":""})");
}

TEST_F(HttpHeads, HeaderLines) {
  // White space after the colon is skipped, an empty value stays empty, lines without a colon are
  // passed over, and a repeated name keeps its first value first.
  EXPECT_EQ(parse("POST / HTTP/1.0\r\nContent-Length:10\r\nA:   \t b c \r\nE:\r\nnocolon\r\n"
                  "A: 2\r\n\r\n",
                  true),
            R"({"headers":{"Content-Length":"10","A":"b c ","E":"","A":"2"},)"
            R"("method":"POST","url":"/"})");
  // Header names are matched without regard to case: the stored "content-LENGTH" answers a request
  // for "Content-Length".
  JsvLocked headers(jsvNewWithFlags(JSV_OBJECT));
  jsvObjectSetChildAndUnLock(headers.get(), "content-LENGTH", jsvNewFromString("7"));
  JsvLocked length(httpGetHeader(headers.get(), "Content-Length"));
  EXPECT_EQ(textOf(length.get()), "7");
  JsvLocked missing(httpGetHeader(headers.get(), "Content-Type"));
  EXPECT_FALSE(missing);
}

TEST_F(HttpHeads, HeadEndsAtTheBlankLine) {
  // Only CR LF CR LF ends a head; what follows is body, even if it looks like a header.
  std::string body;
  EXPECT_EQ(parse("GET / HTTP/1.0\r\nA: 1\r\n", true), "incomplete");
  EXPECT_EQ(parse("GET / HTTP/1.0\r\nA: 1\n\n", true), "incomplete");
  // The body has a blank line of its own, so this also shows that the first one ends the head.
  EXPECT_EQ(parse("GET / HTTP/1.0\r\nA: 1\r\n\r\nB: 2\r\n\r\nrest", true, &body),
            R"({"headers":{"A":"1"},"method":"GET","url":"/"})");
  EXPECT_EQ(body, "B: 2\r\n\r\nrest");
  // The end mark is split across two pieces of input. The first holds only three of its four
  // characters, so no end is found yet.
  JsvLocked pieces(jsvNewFromString("GET / HTTP/1.0\r\n\r"));
  EXPECT_EQ(httpFindHeadEnd(pieces.get()), -1);
  jsvAppendString(pieces.get(), "\nbody");
  // The position is just past the blank line: 14 characters of request line plus 4 of CR LF CR LF
  // make 18, where "body" starts.
  EXPECT_EQ(httpFindHeadEnd(pieces.get()), 18);
}

TEST_F(HttpHeads, HeaderTextWithLineBreaksIsRefused) {
  for (const char *ok : {"text/plain", "", "a: b"}) {
    JsvLocked s(jsvNewFromString(ok));
    EXPECT_TRUE(httpIsSafeHeaderText(s.get())) << ok;
  }
  // A lone CR or a lone LF is refused as well as the pair, since either might be taken as the end
  // of a header line.
  for (const char *bad : {"a\r\nB: c", "a\nb", "\r"}) {
    JsvLocked s(jsvNewFromString(bad));
    EXPECT_FALSE(httpIsSafeHeaderText(s.get())) << bad;
  }
}

// ---- url.parse ----------------------------------------------------------------------------------

class UrlParse : public ExecutorTest {};

TEST_F(UrlParse, Table) {
  // Without a protocol "myhost:80" stays whole as the host and the port is null. A port of 99999
  // also gives null, "%2x" is kept because it is no valid escape, and "+" is not turned into a
  // space.
  struct {
    const char *code, *json;
  } cases[] = {
      {"url.parse('http://h1:8080/x?y=1&z', true)",
       R"({"protocol":"http:","method":"GET","host":"h1","path":"/x?y=1&z","pathname":"/x",)"
       R"("search":"?y=1&z","port":8080,"query":{"y":"1","z":""}})"},
      {"url.parse('localhost')",
       R"({"method":"GET","host":"localhost","path":"/","pathname":"/","search":null,)"
       R"("port":null,"query":null})"},
      {"url.parse('/a/b?c')",
       R"({"method":"GET","host":"","path":"/a/b?c","pathname":"/a/b","search":"?c",)"
       R"("port":null,"query":"c"})"},
      {"url.parse('myhost:80')",
       R"({"method":"GET","host":"myhost:80","path":"/","pathname":"/","search":null,)"
       R"("port":null,"query":null})"},
      {"url.parse('https://a.b/p?q=%41%2x&1=one&&=v+w', true).query",
       R"({"q":"A%2x","1":"one","":"v+w"})"},
      {"url.parse('http://h:99999/').port", "null"},
      {"[url.parse('http://h/a?b?c').pathname, url.parse('http://h/a?b?c').search]",
       R"(["/a?b","?c"])"}, // the last "?" starts the search
      {"url.parse(5)", "undefined"},
  };
  for (auto c : cases) {
    JsvLocked v(eval(c.code));
    // The interpreter's undefined is a null pointer here, which cannot be turned into JSON, so it
    // is given its own text.
    EXPECT_EQ(v ? json(v.get()) : "undefined", c.json) << c.code;
  }
}

// ---- streams ------------------------------------------------------------------------------------

class Streams : public ExecutorTest {
protected:
  // The interactive layer is started on top of the executor, and TearDown stops the two in the
  // opposite order.
  void SetUp() override {
    ExecutorTest::SetUp();
    jsiSoftInit();
  }
  void TearDown() override {
    jsiSoftKill();
    ExecutorTest::TearDown();
  }
  bool push(JsVar *stream, const std::string &text, bool force = false) {
    JsvLocked data(jsvNewFromStringBuf(text.data(), text.size()));
    return jswrap_stream_pushData(stream, data.get(), force);
  }
  // Runs one pass of the event loop and keeps what it prints out of the test log. The stored text
  // is replaced on each call.
  void runLoop() {
    testing::internal::CaptureStdout();
    jsiIdle();
    output = testing::internal::GetCapturedStdout();
  }
  std::string output;
};

TEST_F(Streams, BufferLimitAndRead) {
  JsvLocked s(eval("s = {}"));
  // Two blocks of 300 exceed the 512-byte limit together, though each fits alone.
  std::string a(300, 'a'), b(300, 'b');
  EXPECT_TRUE(push(s.get(), a));
  EXPECT_FALSE(push(s.get(), b)); // does not fit, nothing changes
  EXPECT_EQ(jswrap_stream_available(s.get()), 300);
  EXPECT_EQ(jsErrorFlags & JSERR_BUFFER_FULL, 0);
  // Only 212 of the 300 bytes fit, since 512 less 300 is 212. The result is false because data was
  // lost, and this time the error flag is set, unlike after the refusal above.
  EXPECT_FALSE(push(s.get(), b, true)); // forced: as much as fits
  EXPECT_EQ(jswrap_stream_available(s.get()), 512);
  EXPECT_NE(jsErrorFlags & JSERR_BUFFER_FULL, 0);
  JsvLocked first(jswrap_stream_read(s.get(), 5));
  EXPECT_EQ(textOf(first.get()), "aaaaa");
  EXPECT_EQ(jswrap_stream_available(s.get()), 507);
  // A count of 0 asks for everything that is buffered, here 512 less the 5 already read.
  JsvLocked rest(jswrap_stream_read(s.get(), 0));
  EXPECT_EQ(rest ? jsvGetStringLength(rest.get()) : 0, 507u);
  EXPECT_EQ(jswrap_stream_available(s.get()), 0);
  JsvLocked empty(jswrap_stream_read(s.get(), 5));
  EXPECT_EQ(textOf(empty.get()), "");
  EXPECT_TRUE(push(s.get(), "abc"));
  JsvLocked past(jswrap_stream_read(s.get(), 5)); // more than there is: all of it
  EXPECT_EQ(textOf(past.get()), "abc");
  // A value that is no object has no buffer: nothing is available, and a read gives null where an
  // empty stream gives an empty string.
  JsvLocked notObject(eval("5"));
  EXPECT_EQ(jswrap_stream_available(notObject.get()), 0);
  EXPECT_FALSE(JsvLocked(jswrap_stream_read(notObject.get(), 1)));
}

TEST_F(Streams, ListenersGetDataInArrivalOrder) {
  JsvLocked s(eval("got = ''; s = {}"));
  EXPECT_TRUE(push(s.get(), "one,"));
  // The temporary releases the result of eval at once; only the effect of the script matters.
  JsvLocked(eval("s.on('data', function(d) { got += d; })"));
  // Newer data arrives before the event loop has handed over the buffered data.
  EXPECT_TRUE(push(s.get(), "two,"));
  runLoop();
  // The buffer is empty again, so the listener gets this during the call itself; no further loop
  // pass is needed before the check.
  EXPECT_TRUE(push(s.get(), "three"));
  JsvLocked got(eval("got"));
  EXPECT_EQ(textOf(got.get()), "one,two,three");
}

TEST_F(Streams, ThrowingListenerIsRemovedButInterruptedOneStays) {
  // The final "s" makes the script's result the stream itself.
  JsvLocked s(eval("n = 0; s = {}; s.on('data', function(d) { n++; throw 'bad'; }); s"));
  testing::internal::CaptureStdout();
  // The data counts as accepted even though the listener throws, and it is not put in the buffer:
  // only "y" is available afterwards.
  EXPECT_TRUE(push(s.get(), "x"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error processing Serial data handler - removing it."), std::string::npos);
  EXPECT_NE(jsErrorFlags & JSERR_CALLBACK, 0);
  EXPECT_TRUE(push(s.get(), "y")); // no listener now: buffered
  EXPECT_EQ(jswrap_stream_available(s.get()), 1);
  // Takes the pending exception and releases it, so it cannot affect the second half of the test.
  jsvUnLock(jspGetException());
  // A listener that merely ran while an interruption was pending is kept.
  jsErrorFlags = 0;
  JsvLocked t(eval("t = {}; t.on('data', function(d) { n++; }); t"));
  jspSetInterrupted(true);
  push(t.get(), "z");
  // Cleared before anything else runs, because the interruption would otherwise stay pending.
  jspSetInterrupted(false);
  // Listeners are kept in a child named "#on" followed by the event, so its presence shows that
  // the listener was not removed.
  JsvLocked listener(jsvObjectGetChild(t.get(), "#ondata", 0));
  EXPECT_TRUE(listener);
  EXPECT_EQ(jsErrorFlags & JSERR_CALLBACK, 0);
}

TEST_F(Streams, SerialInputGoesThroughTheStream) {
  // Without a listener the bytes wait in the read buffer; the listener added later gets them.
  JsvLocked serial(eval("got = ''; Serial1"));
  // Characters enter as device events, one by one, and reach the stream only when the loop runs.
  for (char ch : std::string("abc")) jshPushIOCharEvent(DEV_SERIAL1, ch);
  runLoop();
  JsvLocked available(eval("Serial1.available()"));
  EXPECT_EQ(textOf(available.get()), "3");
  JsvLocked(eval("Serial1.on('data', function(d) { got += d; })"));
  runLoop();
  for (char ch : std::string("de")) jshPushIOCharEvent(DEV_SERIAL1, ch);
  runLoop();
  JsvLocked got(eval("got"));
  EXPECT_EQ(textOf(got.get()), "abcde");
}

TEST_F(Streams, PipePassIsWorkOnlyWhenDataMoved) {
  // The source yields "x" on its first read and an empty string from then on. Calling the method
  // through Socket.prototype lets plain objects act as both ends of the pipe.
  JsvLocked(eval("src = {n: 0, read: function() { return this.n++ < 1 ? 'x' : ''; }};"
                 "dst = {out: '', write: function(d) { this.out += d; }};"
                 "Socket.prototype.pipe.call(src, dst)"));
  EXPECT_TRUE(jswrap_pipe_idle());
  EXPECT_FALSE(jswrap_pipe_idle()); // a source with nothing now is no work: the loop may sleep
  EXPECT_FALSE(jswrap_pipe_idle());
  JsvLocked out(eval("dst.out"));
  EXPECT_EQ(textOf(out.get()), "x");
}

} // namespace
