#!/usr/bin/env bash
# Runs the benchmarks. Usage: run.sh BUILD_DIR [all|NAME]
set -euo pipefail
build="$1"; which="${2:-all}"

# checksum: the five schemes of a 1 GiB random file against md5sum, sha1sum,
# sha256sum and sha512sum of the same file. The file is made once and kept
# under the build directory.
bench_checksum() {
  local data="$build/bench-data/checksum-1GiB.bin"
  if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" -ne 1073741824 ]; then
    mkdir -p "$(dirname "$data")"
    echo "checksum: making $data"
    head -c 1073741824 /dev/urandom > "$data.tmp" && mv "$data.tmp" "$data"
  fi
  cat "$data" > /dev/null   # page cache warm for every contender alike
  "$build/bin/bench_checksum" "$data" "${TEVRA_BENCH_REPEATS:-3}"
}

# crypt: 1 GiB in 4 MiB chunks with a fresh vector each, against OpenSSL's
# own AES-256-CBC figure for 16384-byte blocks.
bench_crypt() {
  local enc dec
  # -mr prints "+F:n:aes-256-cbc:<16>:<64>:<256>:<1024>:<8192>:<16384>" in bytes/s.
  enc=$(openssl speed -mr -seconds 2 -evp aes-256-cbc 2>/dev/null | awk -F: '/^\+F:/ {printf "%.1f", $9 / 1e6}')
  dec=$(openssl speed -mr -seconds 2 -decrypt -evp aes-256-cbc 2>/dev/null | awk -F: '/^\+F:/ {printf "%.1f", $9 / 1e6}')
  "$build/bin/bench_crypt" 1024 "${enc:-0}" "${dec:-0}" "${TEVRA_BENCH_REPEATS:-3}"
}

# pack: DataObjInp with 10 keywords, pack + unpack in both protocols, with a
# copy of the same packed bytes as the floor; ratios against the floor. The
# message header through the framing's codec, against the engine.
bench_pack() {
  "$build/bin/bench_pack" --benchmark_repetitions="${TEVRA_BENCH_REPEATS:-3}" \
    --benchmark_report_aggregates_only=true --benchmark_format=json > "$build/bench-pack.json"
  python3 - "$build/bench-pack.json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for proto in ("Native", "Xml"):
    rt, floor = runs["BM_PackRoundTrip" + proto], runs["BM_MemcpyFloor" + proto]
    print(f"pack {proto.lower():6s} round trip {rt / 1000:.3f} us, copy floor {floor / 1000:.3f} us, ratio {rt / floor:.1f}")
engine, framing = runs["BM_HeaderRoundTripEngine"], runs["BM_HeaderRoundTripFraming"]
print(f"pack header  round trip {framing / 1000:.3f} us (framing codec), engine {engine / 1000:.3f} us, ratio {framing / engine:.2f}")
PY
}

# request: API 700 round trips to tevrad over one loopback connection, with a
# plain TCP ping-pong of the same message sizes as the baseline.
bench_request() {
  "$build/bin/bench_request" "$build" "${TEVRA_BENCH_REQUEST_TRIPS:-20000}" "${TEVRA_BENCH_REPEATS:-3}"
}

# transfer: put and get of a 1 GiB random file through tevrad with 1, 4 and
# 16 streams, against a loopback TCP copy of the same file (4 MiB chunks
# read and sent, received and written): the durable copy (fsync at the end,
# as tevrad does before it answers a put) is the baseline of a put, with the
# plain copy beside it, and the plain copy that of a get; also the client's
# peak resident memory during the 16-stream put. The file is made once and
# kept under the build directory.
# Then the encrypted cases: put and get over SSL with 1 and 4 streams beside
# OpenSSL's own single-core AES-256-CBC speed (16384-byte blocks) measured
# in the same run.
bench_transfer() {
  "$build/bin/bench_transfer" "$build" "${TEVRA_BENCH_REPEATS:-3}"
  local cipher
  cipher=$(openssl speed -mr -seconds 2 -evp aes-256-cbc 2>/dev/null | awk -F: '/^\+F:/ {printf "%.1f", $9 / 1e6}')
  echo "openssl speed -evp aes-256-cbc: ${cipher:-0} MB/s"
  "$build/bin/bench_ssl_transfer" "$build" "${cipher:-0}" "${TEVRA_BENCH_REPEATS:-3}"
}

# udp: put and get of a 1 GiB random file by UDP blast through tevrad, beside
# the single-stream TCP portal put and get of the same file in the same run,
# with no loss and with 5 % of the datagrams dropped by tevrad's fault
# switch. TEVRA_BENCH_UDP_RATE and TEVRA_BENCH_UDP_PACKET set the blast.
bench_udp() {
  "$build/bin/bench_udp" "$build" "${TEVRA_BENCH_REPEATS:-3}"
}

# namespace: tevrad's bulk upload of 10,000 files of 1 KiB against writing
# them locally with the same flushes, and listing a collection of 10,000
# objects page by page against ls -l of a local directory of the same files
# (and against a collection of 1,000: the per-object cost ratio shows that
# listing is linear).
bench_namespace() {
  "$build/bin/bench_namespace" "$build" "${TEVRA_BENCH_NAMESPACE_FILES:-10000}" "${TEVRA_BENCH_REPEATS:-3}"
}

# bulk: vput -r -b and vput -r of 10,000 files of 1 KiB against a tar pipe
# copying the same tree locally; list: vls -l of a collection of 10,000
# objects against ls -l of a local directory of as many files.
bench_commands() {
  "$(dirname "$0")/commands_bench.sh" "$build" "$1" "${TEVRA_BENCH_FILES:-10000}" "${TEVRA_BENCH_REPEATS:-3}"
}

# sync: vrsync -r of a tree of 1,000 files of 64 KiB already in the grid with
# 10 changed, against rsync -r bringing a local copy of the tree up to date.
bench_sync() {
  "$(dirname "$0")/commands_bench.sh" "$build" sync "${TEVRA_BENCH_SYNC_FILES:-1000}" "${TEVRA_BENCH_REPEATS:-3}"
}

case "$which" in
  checksum) bench_checksum ;;
  crypt) bench_crypt ;;
  pack) bench_pack ;;
  request) bench_request ;;
  transfer) bench_transfer ;;
  udp) bench_udp ;;
  namespace) bench_namespace ;;
  bulk) bench_commands bulk ;;
  list) bench_commands list ;;
  sync) bench_sync ;;
  ops) bench_commands ops ;;
  all) bench_checksum; bench_crypt; bench_pack; bench_request; bench_transfer; bench_udp; bench_namespace; bench_commands bulk; bench_commands list; bench_sync; bench_commands ops ;;
  *) echo "unknown benchmark: $which" >&2; exit 2 ;;
esac
