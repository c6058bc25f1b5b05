#!/usr/bin/env bash
# Every include of the component points to its own layer or one below it.
# Ranks (low to high); folders of one rank may include each other.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=(
  [platform]=0 [state]=1 [face]=2 [core]=3 [link]=3 [texts]=3
  [drive]=4 [config]=4 [accessories]=4 [connection]=5 [persist]=6 [component]=7
)
bad=0
for dir in "${!rank[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$hit")
    [[ -n ${rank[$target]+x} ]] || continue  # sim/, the standard library, ...
    if (( rank[$target] > rank[$dir] )); then
      echo "upward include: $file -> $target/ (${dir} is below ${target})"
      bad=1
    fi
  done < <(grep -rHn '#include "[a-z]*/' "$dir" --include='*.h' --include='*.cpp' || true)
done
if (( bad )); then exit 1; fi
echo "layers: every include points down or sideways within its rank"
