#!/usr/bin/env bash
# Installs every Debian package that building, testing and running wendlow needs.
# Safe to run again: when everything is present it does nothing.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config
  # the linker (lld links our sanitizer programs in two thirds of GNU ld's CPU time)
  lld
  # the fuzz build (libFuzzer)
  clang-16 libclang-rt-16-dev
  # libraries
  libfmt-dev nlohmann-json3-dev libonig-dev libhwy-dev libssl-dev libboost-dev
  libqrcodegencpp-dev zlib1g-dev libspng-dev libturbojpeg0-dev
  # the terminal inspector's text filter
  libimgui-dev
  # the keyboard layout
  libxkbcommon-dev xkb-data
  # fonts: faces and shaping; the embedded JetBrains Mono is taken from its package at build time
  libfreetype-dev libharfbuzz-dev fonts-jetbrains-mono
  # fonts: the embedded symbols face (Font Awesome 4.7), taken from its package at build time like JetBrains Mono
  fonts-font-awesome
  # fonts: discovery through fontconfig
  libfontconfig-dev
  # fonts: the glyphs of a font's SVG table, drawn from their documents with librsvg and cairo
  librsvg2-dev
  # the font tests: faces they measure, and fontTools as the independent reader of their tables
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji python3-fonttools fonts-unifont
  # the discovery tests: a second monospaced family with many weights
  fonts-firacode
  # the renderer: OpenGL 4.5 core on EGL, Mesa's software rasterizer where there is no GPU
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  # the shader compiler the library starts up with
  glslang-dev glslang-tools
  # the renderer: custom shaders back from SPIR-V to GLSL (spirv-tools checks them in tests)
  libspirv-cross-c-shared-dev spirv-tools
  # the windows: Qt 6 Widgets and Qt Test; xkbcommon's X11 keymap for the unshifted key of a chord; libxcb
  # to probe the X display before Qt starts
  qt6-base-dev libxkbcommon-x11-dev libxcb1-dev
  # the terminal views: Qt's X11 and offscreen platform plugins
  qt6-qpa-plugins
  # the window tests: a virtual X server, keys typed through XTEST, window properties, the clipboard
  xvfb xauth xdotool x11-utils imagemagick xclip fonts-dejavu-core
  # the window tests: a window manager that frames the windows, for where their title bars land
  openbox
  # the shortcut tests: other keyboard layouts on the virtual X server
  x11-xkb-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test-only: the system LZ4 checks our page codec's blocks
  liblz4-dev
  # test-only: ICU checks the case-folding table of key triggers
  libicu-dev
  # test-only: Unicode's own grapheme-break test cases
  unicode-data
  # test-only: hb-shape checks how the shaper drives HarfBuzz
  libharfbuzz-bin
  # test-only: setfacl gives the trust tests files that an access control list opens to others
  acl
  # test-only: numpy writes the reference texts of binding-action floats
  python3-numpy
  # real outside programs the tests drive
  bash tmux openssh-server openssh-client
  # shells whose integration the tests start in a pseudo-terminal; tic builds our terminfo entry
  zsh fish elvish ncurses-bin
  # the relay tests: an independent QR decoder and a phone written in Python
  zbar-tools python3 python3-cryptography openssl iproute2 util-linux
  # test-only: an independent CIELAB conversion checks the palette colours
  python3-colorspacious
  # full-screen programs: tests/support/record_in_tmux.sh records them, the io thread's tests start,
  # draw and quit them by typed keys
  vim less htop
  # test data: Pillow decodes the image fixtures independently, pngcheck confirms the broken ones;
  # chafa and timg are the peers whose graphics output is captured
  python3-pil pngcheck chafa timg
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing packages (${missing[*]}) and no sudo to install them as root" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# apt and dpkg refuse at once while another install (a second build, unattended upgrades) holds
# their locks; that is a reason to wait, not a failure. Anything else fails with apt's own words.
lock_wait_seconds=1800
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT

apt_get() {
  local deadline=$((SECONDS + lock_wait_seconds)) status told=""
  while true; do
    status=0
    $sudo apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
       grep -qE "Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock" "$errors"; then
      if [ -z "$told" ]; then
        echo "deps.sh: another package install holds apt's lock; waiting for it to finish" >&2
        told=yes
      fi
      sleep 5
      continue
    fi
    cat "$errors" >&2
    return "$status"
  done
}

# The errors apt reported, one per line, for the summary line of a failure.
apt_errors() {
  grep -E "^(E|Err):" "$errors" | paste -sd ' ' - || true
}

if ! apt_get update -q; then
  echo "deps.sh: apt-get update failed: $(apt_errors)" >&2
  exit 1
fi
if ! apt_get install -y -q --no-install-recommends "${missing[@]}"; then
  # Name what apt cannot offer at all; otherwise the cause is apt's or dpkg's own error.
  unknown=()
  for package in "${missing[@]}"; do
    if ! apt-cache policy "$package" 2>/dev/null | grep -q "Candidate: [^(]"; then
      unknown+=("$package")
    fi
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "deps.sh: not available from the configured apt sources: ${unknown[*]}" >&2
  else
    echo "deps.sh: installing ${missing[*]} failed: $(apt_errors)" >&2
  fi
  exit 1
fi
