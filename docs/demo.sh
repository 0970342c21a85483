#!/usr/bin/env bash
# The main job against the embedded reference server: start tevrad in a
# temporary directory, set up a user environment with vinit, run the report
# programs, move a file up and down, and stop the server.
# Usage: demo.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
bin="$build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/tevra-demo.XXXXXX")"
server_pid=""

cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)"
# tevrad makes its root itself, private to this user; it refuses one that
# group or others may enter.
mkdir -p "$work/home"

step "starting tevrad in $work/root"
TEVRAD_ADMIN_PASSWORD="$password" "$bin/tevrad" --root "$work/root" --port 0 >"$work/tevrad.out" 2>"$work/tevrad.log" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^tevrad listening on ' "$work/tevrad.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/tevrad.log" >&2; exit 1; }
  sleep 0.1
done
listen="$(sed -n 's/^tevrad listening on //p' "$work/tevrad.out" | head -n1)"
[ -n "$listen" ] || { echo "tevrad did not start" >&2; cat "$work/tevrad.log" >&2; exit 1; }
host="${listen%:*}"; port="${listen##*:}"
echo "tevrad listening on $host:$port"

export HOME="$work/home"
export TEVRA_ENVIRONMENT_FILE="$HOME/.tevra/tevra_environment.json"
export TEVRA_PLUGINS_HOME="$build/usr/lib/tevra/plugins"

step "vinit (non-interactive)"
printf '%s\n' "$password" | "$bin/vinit" --host "$host" --port "$port" --user admin --zone demoZone

step "vzonereport"
"$bin/vzonereport"
step "vclienthints"
"$bin/vclienthints"
step "vapitest"
"$bin/vapitest"

step "put and get through the parallel portal, checksum registered and verified"
head -c $((96 * 1024 * 1024 + 12345)) /dev/urandom > "$work/demo.bin"
"$bin/vxfer" put -N 4 -K "$work/demo.bin" /demoZone/home/admin/demo.bin
"$bin/vxfer" get -N 4 -K /demoZone/home/admin/demo.bin "$work/demo.back"
cmp "$work/demo.bin" "$work/demo.back"
echo "the downloaded copy is byte-identical to the source"

step "stopping tevrad"
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
echo "demo finished"
