// Digests, PBKDF2 and AES for scripts, over mbed TLS (its own allocator: Debian's build has no
// memory hook, so its few small contexts come from the C heap, not the pool). Input bytes are
// read in place when their storage is contiguous; a typed array always gives its raw bytes,
// whatever its element type. Lock contract: arguments borrowed; results locked.
#include "jswrap_crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <cstring>
#include <vector>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrapper.h"

namespace {

constexpr int ERR_INVALID_KEY_LENGTH = -0x0020; // MBEDTLS_ERR_AES_INVALID_KEY_LENGTH
constexpr int ERR_INVALID_INPUT_LENGTH = -0x0022;
constexpr int ERR_FEATURE_UNAVAILABLE = -0x5080;
constexpr size_t AES_BLOCK = 16;
constexpr size_t AES_KEY_MAX = 32;
constexpr size_t OUTPUT_MAX = 65535; // the largest ArrayBuffer
constexpr size_t CHUNK = 256;

// ---- input bytes --------------------------------------------------------------------------------
using ChunkFn = void (*)(void *user, const unsigned char *bytes, size_t length);

// Bytes gathered a block at a time for a chunk consumer.
struct Blocks {
  ChunkFn fn;
  void *user;
  unsigned char block[CHUNK];
  size_t used = 0;
  void put(unsigned char byte) {
    block[used++] = byte;
    if (used == sizeof block) flush();
  }
  void putBytes(const char *bytes, size_t length) {
    while (length) {
      size_t n = length < sizeof block - used ? length : sizeof block - used;
      std::memcpy(block + used, bytes, n);
      used += n;
      bytes += n;
      length -= n;
      if (used == sizeof block) flush();
    }
  }
  void flush() {
    if (used) fn(user, block, used);
    used = 0;
  }
  static void putValue(int value, void *self) {
    static_cast<Blocks *>(self)->put(static_cast<unsigned char>(value));
  }
};

// The byte extent of a view: its elements times their size (a plain ArrayBuffer's are bytes).
size_t viewByteLength(JsVar *view) {
  unsigned size = jsvArrayBufferViewSize(jsvGetArrayBufferViewType(view));
  return static_cast<size_t>(jsvGetArrayBufferLength(view)) * (size ? size : 1);
}

// Contiguous bytes of a string, or null.
const unsigned char *contiguous(JsVar *str, size_t *length) {
  if (!jsvIsFlatString(str) && !jsvIsNativeString(str)) return nullptr;
  *length = jsvGetCharactersInVar(str);
  return reinterpret_cast<const unsigned char *>(jsvGetCharactersPointer(str));
}

// The bytes of `v` in place when they are contiguous and complete; null otherwise.
const unsigned char *inPlace(JsVar *v, size_t *length) {
  if (jsvIsString(v)) return contiguous(v, length);
  if (!jsvIsArrayBuffer(v)) return nullptr;
  uint32_t offset = 0;
  JsvLocked backing(jsvGetArrayBufferBackingString(v, &offset));
  size_t available = 0;
  const unsigned char *data = contiguous(backing.get(), &available);
  size_t wanted = viewByteLength(v);
  if (!data || offset > available || available - offset < wanted) return nullptr;
  *length = wanted;
  return data + offset; // the view (locked by the caller) keeps its string alive
}

// Characters from `start` of a string, `count` of them, zeros past its end; a cell's run at a
// time rather than a step per byte.
void stringBytes(JsVar *str, size_t start, size_t count, Blocks *out) {
  size_t n = 0;
  for (JsvStringIter it(str, static_cast<uint32_t>(start)); n < count && it.has();) {
    JsvStringIterator *r = it.get();
    size_t run = r->charsInVar - r->charIdx < count - n ? r->charsInVar - r->charIdx : count - n;
    out->putBytes(r->ptr + r->charIdx, run);
    n += run;
    r->charIdx += static_cast<uint32_t>(run);
    jsvStringIteratorLoadNextCell(r, true);
  }
  for (; n < count; n++) out->put(0);
}

// Every byte of a value in order: in place where possible, else through a small block. Strings
// give their characters, views the raw bytes of their storage, anything else the low 8 bits of
// each integer the data walker produces.
void forEachChunk(JsVar *v, ChunkFn fn, void *user) {
  size_t length = 0;
  if (const unsigned char *data = inPlace(v, &length)) {
    fn(user, data, length);
    return;
  }
  Blocks out{fn, user, {}};
  if (jsvIsString(v)) {
    stringBytes(v, 0, jsvGetStringLength(v), &out);
  } else if (jsvIsArrayBuffer(v)) {
    uint32_t offset = 0;
    JsvLocked backing(jsvGetArrayBufferBackingString(v, &offset));
    stringBytes(backing.get(), offset, viewByteLength(v), &out);
  } else {
    jsvIterateCallback(v, Blocks::putValue, &out);
  }
  out.flush();
}

size_t byteCount(JsVar *v) {
  if (jsvIsString(v)) return jsvGetStringLength(v);
  if (jsvIsArrayBuffer(v)) return viewByteLength(v);
  return jsvIterateCallbackCount(v);
}

// A key, salt, passphrase or message as one run of bytes: in place, or copied within the stack's
// budget (the bound on what a copy may take).
class Bytes {
public:
  bool gather(JsVar *v) {
    if ((data_ = inPlace(v, &size_))) return true;
    size_t count = byteCount(v);
    if (jsuGetFreeStack() < count + 256) {
      jsExceptionHere(JSET_ERROR, "Not enough stack memory to decode data");
      return false;
    }
    copy_.reserve(count);
    forEachChunk(v, append, &copy_);
    data_ = copy_.data();
    size_ = copy_.size();
    return true;
  }
  const unsigned char *data() const { return data_; }
  size_t size() const { return size_; }

private:
  static void append(void *user, const unsigned char *bytes, size_t length) {
    static_cast<std::vector<unsigned char> *>(user)->insert(
        static_cast<std::vector<unsigned char> *>(user)->end(), bytes, bytes + length);
  }
  const unsigned char *data_ = nullptr;
  size_t size_ = 0;
  std::vector<unsigned char> copy_;
};

// ---- output -------------------------------------------------------------------------------------
// The result ArrayBuffer, made before the library runs so that it writes straight into it; when
// the pool has no run of cells that long the bytes go to the heap and are copied in afterwards.
class Output {
public:
  bool make(size_t length) {
    length_ = length;
    if (length > OUTPUT_MAX) return fail();
    char *ptr = nullptr;
    buffer_.reset(jsvNewArrayBufferWithPtr(static_cast<uint32_t>(length), &ptr));
    if (!buffer_) {
      jsvGarbageCollect();
      buffer_.reset(jsvNewArrayBufferWithPtr(static_cast<uint32_t>(length), &ptr));
    }
    if (buffer_) {
      ptr_ = reinterpret_cast<unsigned char *>(ptr);
      return true;
    }
    spare_.assign(length ? length : 1, 0);
    ptr_ = spare_.data();
    return true;
  }
  unsigned char *ptr() const { return ptr_; }
  [[nodiscard]] JsVar *finish() {
    if (buffer_) return buffer_.release();
    JsvLocked str(jsvNewFromStringBuf(reinterpret_cast<const char *>(spare_.data()), length_));
    JsVar *view = str && jsvGetStringLength(str.get()) == length_
                      ? jsvNewArrayBufferFromString(str.get(), static_cast<uint32_t>(length_))
                      : nullptr;
    if (!view) fail();
    return view;
  }

private:
  bool fail() {
    jsError("Not enough memory for result");
    return false;
  }
  JsvLocked buffer_;
  unsigned char *ptr_ = nullptr;
  size_t length_ = 0;
  std::vector<unsigned char> spare_;
};

// ---- digests ------------------------------------------------------------------------------------
template <typename Ctx, int (*Update)(Ctx *, const unsigned char *, size_t)>
void updateChunk(void *ctx, const unsigned char *bytes, size_t length) {
  Update(static_cast<Ctx *>(ctx), bytes, length);
}

void sha1(JsVar *message, unsigned char *out) {
  mbedtls_sha1_context ctx;
  mbedtls_sha1_init(&ctx);
  mbedtls_sha1_starts_ret(&ctx);
  forEachChunk(message, updateChunk<mbedtls_sha1_context, mbedtls_sha1_update_ret>, &ctx);
  mbedtls_sha1_finish_ret(&ctx, out);
  mbedtls_sha1_free(&ctx);
}

void sha256(JsVar *message, unsigned char *out, bool is224) {
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  mbedtls_sha256_starts_ret(&ctx, is224 ? 1 : 0);
  forEachChunk(message, updateChunk<mbedtls_sha256_context, mbedtls_sha256_update_ret>, &ctx);
  mbedtls_sha256_finish_ret(&ctx, out);
  mbedtls_sha256_free(&ctx);
}

void sha512(JsVar *message, unsigned char *out, bool is384) {
  mbedtls_sha512_context ctx;
  mbedtls_sha512_init(&ctx);
  mbedtls_sha512_starts_ret(&ctx, is384 ? 1 : 0);
  forEachChunk(message, updateChunk<mbedtls_sha512_context, mbedtls_sha512_update_ret>, &ctx);
  mbedtls_sha512_finish_ret(&ctx, out);
  mbedtls_sha512_free(&ctx);
}

// ---- options ------------------------------------------------------------------------------------
[[nodiscard]] JsVar *option(JsVar *options, const char *name) {
  return jsvIsObject(options) ? jsvObjectGetChild(options, name, 0) : nullptr;
}

JsVarInt intOption(JsVar *options, const char *name, JsVarInt fallback) {
  JsvLocked value(option(options, name));
  JsVarInt n = value ? jsvGetInteger(value.get()) : 0;
  return n > 0 ? n : fallback;
}

// ---- AES ----------------------------------------------------------------------------------------
int setKey(mbedtls_aes_context *ctx, const Bytes &key, bool encryptSchedule) {
  // The library takes a length in bits; a long key must not wrap into a valid one.
  if (key.size() > AES_KEY_MAX) return ERR_INVALID_KEY_LENGTH;
  auto bits = static_cast<unsigned>(key.size() * 8);
  return encryptSchedule ? mbedtls_aes_setkey_enc(ctx, key.data(), bits)
                         : mbedtls_aes_setkey_dec(ctx, key.data(), bits);
}

int crypt(mbedtls_aes_context *ctx, CryptoMode mode, bool encrypt, unsigned char iv[AES_BLOCK],
          const Bytes &in, unsigned char *out) {
  int direction = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  size_t length = in.size();
  switch (mode) {
  case CM_CBC: return mbedtls_aes_crypt_cbc(ctx, direction, length, iv, in.data(), out);
  case CM_CFB: return mbedtls_aes_crypt_cfb8(ctx, direction, length, iv, in.data(), out);
  case CM_CTR: {
    // The iv is the initial counter block, so two messages under one key need two ivs.
    size_t offset = 0;
    unsigned char stream[AES_BLOCK] = {};
    return mbedtls_aes_crypt_ctr(ctx, length, &offset, iv, stream, in.data(), out);
  }
  case CM_ECB:
    if (length % AES_BLOCK) return ERR_INVALID_INPUT_LENGTH;
    for (size_t at = 0; at < length; at += AES_BLOCK)
      if (int r = mbedtls_aes_crypt_ecb(ctx, direction, in.data() + at, out + at)) return r;
    return 0;
  case CM_OFB:
  case CM_NONE: break;
  }
  return ERR_FEATURE_UNAVAILABLE;
}

// Reads the options of AES.encrypt/decrypt; false (after reporting) when they are unusable.
bool aesOptions(JsVar *options, CryptoMode *mode, unsigned char iv[AES_BLOCK]) {
  std::memset(iv, 0, AES_BLOCK);
  *mode = CM_CBC;
  if (jsvIsUndefined(options)) return true;
  if (!jsvIsObject(options)) {
    jsError("'options' must be undefined, or an Object");
    return false;
  }
  if (JsvLocked ivValue{option(options, "iv")}) {
    Bytes bytes;
    if (!bytes.gather(ivValue.get())) return false;
    std::memcpy(iv, bytes.data(), bytes.size() < AES_BLOCK ? bytes.size() : AES_BLOCK);
  }
  JsvLocked modeName(option(options, "mode"));
  *mode = jswrap_crypto_getMode(modeName.get());
  return *mode != CM_NONE;
}

} // namespace

// ================================================================================================
// Shared with the TLS code
// ================================================================================================
CryptoMode jswrap_crypto_getMode(JsVar *mode) {
  if (jsvIsUndefined(mode)) return CM_CBC;
  static const struct {
    const char *name;
    CryptoMode mode;
  } modes[] = {{"CBC", CM_CBC}, {"CFB", CM_CFB}, {"CTR", CM_CTR}, {"OFB", CM_OFB}, {"ECB", CM_ECB}};
  for (const auto &m : modes)
    if (jsvIsString(mode) && jsvIsStringEqual(mode, m.name)) return m.mode;
  jsExceptionHere(JSET_ERROR, "Unknown Crypto mode %q", mode);
  return CM_NONE;
}

mbedtls_md_type_t jswrap_crypto_getHasher(JsVar *hasher) {
  if (jsvIsUndefined(hasher)) return MBEDTLS_MD_SHA1;
  static const struct {
    const char *name;
    mbedtls_md_type_t type;
  } hashers[] = {{"SHA1", MBEDTLS_MD_SHA1},
                 {"SHA224", MBEDTLS_MD_SHA224},
                 {"SHA256", MBEDTLS_MD_SHA256},
                 {"SHA384", MBEDTLS_MD_SHA384},
                 {"SHA512", MBEDTLS_MD_SHA512}};
  for (const auto &h : hashers)
    if (jsvIsString(hasher) && jsvIsStringEqual(hasher, h.name)) return h.type;
  jsExceptionHere(JSET_ERROR, "Unknown Hasher %q", hasher);
  return MBEDTLS_MD_NONE;
}

const char *jswrap_crypto_error_to_str(int code) {
  switch (code) {
  case -0x7F00:
  case -0x5180:
  case -0x3F80:
  case -0x2880: return "Not enough memory";
  case -0x5100: return "Bad input data";
  case -0x5080: return "Feature unavailable";
  case -0x3D00:
  case -0x2180: return "Invalid format";
  case -0x22: return "Invalid input length";
  default: return nullptr;
  }
}

JsVar *jswrap_crypto_error_to_jsvar(int code) {
  if (const char *text = jswrap_crypto_error_to_str(code)) return jsvNewFromString(text);
  return jsvVarPrintf("-0x%x", code < 0 ? -code : code);
}

void jswrap_crypto_error(int code) {
  if (const char *text = jswrap_crypto_error_to_str(code)) jsError("%s", text);
  else jsError("Unknown error: -0x%x", code < 0 ? -code : code);
}

// ================================================================================================
// JavaScript: crypto
// ================================================================================================
JSW_LIBRARY(crypto);

JsVar *jswrap_crypto_SHAx(JsVar *message, int shaNum) {
  size_t length = shaNum == 1 ? 20 : static_cast<size_t>(shaNum) / 8;
  Output out;
  if (!out.make(length)) return nullptr;
  switch (shaNum) {
  case 1: sha1(message, out.ptr()); break;
  case 224:
  case 256: sha256(message, out.ptr(), shaNum == 224); break;
  default: sha512(message, out.ptr(), shaNum == 384); break;
  }
  return out.finish();
}

JSW_STATIC(crypto, "SHA1", jswrap_crypto_SHA1, 0x0009);
JsVar *jswrap_crypto_SHA1(JsVar *message) { return jswrap_crypto_SHAx(message, 1); }

JSW_STATIC(crypto, "SHA224", jswrap_crypto_SHA224, 0x0009);
JsVar *jswrap_crypto_SHA224(JsVar *message) { return jswrap_crypto_SHAx(message, 224); }

JSW_STATIC(crypto, "SHA256", jswrap_crypto_SHA256, 0x0009);
JsVar *jswrap_crypto_SHA256(JsVar *message) { return jswrap_crypto_SHAx(message, 256); }

JSW_STATIC(crypto, "SHA384", jswrap_crypto_SHA384, 0x0009);
JsVar *jswrap_crypto_SHA384(JsVar *message) { return jswrap_crypto_SHAx(message, 384); }

JSW_STATIC(crypto, "SHA512", jswrap_crypto_SHA512, 0x0009);
JsVar *jswrap_crypto_SHA512(JsVar *message) { return jswrap_crypto_SHAx(message, 512); }

JSW_STATIC(crypto, "PBKDF2", jswrap_crypto_PBKDF2, 0x0249);
JsVar *jswrap_crypto_PBKDF2(JsVar *passphrase, JsVar *salt, JsVar *options) {
  if (!jsvIsUndefined(options) && !jsvIsObject(options)) {
    jsError("Options should be an object or undefined, got %t", options);
    options = nullptr;
  }
  JsVarInt keySize = intOption(options, "keySize", 4);
  JsVarInt iterations = intOption(options, "iterations", 1);
  JsvLocked hasherName(option(options, "hasher"));
  mbedtls_md_type_t hasher = jswrap_crypto_getHasher(hasherName.get());
  if (hasher == MBEDTLS_MD_NONE) return nullptr;
  Bytes pass, saltBytes;
  if (!pass.gather(passphrase) || !saltBytes.gather(salt)) return nullptr;
  size_t keyBytes = static_cast<size_t>(keySize) * 4;
  Output out;
  if (!out.make(keyBytes)) return nullptr;
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  int r = mbedtls_md_setup(&ctx, mbedtls_md_info_from_type(hasher), 1);
  if (!r)
    r = mbedtls_pkcs5_pbkdf2_hmac(&ctx, pass.data(), pass.size(), saltBytes.data(),
                                  saltBytes.size(), static_cast<unsigned>(iterations),
                                  static_cast<uint32_t>(keyBytes), out.ptr());
  mbedtls_md_free(&ctx);
  if (r) {
    jswrap_crypto_error(r);
    return nullptr;
  }
  return out.finish();
}

JSW_STATIC(crypto, "AES", jswrap_crypto_AES, 0x7001);
JsVar *jswrap_crypto_AES() { return jspNewBuiltin("AES"); }

// ================================================================================================
// JavaScript: AES
// ================================================================================================
JSW_NAMESPACE(AES);

JsVar *jswrap_crypto_AEScrypt(JsVar *message, JsVar *key, JsVar *options, bool encrypt) {
  CryptoMode mode;
  unsigned char iv[AES_BLOCK];
  if (!aesOptions(options, &mode, iv)) return nullptr;
  Bytes in, keyBytes;
  if (!in.gather(message) || !keyBytes.gather(key)) return nullptr;
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  // CFB and CTR run the block cipher forwards in both directions.
  bool encryptSchedule = encrypt || mode == CM_CFB || mode == CM_CTR;
  int r = setKey(&ctx, keyBytes, encryptSchedule);
  Output out;
  JsvLocked result;
  if (!r && out.make(in.size())) {
    r = crypt(&ctx, mode, encrypt, iv, in, out.ptr());
    if (!r) result.reset(out.finish());
  }
  mbedtls_aes_free(&ctx);
  if (r) jswrap_crypto_error(r);
  return result.release();
}

JSW_STATIC(AES, "decrypt", jswrap_crypto_AES_decrypt, 0x0249);
JsVar *jswrap_crypto_AES_decrypt(JsVar *message, JsVar *key, JsVar *options) {
  return jswrap_crypto_AEScrypt(message, key, options, false);
}

JSW_STATIC(AES, "encrypt", jswrap_crypto_AES_encrypt, 0x0249);
JsVar *jswrap_crypto_AES_encrypt(JsVar *message, JsVar *key, JsVar *options) {
  return jswrap_crypto_AEScrypt(message, key, options, true);
}
