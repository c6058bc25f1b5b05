#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in the
# normal build (warnings as errors) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the threaded tests under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --with-qt --with-python
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build --preset ci -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --preset ci -j"$jobs"

if [ "${DD_SKIP_ASAN:-0}" != 1 ]; then
  # The Qt widget and event loop too, offscreen. The host-project check is left
  # out: it builds a project of its own against the installed (instrumented)
  # libraries with the system's flags.
  cmake --preset asan -DDD_WITH_QT=ON >/dev/null
  cmake --build --preset asan -j"$jobs"
  QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset asan -j"$jobs" -E '^QtHostProjectBuildsAgainstTheInstalledPackage$'
fi

# ComponentThread and its callers on several threads: no data race.
if [ "${DD_SKIP_TSAN:-0}" != 1 ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j"$jobs"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/duradud_thread_tests
fi

# ---- Debian package ----------------------------------------------------------
# Built with CPack from the ci build, unpacked into a temporary root (nothing
# is installed on this machine), and its command line run from there.
bash scripts/deps.sh --with-package
(
  set -euo pipefail
  rm -f build/ci/duradud_*.deb
  (cd build/ci && cpack -G DEB >/dev/null)
  deb=$(ls build/ci/duradud_*.deb)
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$deb" "$root"
  echo "package: $deb"
  dpkg-deb -f "$deb" Package Version Depends Recommends
  grep -q libc6 <<<"$(dpkg-deb -f "$deb" Depends)"
  for f in usr/bin/duradud usr/bin/duradud-sim usr/bin/duradud-demo usr/share/man/man1/duradud.1.gz; do
    [ -e "$root/$f" ] || { echo "package lacks /$f" >&2; exit 1; }
  done
  for f in libduradudavuv.so 'cmake/DuraDudAvuv/DuraDudAvuvConfig.cmake' 'qt6/plugins/designer/*duradud*'; do
    compgen -G "$root/usr/lib/*$f" >/dev/null || compgen -G "$root/usr/lib/*/$f" >/dev/null ||
      { echo "package lacks /usr/lib/.../$f" >&2; exit 1; }
  done
  libs=$(dirname "$(find "$root/usr/lib" -name 'libduradudavuv.so*' | head -1)")
  export LD_LIBRARY_PATH="$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" DURADUD_HOME="$root/home"
  mkdir -p "$DURADUD_HOME"
  help=$("$root/usr/bin/duradud" --help)
  grep -q '^commands:' <<<"$help"
  info=$("$root/usr/bin/duradud" --json info)
  grep -q '"ok":true' <<<"$info"
  echo "package: duradud --help and --json info run from the unpacked package"
)
