#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
# clang and libclang-rt-14-dev (libFuzzer, the sanitizers' runtime) build the fuzz targets;
# ca-certificates is the store TLS peers are verified against; clang-format checks the style.
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libmbedtls-dev ca-certificates
      python3 curl openssl apache2-utils clang libclang-rt-14-dev clang-format)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
