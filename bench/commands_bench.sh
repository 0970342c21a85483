#!/usr/bin/env bash
# The user commands on many small files against tevrad, each beside a local
# baseline measured in the same run (medians of REPEATS runs):
#
#   bulk: vput -r -b and vput -r of a tree of FILES files of 1 KiB (100 files
#         a directory) against copying the tree with tar -cf - | tar -xf -
#         into a local directory; files per second and the ratio to tar.
#   list: vls -l of a collection of FILES objects against ls -l of a local
#         directory of FILES files; seconds of each.
#   sync: a tree of FILES files of 64 KiB already in the grid, 10 of them
#         changed: vrsync -r brings the grid up to date, against rsync -r
#         bringing a local copy up to date; seconds of each and the ratio.
#
#   ops:  vrepl and vcp of one object of TEVRA_BENCH_OPS_MIB MiB (default
#         1024) between tevrad's two resources against cp of the same file
#         on the same disk; and vrm -rf of a collection of FILES objects
#         (objects per second) against rm -rf of the local tree.
#
# Usage: commands_bench.sh BUILD_DIR bulk|list|sync|ops [FILES] [REPEATS]
set -euo pipefail
build="$(cd "$1" && pwd)"
what="$2"
files="${3:-10000}"
repeats="${4:-3}"
bin="$build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/tevra-bench-commands.XXXXXX")"
server_pid=""

cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)"
# tevrad makes its root itself, private to this user; it refuses one that
# group or others may enter.
mkdir -p "$work/home"
TEVRAD_ADMIN_PASSWORD="$password" "$bin/tevrad" --root "$work/root" --port 0 >"$work/tevrad.out" 2>"$work/tevrad.log" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q '^tevrad listening on ' "$work/tevrad.out" 2>/dev/null && break
  sleep 0.1
done
listen="$(sed -n 's/^tevrad listening on //p' "$work/tevrad.out" | head -n1)"
[ -n "$listen" ] || { echo "tevrad did not start" >&2; cat "$work/tevrad.log" >&2; exit 1; }
export HOME="$work/home"
export TEVRA_ENVIRONMENT_FILE="$HOME/.tevra/tevra_environment.json"
export TEVRA_PLUGINS_HOME="$build/usr/lib/tevra/plugins"
printf '%s\n' "$password" | "$bin/vinit" --host "${listen%:*}" --port "${listen##*:}" --user admin \
  --zone demoZone >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rate() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", (b > 0 ? a / b : 0) }'; }

# FILES files of 1 KiB, 100 to a directory (or all in one with "flat").
make_tree() {
  local top="$1" layout="$2" i dir
  mkdir -p "$top"
  head -c 1024 /dev/urandom > "$work/one-kib"
  for ((i = 0; i < files; i++)); do
    dir="$top"
    if [ "$layout" != flat ]; then
      dir="$top/d$((i / 100))"
      [ -d "$dir" ] || mkdir "$dir"
    fi
    cp "$work/one-kib" "$dir/f$i"
  done
}

bench_bulk() {
  local tree="$work/tree" r t0 t1 tar_s=() bulk_s=() plain_s=()
  make_tree "$tree" nested
  for ((r = 1; r <= repeats; r++)); do
    rm -rf "$work/tar-copy"; mkdir "$work/tar-copy"
    t0=$(now); (cd "$work" && tar -cf - tree) | (cd "$work/tar-copy" && tar -xf -); t1=$(now)
    tar_s+=("$(elapsed "$t0" "$t1")")
    "$bin/vmkdir" "bulk$r" "plain$r"
    t0=$(now); "$bin/vput" -r -b "$tree" "bulk$r"; t1=$(now)
    bulk_s+=("$(elapsed "$t0" "$t1")")
    t0=$(now); "$bin/vput" -r "$tree" "plain$r"; t1=$(now)
    plain_s+=("$(elapsed "$t0" "$t1")")
  done
  local tar_rate bulk_rate plain_rate
  tar_rate=$(rate "$files" "$(median "${tar_s[@]}")")
  bulk_rate=$(rate "$files" "$(median "${bulk_s[@]}")")
  plain_rate=$(rate "$files" "$(median "${plain_s[@]}")")
  printf 'bulk: %d files of 1 KiB, median of %d\n' "$files" "$repeats"
  printf 'bulk tar pipe           %9.1f files/s\n' "$tar_rate"
  printf 'bulk vput -r -b         %9.1f files/s, ratio %.2f\n' "$bulk_rate" "$(rate "$bulk_rate" "$tar_rate")"
  printf 'bulk vput -r            %9.1f files/s, ratio %.2f\n' "$plain_rate" "$(rate "$plain_rate" "$tar_rate")"
}

bench_list() {
  local flat="$work/flat" r t0 t1 vls_s=() ls_s=()
  make_tree "$flat" flat
  "$bin/vput" -r -b "$flat"
  for ((r = 1; r <= repeats; r++)); do
    t0=$(now); "$bin/vls" -l flat > "$work/vls.out"; t1=$(now)
    vls_s+=("$(elapsed "$t0" "$t1")")
    t0=$(now); ls -l "$flat" > "$work/ls.out"; t1=$(now)
    ls_s+=("$(elapsed "$t0" "$t1")")
  done
  local listed vls_m ls_m
  listed=$(grep -c ' & f' "$work/vls.out" || true)
  vls_m=$(median "${vls_s[@]}")
  ls_m=$(median "${ls_s[@]}")
  printf 'list: %d objects (%d listed), median of %d\n' "$files" "$listed" "$repeats"
  printf 'list vls -l %10.3f s  (%9.1f objects/s)\n' "$vls_m" "$(rate "$files" "$vls_m")"
  printf 'list ls -l  %10.3f s  (%9.1f files/s), vls/ls %.1f\n' "$ls_m" "$(rate "$files" "$ls_m")" \
    "$(rate "$vls_m" "$ls_m")"
}

bench_sync() {
  local tree="$work/sync-tree" copy="$work/sync-copy" r i t0 t1 vrsync_s=() rsync_s=() moved
  mkdir -p "$tree"
  for ((i = 0; i < files; i++)); do
    [ -d "$tree/d$((i / 100))" ] || mkdir "$tree/d$((i / 100))"
    head -c 65536 /dev/urandom > "$tree/d$((i / 100))/f$i"
  done
  "$bin/vrsync" -r "$tree" v:sync-tree
  rsync -r "$tree/" "$copy/"
  for ((r = 1; r <= repeats; r++)); do
    for ((i = 0; i < 10; i++)); do
      local n=$(( (i * files / 10 + r) % files ))
      head -c 65536 /dev/urandom > "$tree/d$((n / 100))/f$n"
    done
    t0=$(now); "$bin/vrsync" -r -v "$tree" v:sync-tree > "$work/vrsync.out"; t1=$(now)
    vrsync_s+=("$(elapsed "$t0" "$t1")")
    t0=$(now); rsync -r "$tree/" "$copy/"; t1=$(now)
    rsync_s+=("$(elapsed "$t0" "$t1")")
  done
  moved=$(grep -c 'MB |' "$work/vrsync.out" || true)
  local vrsync_m rsync_m
  vrsync_m=$(median "${vrsync_s[@]}")
  rsync_m=$(median "${rsync_s[@]}")
  printf 'sync: %d files of 64 KiB, 10 changed, median of %d (vrsync moved %d)\n' "$files" "$repeats" "$moved"
  printf 'sync rsync -r  %10.3f s\n' "$rsync_m"
  printf 'sync vrsync -r %10.3f s, vrsync/rsync %.2f\n' "$vrsync_m" "$(rate "$vrsync_m" "$rsync_m")"
}

bench_ops() {
  local mib="${TEVRA_BENCH_OPS_MIB:-1024}" big="$work/big.bin" r t0 t1 cp_s=() repl_s=() copy_s=() rm_s=() lrm_s=()
  head -c $((mib * 1024 * 1024)) /dev/urandom > "$big"
  "$bin/vput" "$big" big.bin
  for ((r = 1; r <= repeats; r++)); do
    sync
    t0=$(now); cp "$big" "$work/cp-copy"; sync "$work/cp-copy"; t1=$(now)
    cp_s+=("$(elapsed "$t0" "$t1")")
    rm -f "$work/cp-copy"
    t0=$(now); "$bin/vrepl" -R secondResc big.bin; t1=$(now)
    repl_s+=("$(elapsed "$t0" "$t1")")
    "$bin/vtrim" -N 1 -S secondResc big.bin > /dev/null
    t0=$(now); "$bin/vcp" -R secondResc big.bin "copy$r.bin"; t1=$(now)
    copy_s+=("$(elapsed "$t0" "$t1")")
    "$bin/vrm" -f "copy$r.bin"
  done
  local tree="$work/tree"
  make_tree "$tree" nested
  for ((r = 1; r <= repeats; r++)); do
    "$bin/vmkdir" "rm$r"
    "$bin/vput" -r -b "$tree" "rm$r"
    t0=$(now); "$bin/vrm" -rf "rm$r"; t1=$(now)
    rm_s+=("$(elapsed "$t0" "$t1")")
    cp -r "$tree" "$work/local-rm"
    sync
    t0=$(now); rm -rf "$work/local-rm"; sync; t1=$(now)
    lrm_s+=("$(elapsed "$t0" "$t1")")
  done
  local cp_m repl_m copy_m rm_m lrm_m
  cp_m=$(median "${cp_s[@]}"); repl_m=$(median "${repl_s[@]}"); copy_m=$(median "${copy_s[@]}")
  rm_m=$(median "${rm_s[@]}"); lrm_m=$(median "${lrm_s[@]}")
  printf 'ops: one object of %d MiB, %d objects removed, median of %d\n' "$mib" "$files" "$repeats"
  printf 'ops cp (same disk)      %9.1f MiB/s\n' "$(rate "$mib" "$cp_m")"
  printf 'ops vrepl               %9.1f MiB/s, ratio to cp %.2f\n' "$(rate "$mib" "$repl_m")" "$(rate "$cp_m" "$repl_m")"
  printf 'ops vcp                 %9.1f MiB/s, ratio to cp %.2f\n' "$(rate "$mib" "$copy_m")" "$(rate "$cp_m" "$copy_m")"
  printf 'ops rm -rf (local tree) %9.1f files/s\n' "$(rate "$files" "$lrm_m")"
  printf 'ops vrm -rf             %9.1f objects/s, ratio to rm %.2f\n' "$(rate "$files" "$rm_m")" "$(rate "$lrm_m" "$rm_m")"
}

case "$what" in
  bulk) bench_bulk ;;
  list) bench_list ;;
  sync) bench_sync ;;
  ops) bench_ops ;;
  *) echo "unknown: $what" >&2; exit 2 ;;
esac
