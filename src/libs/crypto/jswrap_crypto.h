// The crypto library (require("crypto")) and the AES object: SHA-1/SHA-2 digests, PBKDF2-HMAC and
// AES in the CBC, CFB (8-bit), CTR and ECB modes, all computed by mbed TLS; this module gathers
// the input bytes, makes the output ArrayBuffer and turns the library's error codes into texts
// (shared with the TLS code). Lock contract: arguments are borrowed; every JsVar* returned is
// locked.
#pragma once

#include <mbedtls/md.h>

#include "jsvar.h"

enum CryptoMode : uint8_t {
  CM_NONE = 0, // an unknown mode name (the exception is raised)
  CM_CBC,
  CM_CFB,
  CM_CTR,
  CM_OFB,
  CM_ECB,
};

// A mode name: undefined is CBC; an unknown one raises "Unknown Crypto mode %q".
CryptoMode jswrap_crypto_getMode(JsVar *mode);
// A digest name: undefined is SHA-1; an unknown one raises "Unknown Hasher %q" (MBEDTLS_MD_NONE).
mbedtls_md_type_t jswrap_crypto_getHasher(JsVar *hasher);
// The text for an mbed TLS error code, or null for a code without one.
const char *jswrap_crypto_error_to_str(int code);
// That text as a new string, or "-0x%x" with the code's absolute value.
[[nodiscard]] JsVar *jswrap_crypto_error_to_jsvar(int code);
// Reports an error code as an error line: its text, or "Unknown error: -0x%x".
void jswrap_crypto_error(int code);

// ---- JavaScript members -------------------------------------------------------------------------
// The digest (1, 224, 256, 384 or 512) of a message's bytes as a new ArrayBuffer.
[[nodiscard]] JsVar *jswrap_crypto_SHAx(JsVar *message, int shaNum);
[[nodiscard]] JsVar *jswrap_crypto_SHA1(JsVar *message);
[[nodiscard]] JsVar *jswrap_crypto_SHA224(JsVar *message);
[[nodiscard]] JsVar *jswrap_crypto_SHA256(JsVar *message);
[[nodiscard]] JsVar *jswrap_crypto_SHA384(JsVar *message);
[[nodiscard]] JsVar *jswrap_crypto_SHA512(JsVar *message);
// Options {keySize (32-bit words, default 4), iterations (default 1), hasher (default "SHA1")}.
[[nodiscard]] JsVar *jswrap_crypto_PBKDF2(JsVar *passphrase, JsVar *salt, JsVar *options);
[[nodiscard]] JsVar *jswrap_crypto_AES();
// Options {iv (up to 16 bytes, zero-padded; CTR's initial counter block), mode (default "CBC")}.
[[nodiscard]] JsVar *jswrap_crypto_AEScrypt(JsVar *message, JsVar *key, JsVar *options,
                                            bool encrypt);
[[nodiscard]] JsVar *jswrap_crypto_AES_encrypt(JsVar *message, JsVar *key, JsVar *options);
[[nodiscard]] JsVar *jswrap_crypto_AES_decrypt(JsVar *message, JsVar *key, JsVar *options);
