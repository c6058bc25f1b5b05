#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo on the built-in simulated
# instrument: the demo window when a display is present, else the terminal demo.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --with-qt
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/default/ui/duradud-demo ]; then
  exec build/default/ui/duradud-demo "$@"
fi
exec build/default/apps/duradud demo "$@"
