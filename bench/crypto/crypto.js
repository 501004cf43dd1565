// SHA-256 and AES-128-CTR of 1 MiB of "a" through the crypto library, milliseconds per run.
var crypto = require("crypto");
var text = "aaaaaaaaaaaaaaaa";
while (text.length < 1 << 20) text += text;
var key = new Uint8Array(16), iv = new Uint8Array(16), reps = 10;
function time(what) {
  what();
  var start = Date.now();
  for (var i = 0; i < reps; i++) what();
  return (Date.now() - start) / reps;
}
print("sha256 " + time(function() { crypto.SHA256(text); }) + " ms");
print("aes-ctr " + time(function() { crypto.AES.encrypt(text, key, {iv: iv, mode: "CTR"}); }) +
      " ms");
