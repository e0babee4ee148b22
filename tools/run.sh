#!/usr/bin/env bash
# Builds Zorvale with its plug-in library and starts the program. Arguments are passed on
# (an album file to open).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# Nothing to show the window on: say so before the set-up and the build, which take minutes.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to see the Zorvale window. Nothing was built." >&2
  exit 1
fi
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
program=build/release/bin/Zorvale
if [ ! -x "$program" ]; then
  echo "The build did not produce $program, so nothing was started." >&2
  exit 1
fi
echo "Starting $program"
exec "$program" "$@"
