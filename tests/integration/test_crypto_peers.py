#!/usr/bin/env python3
"""Crypto against independent implementations: digests of random messages of every length around
the block boundaries against python3's hashlib and `openssl dgst`, PBKDF2 with every hasher
against hashlib.pbkdf2_hmac, and AES-128/192/256 in ECB, CBC, CFB8 and CTR against
`openssl enc` in both directions. One interpreter run computes everything; inputs are seeded
random bytes passed as typed-array and string literals. Usage: test_crypto_peers.py /path/to/quorvane"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

HASHERS = ["SHA1", "SHA224", "SHA256", "SHA384", "SHA512"]
OPENSSL_MODES = {"ECB": "ecb", "CBC": "cbc", "CFB": "cfb8", "CTR": "ctr"}

PRELUDE = """
var crypto = require("crypto");
function hex(buffer) {
  if (buffer === undefined) return "undefined";
  var b = new Uint8Array(buffer), s = "";
  for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? "0" : "") + b[i].toString(16);
  return s;
}
"""

def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, check=True,
                          timeout=30).stdout


def typed(data):
    """A Uint8Array literal of the bytes (built natively, no per-byte JavaScript)."""
    return "new Uint8Array([" + ",".join(str(b) for b in data) + "])"


def text(data):
    """A string literal whose character codes are the bytes."""
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


def make_cases(rng):
    """(label, JavaScript expression, expected hex) triples."""
    cases = []
    for length in (0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1500):
        message = rng.randbytes(length)
        for h in HASHERS:
            want = hashlib.new(h.lower(), message).hexdigest()
            # As bytes in a typed array, and as a string of the same character codes.
            cases.append((f"{h} of {length} bytes", f"crypto.{h}({typed(message)})", want))
            if length < 200 or h == "SHA256":
                cases.append((f"{h} of a {length}-character string",
                              f"crypto.{h}({text(message)})", want))
    dgst = rng.randbytes(300)
    for h in ("sha1", "sha256", "sha512"):
        out = openssl(["dgst", "-" + h, "-r"], dgst).split()[0].decode()
        cases.append((f"openssl dgst {h}", f"crypto.{h.upper()}({typed(dgst)})", out))
    for h in HASHERS:
        for iterations, words in ((1, 1), (3, 5), (1000, 8), (2, 16)):
            password, salt = rng.randbytes(rng.randrange(1, 40)), rng.randbytes(rng.randrange(1, 20))
            want = hashlib.pbkdf2_hmac(h.lower(), password, salt, iterations, words * 4).hex()
            cases.append((f"PBKDF2 {h} {iterations}x{words}",
                          f"crypto.PBKDF2({typed(password)}, {text(salt)}, "
                          f"{{keySize: {words}, iterations: {iterations}, hasher: '{h}'}})", want))
    for bits in (128, 192, 256):
        for mode, name in OPENSSL_MODES.items():
            for length in ((16, 80) if mode in ("ECB", "CBC") else (1, 37, 300)):
                key, iv, plain = rng.randbytes(bits // 8), rng.randbytes(16), rng.randbytes(length)
                args = ["enc", f"-aes-{bits}-{name}", "-K", key.hex(), "-nopad"]
                if mode != "ECB":
                    args += ["-iv", iv.hex()]
                cipher = openssl(args, plain)
                options = f"{{mode: '{mode}', iv: {typed(iv)}}}"
                k = typed(key)
                cases.append((f"AES-{bits} {mode} encrypt {length}",
                              f"AES.encrypt({typed(plain)}, {k}, {options})", cipher.hex()))
                cases.append((f"AES-{bits} {mode} decrypt {length}",
                              f"AES.decrypt({text(cipher)}, {k}, {options})", plain.hex()))
    return cases


def main():
    binary = os.path.abspath(sys.argv[1])
    if not shutil.which("openssl"):
        print("FAIL openssl is not installed (scripts/deps.sh installs it)")
        return 1
    cases = make_cases(random.Random(20261221))
    program = PRELUDE + "".join(f"print('{i} ' + hex({expr}));\n"
                                for i, (_, expr, _) in enumerate(cases))
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "peers.js"), "w") as f:
            f.write(program)
        proc = subprocess.run([binary, "peers.js"], cwd=work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    got = {}
    for line in proc.stdout.decode(errors="replace").splitlines():
        parts = line.strip().lstrip(">").split()
        if len(parts) == 2 and parts[0].isdigit():
            got[int(parts[0])] = parts[1]
    failures = [f"{label}: got {got.get(i)}, want {want}"
                for i, (label, _, want) in enumerate(cases) if got.get(i) != want]
    for failure in failures[:20]:
        print("FAIL", failure)
    if failures and not got:
        print(proc.stdout.decode(errors="replace")[-2000:])
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
