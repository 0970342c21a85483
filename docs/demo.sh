#!/usr/bin/env bash
# The main job against the embedded reference server. Usage: demo.sh BUILD_DIR
set -euo pipefail
build="$1"
for p in "$build"/bin/*; do
  [ -x "$p" ] || continue
  echo "== $(basename "$p") -h"
  "$p" -h || true
done
