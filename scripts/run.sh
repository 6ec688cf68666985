#!/usr/bin/env bash
# Installs what is needed, builds the release build and starts wendlow with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" --preset release >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target wendlow
exec "$root/build/release/src/main/wendlow" "$@"
