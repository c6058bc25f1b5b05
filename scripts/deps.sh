#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
#   --with-qt      the widget, demo and Designer plugin, and the faces' fonts
#   --with-python  the Python module and the Tango device server (implies --with-qt)
#   --with-package dpkg-dev (dpkg-shlibdeps, for the Debian packages' dependencies) and
#                  lintian (their check)
set -euo pipefail
want=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
qt=(qt6-base-dev qt6-tools-dev libgl-dev fonts-noto-cjk fonts-liberation2)
py=(python3 python3-dev pybind11-dev python3-pytest python3-tango mariadb-server tango-db)
for a in "$@"; do
  case "$a" in
    --with-qt) want+=("${qt[@]}") ;;
    --with-python) want+=("${qt[@]}" "${py[@]}") ;;
    --with-package) want+=(dpkg-dev lintian) ;;
  esac
done
if [ "${DD_WITH_FUZZ:-0}" = 1 ]; then want+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# tango-db would configure a system database; the tests and labs run a private one (scripts/tango-db.sh).
echo "tango-db tango-db/dbconfig-install boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
