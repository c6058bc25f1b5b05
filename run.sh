#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the demo window, the command
# line, the simulator; the tests stay with ./test.sh), and runs the demo on the
# built-in simulated instrument: the demo window when a display is present,
# else the terminal demo. Arguments go to the demo (--port DEVICE, --lang zh|en,
# --no-open for the window).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --with-qt
cmake --preset run >/dev/null
cmake --build --preset run -j"$(nproc)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/run/ui/duradud-demo ]; then
  exec build/run/ui/duradud-demo "$@"
fi
exec build/run/apps/duradud "$@" demo
