// Crypto failures: each bad key, length, mode, hasher or option gives its message and no result
// (the PBKDF2 options error alone goes on with the defaults); the error-code texts shared with
// the TLS code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jswrap_crypto.h"

namespace {

class Crypto : public ExecutorTest {};

struct Failure {
  const char *code;
  const char *message;
};

TEST_F(Crypto, FailuresReportTheirMessageAndGiveNothing) {
  const Failure cases[] = {
      // The library's invalid-key-length code has no text of its own.
      {"AES.encrypt('0123456789abcdef', '0123456789abcde')", "Unknown error: -0x20"},
      // A key longer than 32 bytes must not wrap into a valid bit count.
      {"AES.encrypt('0123456789abcdef', new Uint8Array(48))", "Unknown error: -0x20"},
      {"AES.encrypt('0123456789abcdef0', '0123456789abcdef')", "Invalid input length"},
      {"AES.decrypt('0123456789abcdef0', '0123456789abcdef')", "Invalid input length"},
      // A partial last block is an error, not a block left unencrypted.
      {"AES.encrypt('0123456789abcdef0123', '0123456789abcdef', {mode: 'ECB'})",
       "Invalid input length"},
      {"AES.encrypt('0123456789abcdef', '0123456789abcdef', {mode: 'OFB'})", "Feature unavailable"},
      {"AES.encrypt('0123456789abcdef', '0123456789abcdef', {mode: 'XTS'})",
       "Unknown Crypto mode \"XTS\""},
      {"AES.encrypt('0123456789abcdef', '0123456789abcdef', 5)",
       "'options' must be undefined, or an Object"},
      {"require('crypto').PBKDF2('p', 's', {hasher: 'MD5'})", "Unknown Hasher \"MD5\""},
      // 65536 bytes: more than any ArrayBuffer holds.
      {"AES.encrypt({data: 0, count: 65536}, '0123456789abcdef', {mode: 'CTR'})",
       "Not enough memory for result"},
      {"require('crypto').PBKDF2('p', 's', {keySize: 16384})", "Not enough memory for result"},
  };
  for (const Failure &c : cases) {
    JsvLocked result;
    EXPECT_EQ(raised([&] { result.reset(eval(c.code)); }), c.message) << c.code;
    EXPECT_FALSE(result) << c.code;
  }
}

TEST_F(Crypto, BadPbkdf2OptionsAreReportedAndTheDefaultsUsed) {
  JsvLocked result;
  EXPECT_EQ(raised([&] { result.reset(eval("require('crypto').PBKDF2('password', 'salt', 5)")); }),
            "Options should be an object or undefined, got Number");
  ASSERT_TRUE(jsvIsArrayBuffer(result.get()));
  EXPECT_EQ(jsvGetArrayBufferLength(result.get()), 16);
  JsvLocked first(jsvArrayBufferGet(result.get(), 0));
  EXPECT_EQ(jsvGetInteger(first.get()), 0x0c); // RFC 6070's first vector starts 0c60c80f
}

// With no two free cells adjacent there is no room for the output in one piece: the digest is
// computed aside and copied into a chain string under the ArrayBuffer.
TEST_F(Crypto, AFragmentedPoolStillGivesTheWholeDigest) {
  JsvLocked message(jsvNewFromString("abc"));
  std::vector<JsVar *> cells;
  jsvSetMemoryLimit(jsvGetMemoryTotal());
  while (JsVar *v = jsvNewWithFlags(JSV_OBJECT)) cells.push_back(v);
  for (size_t i = 0; i < cells.size(); i += 2) jsvUnLock(cells[i]), cells[i] = nullptr;
  JsvLocked digest(jswrap_crypto_SHA256(message.get()));
  std::string hex;
  for (JsVarInt i = 0; i < jsvGetArrayBufferLength(digest.get()); i++) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x",
                  jsvGetIntegerAndUnLock(jsvArrayBufferGet(digest.get(), i)));
    hex += byte;
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  digest.reset();
  for (JsVar *v : cells) jsvUnLock(v);
  jsvSetMemoryLimit(0);
  jsErrorFlags = 0;
}

TEST_F(Crypto, ErrorCodeTexts) {
  const struct {
    int code;
    const char *text;
  } cases[] = {
      {-0x7F00, "Not enough memory"},
      {-0x5180, "Not enough memory"},
      {-0x3F80, "Not enough memory"},
      {-0x2880, "Not enough memory"},
      {-0x5100, "Bad input data"},
      {-0x5080, "Feature unavailable"},
      {-0x3D00, "Invalid format"},
      {-0x2180, "Invalid format"},
      {-0x22, "Invalid input length"},
      {-0x7780, "-0x7780"},
      {-0x20, "-0x20"},
  };
  for (const auto &c : cases) {
    JsvLocked text(jswrap_crypto_error_to_jsvar(c.code));
    EXPECT_EQ(textOf(text.get()), c.text) << c.code;
    EXPECT_EQ(jswrap_crypto_error_to_str(c.code) != nullptr, c.text[0] != '-') << c.code;
  }
}

} // namespace
