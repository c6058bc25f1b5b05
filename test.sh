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
# The Tango server in child processes against a private database, and a host
# project built against the installed library.
QT_QPA_PLATFORM=offscreen ctest --preset integration -j"$jobs"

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
  cmake --build --preset tsan -j"$jobs" --target duradud_thread_tests duradud_python duradud-sim
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/duradud_thread_tests
  # The Python module's notifier, waiter and GIL handling, with the runtime preloaded.
  ctest --test-dir build/tsan -R '^python\.' -j"$jobs" --output-on-failure
fi

# ---- Debian package ----------------------------------------------------------
# The five packages, built with CPack from the ci build with its install prefix
# set to /usr for the packing (and set back after). lintian must find no error
# and no warning. Then, unpacked into a temporary root (nothing is installed
# on this machine), every program is run from there by an account that is not
# root, with a fresh home folder.
bash scripts/deps.sh --with-package
(
  set -euo pipefail
  old_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/ci/CMakeCache.txt)
  old_pydir=$(sed -n 's/^DD_PYTHON_INSTALL_DIR:STRING=//p' build/ci/CMakeCache.txt)
  root=$(mktemp -d)
  demo=""
  cleanup() {
    if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true; fi
    rm -rf "$root"
    cmake build/ci -DCMAKE_INSTALL_PREFIX="${old_prefix:-/usr/local}" -DDD_PYTHON_INSTALL_DIR="$old_pydir" >/dev/null
  }
  trap cleanup EXIT
  cmake build/ci -DCMAKE_INSTALL_PREFIX=/usr -DDD_PYTHON_INSTALL_DIR= >/dev/null
  cmake --build --preset ci -j"$jobs"
  rm -f build/ci/*.deb
  (cd build/ci && cpack -G DEB >cpack.log 2>&1) || { cat build/ci/cpack.log >&2; exit 1; }
  debs=()
  for p in libduradudavuv1 libduradudavuv-dev duradud python3-duradud duradud-tango; do
    deb=$(compgen -G "build/ci/${p}_*.deb") || { echo "package $p was not built" >&2; exit 1; }
    debs+=("$deb")
    dpkg-deb -f "$deb" Package Version Architecture Depends
    dpkg-deb -x "$deb" "$root"
  done
  triggers=$(dpkg-deb --ctrl-tarfile build/ci/libduradudavuv1_*.deb | tar -xO ./triggers)
  [ "$triggers" = 'activate-noawait ldconfig' ] || { echo "libduradudavuv1 lacks the ldconfig trigger" >&2; exit 1; }

  # An unprivileged account (nobody) with a fresh home folder, the unpacked
  # root's programs, library and modules first.
  uid=65534
  chmod 755 "$root"
  home="$root/home/user"
  mkdir -p "$home" "$root/run"
  chown "$uid:$uid" "$home" "$root/run"
  chmod 700 "$root/run"
  libs="$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  as_user() {
    cd "$home" && exec setpriv --reuid="$uid" --regid="$uid" --clear-groups \
      env -i HOME="$home" XDG_RUNTIME_DIR="$root/run" PATH="$root/usr/bin:/usr/bin:/bin" LANG=C.UTF-8 LD_LIBRARY_PATH="$libs" \
      PYTHONPATH="$root/usr/lib/python3/dist-packages" QT_QPA_PLATFORM=offscreen "$@"
  }

  # The account may not reach into the checkout (its folder may be private):
  # what it runs from there is copied next to the unpacked root.
  shared="$root/checkout"
  mkdir -p "$shared"
  cp "${debs[@]}" build/ci/duradud-plugin-check "$shared/"
  chmod -R a+rX "$shared"
  (as_user lintian --fail-on error,warning "$shared"/*.deb)
  echo "package: lintian finds no error and no warning"

  # The command line: a preset list and a backup file saved in one run, found
  # in the next; the lists go to the user's data folder, not beside the
  # program. An increment list left beside the program by an earlier version
  # is read while the user has none.
  printf '1,5' >"$root/usr/bin/Relative.List"
  out=$(printf 'answer 0,500,632.8\nface click CmdAbsoluteList\nquit\n' | as_user duradud shell)
  (as_user duradud save lab.bak >/dev/null)
  [ -s "$home/.local/share/duradud/Absolute.List" ] || { echo "no preset list in the user's folder: $out" >&2; exit 1; }
  [ ! -e "$root/usr/bin/Absolute.List" ] || { echo "the preset list went beside the program" >&2; exit 1; }
  out=$(printf 'face get CboAbsoluteWaveL items\nface get CboRelativeWaveL items\nquit\n' | as_user duradud shell)
  [ "$out" = $'= 0,500,632.8\n= 1,5\nok' ] || { echo "the second run finds no lists: $out" >&2; exit 1; }
  out=$(as_user duradud load lab.bak 2>&1) || { echo "the second run cannot load the backup file: $out" >&2; exit 1; }
  grep -q 'Parameters recovered successfully' <<<"$out"
  echo "package: duradud keeps the preset list and the backup file in the user's folders"

  # The Python module moves the built-in instrument; the Tango server answers --help.
  (as_user /usr/bin/python3 -c '
import duradud
with duradud.Monochromator() as m:
    start = m.wavelength
    m.move_to(start + 1)
    assert abs(m.wavelength - (start + 1)) < 0.01, (start, m.wavelength)
')
  out=$(as_user duradud-tango --help)
  grep -q '^usage: duradud-tango INSTANCE' <<<"$out"
  echo "package: import duradud moves the built-in instrument; duradud-tango --help"

  # The demo shows its window: Qt logs painting the top-level window, which
  # happens only once it is shown.
  log="$home/demo.log"
  (as_user env QT_LOGGING_RULES='qt.widgets.painting=true' duradud-demo --fast >"$log" 2>&1) &
  demo=$!
  for _ in $(seq 1 300); do
    grep -q 'Syncing QRegion.* of dd::DemoWindow' "$log" && break
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'Syncing QRegion.* of dd::DemoWindow' "$log" ||
    { echo "duradud-demo showed no window:" >&2; grep -v 'qt.widgets.painting' "$log" >&2; exit 1; }
  kill "$demo"; wait "$demo" 2>/dev/null || true; demo=""
  echo "package: duradud-demo shows its window"

  # The Designer plugin loads as Designer loads it, and makes the widget.
  plugin=$(compgen -G "$libs/qt6/plugins/designer/*duradud*.so")
  out=$(as_user "$shared/duradud-plugin-check" "$plugin")
  grep -q 'DuraDudAvuvWidget' <<<"$out"
  echo "package: the Designer plugin loads and makes the widget"
)
