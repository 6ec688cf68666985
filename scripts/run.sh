#!/usr/bin/env bash
# Installs what is needed, builds the release build and starts wendlow with the given arguments. Asked for
# help, it answers at once from the usage text that the program is built with, installing and building
# nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Whether wendlow would print its usage for these arguments: -h or --help anywhere wins, but not in the
# terminal-bridge form, nor beside an argument that is not UTF-8; the program reports those as errors.
asks_for_help() {
  [ "${1-}" = "--terminal-bridge" ] && return 1
  local argument help=1
  for argument in "$@"; do
    printf '%s' "$argument" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || return 1
    case "$argument" in
      -h | --help) help=0 ;;
    esac
  done
  return "$help"
}

if asks_for_help "$@"; then
  cat "$root/src/main/usage.txt"
  exit 0
fi

bash "$root/scripts/deps.sh"
cmake -S "$root" --preset release >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target wendlow
exec "$root/build/release/src/main/wendlow" "$@"
