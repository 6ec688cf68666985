#!/usr/bin/env bash
# Installs every Debian package that building, testing and running wendlow needs.
# Safe to run again: when everything is present it does nothing.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config
  # the fuzz build (libFuzzer)
  clang-16 libclang-rt-16-dev
  # libraries
  libfmt-dev nlohmann-json3-dev libonig-dev libhwy-dev libssl-dev libboost-dev
  libqrcodegencpp-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test-only: the system LZ4 checks our page codec's blocks
  liblz4-dev
  # real outside programs the tests drive
  bash tmux openssh-server openssh-client
  # the relay tests: an independent QR decoder and a phone written in Python
  zbar-tools python3 python3-cryptography openssl iproute2 util-linux
  # test-only: an independent CIELAB conversion checks the palette colours
  python3-colorspacious
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

$sudo apt-get update -q
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  # Name the package that cannot be installed.
  for package in "${missing[@]}"; do
    if ! $sudo apt-get install -y -q --no-install-recommends "$package" >/dev/null 2>&1; then
      echo "deps.sh: could not install package '$package'" >&2
    fi
  done
  exit 1
fi
