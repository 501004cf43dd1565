#include "compress_heatshrink.h"

#include <algorithm>
#include <cstring>

// Stream positions start at 2 × window: the window before the first byte is a run of virtual
// zeros at [HS_WINDOW_SIZE, 2 × HS_WINDOW_SIZE), exactly as a decoder's fresh window reads, and a
// zero hash entry lies below every window, so it never needs a sentinel.
namespace {
constexpr uint64_t STREAM_START = 2 * HS_WINDOW_SIZE;
constexpr uint64_t RING_MASK = HS_ENC_BUFFER_SIZE - 1;
static_assert((HS_ENC_BUFFER_SIZE & RING_MASK) == 0, "the ring size is a power of two");
static_assert(HS_ENC_BUFFER_SIZE >= 2 * (HS_WINDOW_SIZE + HS_LOOKAHEAD_SIZE));

// ---- encoder ------------------------------------------------------------------------------------
void putBits(HsEncoder *enc, uint32_t value, unsigned count) {
  enc->bitBuffer = (enc->bitBuffer << count) | value;
  enc->bitCount += count;
  while (enc->bitCount >= 8) {
    enc->bitCount -= 8;
    enc->writer(static_cast<uint8_t>(enc->bitBuffer >> enc->bitCount), enc->context);
    enc->bytesOut++;
  }
  enc->bitBuffer &= (1u << enc->bitCount) - 1;
}

uint8_t byteAt(const HsEncoder *enc, uint64_t pos) { return enc->buffer[pos & RING_MASK]; }

unsigned hashAt(const HsEncoder *enc, uint64_t pos) {
  uint32_t pair = (uint32_t{byteAt(enc, pos)} << 8) | byteAt(enc, pos + 1);
  return (pair * 2654435761u) >> (32 - HS_ENC_HASH_BITS);
}

// Adds every position before `upTo` to the hash chains (each needs its following byte).
void indexUpTo(HsEncoder *enc, uint64_t upTo) {
  for (; enc->indexed < upTo; enc->indexed++) {
    unsigned h = hashAt(enc, enc->indexed);
    enc->prev[enc->indexed & RING_MASK] = enc->head[h];
    enc->head[h] = enc->indexed;
  }
}

struct Match {
  unsigned length;
  unsigned distance;
};

// Longest match for the bytes at the cursor, nearest first, so equal lengths keep the shortest
// distance. Shorter than HS_MIN_MATCH means "emit a literal".
Match longestMatch(const HsEncoder *enc, unsigned maxLength) {
  Match best{0, 0};
  if (maxLength < HS_MIN_MATCH) return best;
  const uint64_t here = enc->cursor, oldest = here - HS_WINDOW_SIZE;
  for (uint64_t cand = enc->head[hashAt(enc, here)]; cand >= oldest;
       cand = enc->prev[cand & RING_MASK]) {
    if (best.length && byteAt(enc, cand + best.length) != byteAt(enc, here + best.length)) continue;
    unsigned len = 0;
    while (len < maxLength && byteAt(enc, cand + len) == byteAt(enc, here + len)) len++;
    if (len > best.length) {
      best = {len, static_cast<unsigned>(here - cand)};
      if (len == maxLength) break;
    }
  }
  return best;
}

// Encodes one literal or back-reference at the cursor.
void encodeStep(HsEncoder *enc) {
  indexUpTo(enc, enc->cursor);
  unsigned maxLength =
      static_cast<unsigned>(std::min<uint64_t>(HS_LOOKAHEAD_SIZE, enc->end - enc->cursor));
  Match m = longestMatch(enc, maxLength);
  if (m.length >= HS_MIN_MATCH) {
    putBits(enc, 0, 1);
    putBits(enc, m.distance - 1, HS_WINDOW_BITS);
    putBits(enc, m.length - 1, HS_LOOKAHEAD_BITS);
    enc->cursor += m.length;
  } else {
    putBits(enc, 0x100u | byteAt(enc, enc->cursor), 9);
    enc->cursor++;
  }
}

} // namespace

void hsEncoderInit(HsEncoder *enc, HsByteWriter writer, void *context) {
  std::memset(enc, 0, sizeof *enc);
  enc->writer = writer;
  enc->context = context;
  enc->cursor = enc->end = STREAM_START;
  enc->indexed = HS_WINDOW_SIZE;
}

void hsEncoderSink(HsEncoder *enc, const uint8_t *data, size_t length) {
  while (length) {
    // The ring keeps the window behind the cursor and everything not yet encoded.
    uint64_t space = HS_ENC_BUFFER_SIZE - (enc->end - (enc->cursor - HS_WINDOW_SIZE));
    size_t n = static_cast<size_t>(std::min<uint64_t>(space, length));
    for (size_t i = 0; i < n; i++) enc->buffer[(enc->end + i) & RING_MASK] = data[i];
    enc->end += n;
    data += n;
    length -= n;
    // Only encode with a full lookahead, so the output does not depend on how input is split.
    while (enc->end - enc->cursor >= HS_LOOKAHEAD_SIZE) encodeStep(enc);
  }
}

size_t hsEncoderFinish(HsEncoder *enc) {
  while (enc->cursor < enc->end) encodeStep(enc);
  if (enc->bitCount) putBits(enc, 0, 8 - enc->bitCount);
  return enc->bytesOut;
}

size_t heatshrink_encode(const uint8_t *data, size_t length, HsByteWriter writer, void *context) {
  // The record is large (hash chains), so it lives on the heap rather than the caller's stack.
  auto *enc = new HsEncoder;
  hsEncoderInit(enc, writer, context);
  hsEncoderSink(enc, data, length);
  size_t written = hsEncoderFinish(enc);
  delete enc;
  return written;
}

// ---- decoder ------------------------------------------------------------------------------------
namespace {
// Returns the next `count` bits (at most 16) or -1 once the input has run out.
int getBits(HsDecoder *dec, unsigned count) {
  while (dec->bitCount < count) {
    int c = dec->inputEnded ? -1 : dec->reader(dec->context);
    if (c < 0) {
      dec->inputEnded = true;
      return -1;
    }
    dec->bitBuffer = (dec->bitBuffer << 8) | static_cast<uint8_t>(c);
    dec->bitCount += 8;
  }
  dec->bitCount -= count;
  int value = static_cast<int>((dec->bitBuffer >> dec->bitCount) & ((1u << count) - 1));
  dec->bitBuffer &= (1u << dec->bitCount) - 1;
  return value;
}

void emit(HsDecoder *dec, uint8_t byte, uint8_t *out, size_t &produced) {
  dec->window[dec->windowPos++] = byte;
  out[produced++] = byte;
}

// Reads the next literal (emitted at once) or back-reference (left in copyRemaining); false at
// the end of the stream, including a record cut off part-way.
bool readRecord(HsDecoder *dec, uint8_t *out, size_t &produced) {
  int tag = getBits(dec, 1);
  if (tag < 0) return false;
  if (tag) {
    int literal = getBits(dec, 8);
    if (literal < 0) return false;
    emit(dec, static_cast<uint8_t>(literal), out, produced);
    return true;
  }
  int index = getBits(dec, HS_WINDOW_BITS);
  if (index < 0) return false;
  int count = getBits(dec, HS_LOOKAHEAD_BITS);
  if (count < 0) return false;
  dec->copyDistance = static_cast<unsigned>(index) + 1;
  dec->copyRemaining = static_cast<unsigned>(count) + 1;
  return true;
}
} // namespace

void hsDecoderInit(HsDecoder *dec, HsByteReader reader, void *context) {
  std::memset(dec, 0, sizeof *dec);
  dec->reader = reader;
  dec->context = context;
}

size_t hsDecoderRead(HsDecoder *dec, uint8_t *out, size_t capacity) {
  size_t produced = 0;
  while (produced < capacity) {
    if (dec->copyRemaining) {
      // Byte by byte through the window, so a reference may overlap the bytes it produces.
      size_t n = std::min<size_t>(dec->copyRemaining, capacity - produced);
      uint8_t pos = dec->windowPos;
      const auto distance = static_cast<uint8_t>(dec->copyDistance);
      if (distance == 1) { // a run of one byte, the common case in a pool's empty cells
        uint8_t byte = dec->window[static_cast<uint8_t>(pos - 1)];
        std::memset(out + produced, byte, n);
        produced += n;
        for (size_t i = 0; i < std::min<size_t>(n, HS_WINDOW_SIZE); i++) dec->window[pos++] = byte;
        pos = static_cast<uint8_t>(dec->windowPos + n);
      } else {
        for (size_t i = 0; i < n; i++, pos++) {
          uint8_t byte = dec->window[static_cast<uint8_t>(pos - distance)];
          dec->window[pos] = byte;
          out[produced++] = byte;
        }
      }
      dec->windowPos = pos;
      dec->copyRemaining -= static_cast<unsigned>(n);
    } else if (!readRecord(dec, out, produced)) {
      break;
    }
  }
  return produced;
}

size_t heatshrink_decode(HsByteReader reader, void *context, uint8_t *destination,
                         size_t capacity) {
  HsDecoder dec;
  hsDecoderInit(&dec, reader, context);
  return hsDecoderRead(&dec, destination, capacity);
}
