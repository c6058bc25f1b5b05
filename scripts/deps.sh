#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
set -euo pipefail
want=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
case "${1:-}" in
  --with-qt) want+=(qt6-base-dev qt6-tools-dev libgl-dev fonts-noto-cjk) ;;
esac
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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
