#!/usr/bin/env bash
# Renders the run face and the settings pages in both languages to
# docs/screenshots/*.png (offscreen; pass a build directory, default build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
if [ ! -x "$build/ui/duradud-screenshots" ]; then
  cmake --build "$build" --target duradud-screenshots
fi
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/ui/duradud-screenshots" docs/screenshots
