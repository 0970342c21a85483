#!/usr/bin/env bash
# The main job against the embedded reference server: start tevrad in a
# temporary directory, set up a user environment with vinit, run the report
# programs, move a large file up and down (over TCP, then over SSL with the
# server's name checked against a throw-away CA), upload a directory tree,
# list it, download it again and compare it, and stop the server.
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

step "a throw-away CA and a certificate for localhost"
certs="$work/certs"
mkdir -p "$certs"
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${newkey[@]}" -keyout "$certs/ca.key" -out "$certs/ca.pem" -days 1 -subj '/CN=Tevra Demo CA' 2>/dev/null
openssl req "${newkey[@]}" -keyout "$certs/server.key" -out "$certs/server.csr" -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' > "$certs/san.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial -days 1 \
  -extfile "$certs/san.ext" -out "$certs/server.pem" 2>/dev/null
echo "certificate for localhost signed by $certs/ca.pem"

step "starting tevrad in $work/root (SSL offered, not required)"
TEVRAD_ADMIN_PASSWORD="$password" "$bin/tevrad" --root "$work/root" --port 0 \
  --ssl-chain "$certs/server.pem" --ssl-key "$certs/server.key" >"$work/tevrad.out" 2>"$work/tevrad.log" &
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

step "put and get over TCP through the parallel portal, checksum registered and verified"
head -c $((96 * 1024 * 1024 + 12345)) /dev/urandom > "$work/demo.bin"
"$bin/vput" -N 4 -k "$work/demo.bin" /demoZone/home/admin/demo.bin
"$bin/vget" -N 4 -K /demoZone/home/admin/demo.bin "$work/demo.back"
cmp "$work/demo.bin" "$work/demo.back"
echo "the downloaded copy is byte-identical to the source"

step "put and get over SSL, the server's name checked, portal streams encrypted"
(
  export TEVRA_HOST=localhost TEVRA_CLIENT_SERVER_POLICY=CS_NEG_REQUIRE
  export TEVRA_SSL_VERIFY_SERVER=hostname TEVRA_SSL_CA_CERTIFICATE_FILE="$certs/ca.pem"
  "$bin/vput" -N 4 -f -k "$work/demo.bin" /demoZone/home/admin/demo-ssl.bin
  rm -f "$work/demo.back"
  "$bin/vget" -N 4 -K /demoZone/home/admin/demo-ssl.bin "$work/demo.back"
)
cmp "$work/demo.bin" "$work/demo.back"
echo "the copy that travelled over SSL is byte-identical to the source"

step "a directory tree: vput -r, vls -r, vget -r"
tree="$work/tree"
mkdir -p "$tree/docs/drafts" "$tree/data/raw" "$tree/empty dir" "$tree/café"
printf 'hello\n' > "$tree/readme.txt"
: > "$tree/docs/empty file"
printf "it's 50%% done_\n" > "$tree/docs/it's 50%_done.txt"
head -c 70000 /dev/urandom > "$tree/docs/drafts/draft one.bin"
head -c $((5 * 1024 * 1024 + 7)) /dev/urandom > "$tree/data/raw/big.bin"
for i in $(seq 1 12); do printf 'sample %d\n' "$i" > "$tree/data/raw/sample-$i.csv"; done
printf 'déjà vu\n' > "$tree/café/crème.txt"
"$bin/vmkdir" -p projects/demo
"$bin/vcd" projects/demo
echo "working collection: $("$bin/vpwd")"
"$bin/vput" -r -b -k "$tree"
"$bin/vls" -r tree
"$bin/vls" -l tree/data/raw/big.bin
"$bin/vget" -r -K tree "$work/tree.back"
diff -r "$tree" "$work/tree.back"
echo "the downloaded tree is identical to the source, names and bytes"
"$bin/vcd"

step "vrsync: bring a changed local tree up to date, moving only what changed"
"$bin/vrsync" -r "$tree" v:synced
echo "changing one file and adding another"
printf 'hello again\n' > "$tree/readme.txt"
printf 'new\n' > "$tree/docs/new.txt"
"$bin/vrsync" -r -l "$tree" v:synced
"$bin/vrsync" -r -v "$tree" v:synced | tee "$work/vrsync.out"
moved=$(grep -c 'MB |' "$work/vrsync.out" || true)
unchanged=$(grep -c 'a match no sync required' "$work/vrsync.out" || true)
echo "vrsync transferred $moved files and left $unchanged alone"
[ "$moved" -eq 2 ]
"$bin/vget" -r synced "$work/synced.back"
diff -r "$tree" "$work/synced.back"
echo "the synchronised collection equals the local tree"

step "vrule: a rule that has the client upload and then download a file"
printf 'carried by a rule\n' > "$work/demo-rule.txt"
(cd "$work" && "$bin/vrule" '*obj = "/demoZone/home/admin/by-rule.txt"
put(*obj, "demo-rule.txt")
get(*obj, "demo-rule.back")
writeLine("the rule moved *obj up and down")')
cmp "$work/demo-rule.txt" "$work/demo-rule.back"
echo "the file came back byte-identical"

step "replicate, trim and unregister: the stored file stays on disk"
"$bin/vrepl" -R secondResc /demoZone/home/admin/demo.bin
"$bin/vls" -l /demoZone/home/admin/demo.bin
"$bin/vtrim" -N 1 -S demoResc /demoZone/home/admin/demo.bin
"$bin/vls" -l /demoZone/home/admin/demo.bin
stored=$(find "$work/root/vaults/secondResc" -type f)
"$bin/vunreg" /demoZone/home/admin/demo.bin
if "$bin/vls" /demoZone/home/admin/demo.bin >/dev/null 2>&1; then
  echo "demo.bin is still in the catalog" >&2
  exit 1
fi
cmp "$work/demo.bin" "$stored"
echo "demo.bin is out of the catalog; its stored file $stored is still on disk, byte-identical"

step "stopping tevrad"
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
echo "demo finished"
