#!/usr/bin/env bash
# Sets up, builds and runs mirrox with the arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target mirrox -j"$(nproc)" >&2
exec "$root/build/mirrox" "$@"
