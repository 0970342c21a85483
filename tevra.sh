#!/usr/bin/env bash
# Sets up a Debian 12 machine for the Tevra client and runs its jobs.
#
#   ./tevra.sh build         install what is missing, build into build/
#   ./tevra.sh test          build, then run every test (exit non-zero on failure)
#   ./tevra.sh demo          build, start tevrad in a temporary directory and run the main job
#   ./tevra.sh bench [NAME]  build, then run the benchmarks (all, or one: pack, request, transfer, udp, checksum, crypt, namespace, bulk, list, sync, ops)
#   ./tevra.sh tsan          build with ThreadSanitizer into build-tsan/ and run the transfer tests
#   ./tevra.sh asan          build with Address/UndefinedBehaviorSanitizer into build-asan/ and run the tests
#   ./tevra.sh fuzz [SECS]   build the fuzz targets with clang and run each for a bounded time
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${TEVRA_BUILD_DIR:-$ROOT/build}"
JOBS="${TEVRA_JOBS:-$(nproc)}"

PACKAGES=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev libboost-regex-dev
  libssl-dev openssl nlohmann-json3-dev libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev
  coreutils procps rsync)

log() { printf '[tevra.sh] %s\n' "$*" >&2; }

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  log "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure_and_build() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}

build() {
  install_deps
  configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

run_fuzz() {
  local secs="${1:-60}"
  local dir="$ROOT/build-fuzz"
  install_deps
  configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTEVRA_FUZZ=ON -DTEVRA_TESTS=OFF -DTEVRA_BENCH=OFF -DTEVRA_FUZZ_ONLY=ON
  "$ROOT/tests/fuzz/run_fuzzers.sh" "$dir" "$secs"
}

cmd="${1:-}"
case "$cmd" in
  build)
    build
    ;;
  test)
    build
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS")
    run_fuzz "${TEVRA_FUZZ_SECONDS:-60}"
    ;;
  demo)
    build
    "$ROOT/docs/demo.sh" "$BUILD"
    ;;
  bench)
    build
    "$ROOT/bench/run.sh" "$BUILD" "${2:-all}"
    ;;
  tsan)
    install_deps
    configure_and_build "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVRA_TSAN=ON -DTEVRA_BENCH=OFF
    (cd "$ROOT/build-tsan" && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L transfer)
    ;;
  asan)
    install_deps
    configure_and_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTEVRA_SANITIZE=ON -DTEVRA_BENCH=OFF
    (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$JOBS")
    ;;
  fuzz)
    run_fuzz "${2:-60}"
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
