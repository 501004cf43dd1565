// Published test vectors: SHA-1/SHA-2 (FIPS 180 examples), PBKDF2-HMAC (RFC 6070 for SHA-1 and
// the common SHA-256 set), AES (FIPS-197 appendix C, SP 800-38A for ECB, CBC, CFB8 and CTR), and
// the same message as a string, an array, a typed array over other element types and a view with
// an offset giving the same bytes.
var errors = [];
var crypto = require("crypto");

function hex(buffer) {
  if (buffer === undefined) return "undefined";
  var bytes = new Uint8Array(buffer), s = "";
  for (var i = 0; i < bytes.length; i++) s += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
  return s;
}
function bytes(hexText) {
  var out = new Uint8Array(hexText.length / 2);
  for (var i = 0; i < out.length; i++) out[i] = parseInt(hexText.substr(i * 2, 2), 16);
  return out;
}
function check(label, got, want) {
  if (got !== want) errors.push(label + ": got " + got + ", want " + want);
}

// ---- digests --------------------------------------------------------------------------------
var LONG = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
var DIGESTS = [
  ["abc", "SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"],
  ["abc", "SHA224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"],
  ["abc", "SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
  ["abc", "SHA384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed" +
                    "8086072ba1e7cc2358baeca134c825a7"],
  ["abc", "SHA512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a" +
                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"],
  ["", "SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"],
  ["", "SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
  ["", "SHA512", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce" +
                 "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"],
  [LONG, "SHA1", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"],
  [LONG, "SHA224", "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"],
  [LONG, "SHA256", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
  [LONG, "SHA384", "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6" +
                   "b0455a8520bc4e6f5fe95b1fe3c8452b"],
  [LONG, "SHA512", "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335" +
                   "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"],
  // A million "a": the data walker's repeat form, gathered block by block.
  [{data: "a", count: 1000000}, "SHA1", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"],
];
DIGESTS.forEach(function (d) {
  var label = d[1] + "(" + (typeof d[0] == "string" ? JSON.stringify(d[0]) : "a x 1e6") + ")";
  var digest = crypto[d[1]](d[0]);
  check(label, hex(digest), d[2]);
  check(label + " length", digest.byteLength, d[2].length / 2);
});

// One message, many storages: each gives the bytes "abcd".
var ABCD = "81fe8bfe87576c3ecb22426f8e57847382917acf";
var backing = new Uint8Array([120, 97, 98, 99, 100, 121]);
var MESSAGES = [
  ["string", "abcd"],
  ["array", [97, 98, 99, 100]],
  ["Uint8Array", new Uint8Array([97, 98, 99, 100])],
  ["Uint16Array raw bytes", new Uint16Array([0x6261, 0x6463])],
  ["Uint32Array raw bytes", new Uint32Array([0x64636261])],
  ["view with an offset", new Uint8Array(backing.buffer, 1, 4)],
  ["ArrayBuffer", new Uint8Array([97, 98, 99, 100]).buffer],
];
MESSAGES.forEach(function (m) { check("SHA1 of " + m[0], hex(crypto.SHA1(m[1])), ABCD); });
// A long string sits in a chain of cells, a long typed array in one flat block.
var chain = "", flat = new Uint8Array(LONG.length);
for (var i = 0; i < LONG.length; i++) { chain += LONG[i]; flat[i] = LONG.charCodeAt(i); }
check("SHA256 of a chain string", hex(crypto.SHA256(chain)), DIGESTS[10][2]);
check("SHA256 of a flat buffer", hex(crypto.SHA256(flat)), DIGESTS[10][2]);

// ---- PBKDF2 ---------------------------------------------------------------------------------
var KDF = [
  ["password", "salt", {keySize: 5}, "0c60c80f961f0e71f3a9b524af6012062fe037a6"],
  ["password", "salt", {keySize: 5, iterations: 2}, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"],
  ["password", "salt", {keySize: 5, iterations: 4096}, "4b007901b765489abead49d926f721d065a429c1"],
  ["passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
   {keySize: 7, iterations: 4096}, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"],
  ["pass\0word", "sa\0lt", {iterations: 4096}, "56fa6aa75548099dcc37d7f03425e0c3"],
  // No options: four words, one iteration, HMAC-SHA-1.
  ["password", "salt", undefined, "0c60c80f961f0e71f3a9b524af601206"],
  ["password", "salt", {keySize: 0, iterations: -3}, "0c60c80f961f0e71f3a9b524af601206"],
  ["password", "salt", {keySize: 8, hasher: "SHA256"},
   "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"],
  ["password", "salt", {keySize: 8, iterations: 4096, hasher: "SHA256"},
   "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"],
];
KDF.forEach(function (k, n) {
  var got = hex(crypto.PBKDF2(k[0], k[1], k[2]));
  // Longer outputs than the vector: PBKDF2's first bytes do not depend on the length asked for.
  check("PBKDF2 vector " + n, got.substr(0, k[3].length), k[3]);
});

// ---- AES ------------------------------------------------------------------------------------
var K128 = "2b7e151628aed2a6abf7158809cf4f3c";
var PLAIN = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51" +
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
var SEQ_IV = "000102030405060708090a0b0c0d0e0f";
var CIPHERS = [
  ["FIPS-197 AES-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
   {mode: "ECB"}, "69c4e0d86a7b0430d8cdb78070b4c55a"],
  ["FIPS-197 AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
   "00112233445566778899aabbccddeeff", {mode: "ECB"}, "dda97ca4864cdfe06eaf70a0ec0d7191"],
  ["FIPS-197 AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
   "00112233445566778899aabbccddeeff", {mode: "ECB"}, "8ea2b7ca516745bfeafc49904b496089"],
  ["SP 800-38A ECB", K128, PLAIN, {mode: "ECB"},
   "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf" +
   "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"],
  ["SP 800-38A CBC", K128, PLAIN, {mode: "CBC", iv: bytes(SEQ_IV)},
   "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2" +
   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"],
  ["SP 800-38A CFB8", K128, PLAIN.substr(0, 36), {mode: "CFB", iv: bytes(SEQ_IV)},
   "3b79424c9c0dd436bace9e0ed4586a4f32b9"],
  ["SP 800-38A CTR", K128, PLAIN, {mode: "CTR", iv: bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")},
   "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff" +
   "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"],
];
CIPHERS.forEach(function (c) {
  var key = bytes(c[1]), plain = bytes(c[2]);
  check(c[0] + " encrypt", hex(AES.encrypt(plain, key, c[3])), c[4]);
  check(c[0] + " decrypt", hex(AES.decrypt(bytes(c[4]), key, c[3])), c[2]);
});
check("crypto.AES", hex(crypto.AES.encrypt(bytes(PLAIN.substr(0, 32)), bytes(K128), {mode: "ECB"})),
      CIPHERS[3][4].substr(0, 32));
// No options: CBC with a zero vector, which for one block is ECB.
check("default mode", hex(AES.encrypt(bytes(PLAIN.substr(0, 32)), bytes(K128))),
      CIPHERS[3][4].substr(0, 32));
// A short iv is padded with zeros.
check("short iv", hex(AES.encrypt(bytes(PLAIN.substr(0, 32)), bytes(K128), {iv: [0, 1, 2, 3]})),
      hex(AES.encrypt(bytes(PLAIN.substr(0, 32)), bytes(K128),
                      {iv: bytes("00010203000000000000000000000000")})));
// CTR with two different ivs gives two different keystreams.
var ctrA = hex(AES.encrypt(bytes(PLAIN), bytes(K128), {mode: "CTR", iv: [1]}));
var ctrB = hex(AES.encrypt(bytes(PLAIN), bytes(K128), {mode: "CTR", iv: [2]}));
if (ctrA == ctrB) errors.push("CTR ignores the iv");

result = errors.length == 0;
