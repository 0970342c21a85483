#!/usr/bin/env bash
# Runs the benchmarks. Usage: run.sh BUILD_DIR [all|NAME]
set -euo pipefail
build="$1"; which="${2:-all}"
echo "no benchmarks yet ($which)"
