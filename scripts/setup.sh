#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks to build and test KVE (the package names are Debian 12's: clang 14's runtime
# libraries, the arm64 cross packages). Installing needs root; run by another user it installs nothing and, when
# something is missing, names it in one line and fails. Idempotent and quiet when all is present.
set -euo pipefail
# The AArch64 build links the target's own libraries (Ne10; kissfft for the voice rig): Debian's multiarch installs
# them beside the host's.
add_arm64=
if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx arm64; then
  add_arm64=1
fi
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimde-dev libsndfile1-dev
  libkissfft-dev libkissfft-dev:arm64 libne10-dev:arm64
  libliquid-dev libfftw3-dev
  libspeexdsp-dev libsamplerate0-dev libsoxr-dev
  libwebrtc-audio-processing-dev espeak-ng flite sox
  clang libclang-rt-14-dev lld
  g++-aarch64-linux-gnu qemu-user
  python3 python3-numpy python3-scipy python3-matplotlib
  netcat-openbsd zlib1g-dev libspandsp-dev
  libeigen3-dev libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata
  libfst-dev libfst-tools python3-networkx wamerican
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ -z "$add_arm64" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: run as root to${add_arm64:+ add the arm64 architecture and} install what is missing: ${missing[*]}" >&2
  exit 1
fi
if [ -n "$add_arm64" ]; then
  dpkg --add-architecture arm64
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
