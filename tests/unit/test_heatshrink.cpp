#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress_heatshrink.h"

namespace {
using Bytes = std::vector<uint8_t>;

void pushByte(uint8_t byte, void *context) { static_cast<Bytes *>(context)->push_back(byte); }

struct Source {
  const Bytes *data;
  size_t pos = 0;
};
int nextByte(void *context) {
  auto *s = static_cast<Source *>(context);
  return s->pos < s->data->size() ? (*s->data)[s->pos++] : -1;
}

Bytes compress(const Bytes &in) {
  Bytes out;
  heatshrink_encode(in.data(), in.size(), pushByte, &out);
  return out;
}

// Decodes into a buffer of exactly `capacity` bytes, so ASan sees any write past it.
Bytes decompress(const Bytes &stream, size_t capacity) {
  Source src{&stream};
  Bytes out(capacity);
  out.resize(heatshrink_decode(nextByte, &src, out.data(), capacity));
  return out;
}

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Something like a pool image: 28-byte records, mostly zero, with small counters and links.
Bytes poolLike(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    size_t cell = i / 28, field = i % 28;
    if (field == 0) b[i] = static_cast<uint8_t>(cell * 7);
    else if (field == 4) b[i] = static_cast<uint8_t>(cell + 1);
    else if (field == 24) b[i] = static_cast<uint8_t>(26 + cell % 16);
    else if (field == 25) b[i] = 4;
  }
  return b;
}

struct Pattern {
  const char *name;
  Bytes (*make)(size_t);
};
const Pattern kPatterns[] = {
    {"random", [](size_t n) { return randomBytes(n, 1); }},
    {"zeros", [](size_t n) { return Bytes(n, 0); }},
    {"text",
     [](size_t n) {
       std::string s;
       while (s.size() < n) s += "function onInit() { digitalWrite(LED1, 1); } ";
       return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
     }},
    {"pool", poolLike},
};
const size_t kSizes[] = {0, 1, 2, 63, 64, 65, 255, 256, 257, 100000};
} // namespace

TEST(Heatshrink, RoundTripsEveryPatternAndSize) {
  for (const auto &p : kPatterns)
    for (size_t n : kSizes) {
      Bytes in = p.make(n);
      Bytes stream = compress(in);
      EXPECT_EQ(decompress(stream, n + 100), in) << p.name << " " << n;
      if (n == 0) {
        EXPECT_TRUE(stream.empty());
      }
    }
}

TEST(Heatshrink, CompressesRedundantDataAndBarelyExpandsRandom) {
  // A run of zeros is all 64-byte references (15 bits each), starting in the zero history.
  EXPECT_EQ(compress(Bytes(64 * 1000, 0)).size(), 1000u * 15 / 8);
  // Records whose changing fields interrupt every match still shrink to well under half.
  EXPECT_LT(compress(poolLike(100000)).size(), 100000u * 4 / 10);
  // Worst case is one 9-bit literal per byte.
  EXPECT_LE(compress(randomBytes(100000, 2)).size(), (100000u * 9 + 7) / 8);
}

// The stream format checked bit for bit on streams worked out by hand.
TEST(Heatshrink, HandWorkedStreams) {
  // 'a' 'b' 'c' as literals (1 + byte), then distance 3 length 3 (0, 00000010, 000010), 6 pad bits.
  const Bytes abcabc{'a', 'b', 'c', 'a', 'b', 'c'};
  const Bytes abcStream{0xB0, 0xD8, 0xAC, 0x60, 0x20, 0x80};
  EXPECT_EQ(compress(abcabc), abcStream);
  EXPECT_EQ(decompress(abcStream, 100), abcabc);

  // Three zeros are one reference into the zero history: 0, 00000000, 000010, 1 pad bit.
  EXPECT_EQ(compress(Bytes(3, 0)), (Bytes{0x00, 0x04}));
  EXPECT_EQ(decompress({0x00, 0x04}, 100), Bytes(3, 0));

  // A reference longer than its distance repeats what it is producing: "ab", then distance 2,
  // length 6.
  EXPECT_EQ(decompress({0xB0, 0xD8, 0x80, 0x22, 0x80}, 100),
            Bytes({'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}));
}

TEST(Heatshrink, StreamingIsIndependentOfPieceSizes) {
  Bytes in = poolLike(50000);
  for (size_t i = 0; i < in.size(); i += 997) in[i] = static_cast<uint8_t>(i >> 3);
  const Bytes whole = compress(in);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{28}, size_t{300}, size_t{4096}}) {
    Bytes out;
    HsEncoder enc;
    hsEncoderInit(&enc, pushByte, &out);
    for (size_t pos = 0; pos < in.size(); pos += piece)
      hsEncoderSink(&enc, in.data() + pos, std::min(piece, in.size() - pos));
    size_t reported = hsEncoderFinish(&enc);
    EXPECT_EQ(reported, out.size());
    EXPECT_EQ(out, whole) << "piece " << piece;

    // Decoding in pieces (as a loader filling pool blocks would) continues across calls.
    Source src{&whole};
    HsDecoder dec;
    hsDecoderInit(&dec, nextByte, &src);
    Bytes back(in.size() + 1);
    size_t got = 0;
    while (size_t n = hsDecoderRead(&dec, back.data() + got, std::min(piece, back.size() - got)))
      got += n;
    back.resize(got);
    EXPECT_EQ(back, in) << "piece " << piece;
  }
}

TEST(Heatshrink, ShortOrCorruptStreamsStayInBounds) {
  const Bytes in = poolLike(3000);
  const Bytes stream = compress(in);
  // Every truncation yields a prefix of the data, and a count the loader can refuse.
  for (size_t cut = 0; cut < stream.size(); cut += 13) {
    Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes out = decompress(part, in.size());
    ASSERT_LT(out.size(), in.size()) << "cut " << cut;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << "cut " << cut;
  }
  // Output past the capacity is not produced.
  EXPECT_EQ(decompress(stream, 100), Bytes(in.begin(), in.begin() + 100));
  // Arbitrary bytes decode to something, never past the destination.
  for (unsigned seed = 0; seed < 20; seed++) {
    Bytes junk = randomBytes(1 + seed * 37, seed);
    EXPECT_LE(decompress(junk, 500).size(), 500u);
  }
}
