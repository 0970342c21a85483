#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, starting from
# the corpus kept in the repository. Usage: run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build="$1"; total="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
shopt -s nullglob
targets=("$build"/fuzz/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
per=$(( (total + ${#targets[@]} - 1) / ${#targets[@]} ))
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  corpus="$here/corpora/${name%_fuzzer}"
  work="$build/fuzz/work-${name%_fuzzer}"
  mkdir -p "$work"
  echo "fuzzing $name for ${per}s"
  "$t" -artifact_prefix="$work/" -max_total_time="$per" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$corpus"
done
