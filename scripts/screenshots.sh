#!/usr/bin/env bash
# Renders the run face (standing and during a move) and every settings page in
# both languages, the start wavelengths also with five filters in use, at the
# faces' designed size (445 x 403 pixels at 96 dpi), to docs/screenshots/*.png
# (offscreen; pass a build directory, default build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
cmake --build "$build" --target duradud-screenshots
# The designed size is at 96 dpi, one device pixel per pixel.
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=96 \
  "$build/ui/duradud-screenshots" docs/screenshots
