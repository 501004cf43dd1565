// The state-file compressor: an LZSS encoder and decoder for the heatshrink stream format with a
// window of 8 bits and a lookahead of 6 bits, streamed through byte callbacks so the pool is never
// copied. Owns no globals; all state lives in the caller's HsEncoder/HsDecoder record. Holds no
// cells. Stream: MSB first, literal = 1 + 8-bit byte, back-reference = 0 + 8-bit (distance - 1)
// + 6-bit (length - 1), last byte padded with zero bits; history before the start reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned HS_WINDOW_BITS = 8;
constexpr unsigned HS_LOOKAHEAD_BITS = 6;
constexpr unsigned HS_WINDOW_SIZE = 1u << HS_WINDOW_BITS;       // furthest back-reference
constexpr unsigned HS_LOOKAHEAD_SIZE = 1u << HS_LOOKAHEAD_BITS; // longest back-reference
constexpr unsigned HS_MIN_MATCH = 2;                            // 15 bits beat two 9-bit literals

// The byte writer takes one output byte and the context; the byte reader returns the next input
// byte (0-255) or -1 at the end of the stream.
using HsByteWriter = void (*)(uint8_t byte, void *context);
using HsByteReader = int (*)(void *context);

// ---- encoder ------------------------------------------------------------------------------------
constexpr unsigned HS_ENC_BUFFER_SIZE = 1024; // ring: window behind the cursor + pending input
constexpr unsigned HS_ENC_HASH_BITS = 12;

struct HsEncoder {
  HsByteWriter writer;
  void *context;
  uint64_t cursor;    // stream position of the next byte to encode
  uint64_t end;       // stream position one past the last byte accepted
  uint64_t indexed;   // first position not yet in the hash chains
  size_t bytesOut;    // bytes handed to the writer so far
  uint32_t bitBuffer; // pending output bits, right-aligned
  unsigned bitCount;
  uint8_t buffer[HS_ENC_BUFFER_SIZE];
  // Hash chains over 2-byte prefixes, by stream position; a chain is followed only while its
  // positions lie inside the window, so stale entries are never trusted.
  uint64_t head[1u << HS_ENC_HASH_BITS];
  uint64_t prev[HS_ENC_BUFFER_SIZE];
};

void hsEncoderInit(HsEncoder *enc, HsByteWriter writer, void *context);
// Accepts all `length` bytes, writing compressed output as it becomes final.
void hsEncoderSink(HsEncoder *enc, const uint8_t *data, size_t length);
// Encodes what is left, pads the last byte and returns the total number of bytes written.
size_t hsEncoderFinish(HsEncoder *enc);

// One-shot form: compresses `length` bytes and returns the number of bytes written.
size_t heatshrink_encode(const uint8_t *data, size_t length, HsByteWriter writer, void *context);

// ---- decoder ------------------------------------------------------------------------------------
struct HsDecoder {
  HsByteReader reader;
  void *context;
  uint32_t bitBuffer;
  unsigned bitCount;
  bool inputEnded;
  uint8_t window[HS_WINDOW_SIZE];
  uint8_t windowPos;     // next window slot to write
  unsigned copyDistance; // back-reference in progress
  unsigned copyRemaining;
};

void hsDecoderInit(HsDecoder *dec, HsByteReader reader, void *context);
// Produces up to `capacity` bytes into `out` and returns how many it produced; fewer than asked
// means the stream has ended (or was cut short). Later calls continue where this one stopped.
size_t hsDecoderRead(HsDecoder *dec, uint8_t *out, size_t capacity);

// One-shot form: decodes at most `capacity` bytes into `destination` (output beyond that is not
// decoded) and returns how many it produced, so a caller can refuse a short stream.
size_t heatshrink_decode(HsByteReader reader, void *context, uint8_t *destination, size_t capacity);
