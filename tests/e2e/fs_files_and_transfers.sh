#!/usr/bin/env bash
# The real executable with a fixture web root (tests/e2e/fs_page, via KTR_WEB_ROOT) on a virtual
# display, tried as a new user would: a fresh home folder, the page reads "ktr_fs_dirs", writes a
# text and a Base64 file into its documents folder, lists, reads back, copies, moves and deletes
# them, is refused the home folder, downloads a file from this test's local HTTP server
# (127.0.0.1, a free port) into its cache folder and uploads it back. The test then checks the
# page's log, the server's record of the requests and the files on disk.
set -euo pipefail
exe="$1"
src="$2"

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

install="$work/bin"
mkdir -p "$install/assets"
ln "$exe" "$install/kestrune" 2>/dev/null || cp "$exe" "$install/kestrune"

export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CACHE_HOME XDG_CONFIG_HOME

# 3 MB of varied bytes for the server to hand out.
served="$work/served.bin"
head -c 3000000 /dev/urandom > "$served"
record="$work/requests.jsonl"
: > "$record"
node "$src/tests/app/transfer_server.js" "$record" "$served" > "$work/server.out" &
server_pid=$!
for _ in $(seq 1 100); do grep -q '^PORT ' "$work/server.out" && break; sleep 0.05; done
port=$(awk '/^PORT /{ print $2 }' "$work/server.out")
[ -n "$port" ] || { echo "FAIL: the test server did not start"; exit 1; }

token="e2e-token-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
web="$work/web"
cp -r "$src/tests/e2e/fs_page" "$web"
cat > "$web/e2e-fixture.json" <<JSON
{ "server": "http://127.0.0.1:$port", "token": "$token", "servedSize": $(stat -c %s "$served") }
JSON

export KTR_WEB_ROOT="$web"
export KTR_E2E_WORK="$work" KTR_E2E_EXE="$install/kestrune"

cd "$work"
bash "$src/tests/platform/with_display.sh" bash -c '
  set -u
  log="$KTR_E2E_WORK/app.log"
  fail() { echo "FAIL: $*"; echo "--- program log"; cat "$log"; kill -9 $pid 2>/dev/null; exit 1; }

  "$KTR_E2E_EXE" > "$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "^E2E DONE" "$log" && break
    kill -0 $pid 2>/dev/null || fail "the program exited early"
    sleep 0.1
  done
  grep -q "^E2E DONE" "$log" || fail "the page reported nothing"
  grep "^E2E " "$log"
  for step in dirs write-text write-base64 list read-text read-base64 info copy move delete home-refused \
              list-after download upload upload-401 download-401-keeps-file; do
    grep -q "^E2E $step PASS" "$log" || fail "page step \"$step\" did not pass"
  done
  grep -q "^E2E DONE PASS" "$log" || fail "the page reported failures"

  kill -INT $pid
  for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "did not quit"
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc"
  cp "$log" "$KTR_E2E_WORK/final.log"
'

fail() { echo "FAIL: $*"; exit 1; }
docs="$HOME/.config/Kestrune/notas da banda"
cache="$HOME/.config/Kestrune/cache"

# The files on disk: the text with CRLF, the 256 byte values moved, the copy deleted.
printf 'primeira linha\r\nsegunda linha: ção 🎹' | cmp -s - "$docs/letra.txt" || fail "letra.txt is not the text with CRLF"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' | cmp -s - "$docs/arquivo/todos.bin" \
  || fail "todos.bin does not hold the 256 byte values"
[ ! -e "$docs/todos.bin" ] || fail "the moved file is still at its old place"
[ ! -e "$docs/copia" ] || fail "the deleted copy is still there"
[ -d "$HOME" ] || fail "the home folder is gone"
cmp -s "$served" "$cache/downloads/som baixado.bin" || fail "the download differs from what the server sent"
[ -z "$(find "$HOME" -name '*.ktr-part' -o -name '*.ktr-old')" ] || fail "temporary files were left behind"

# The server's record: the download with the bearer token, the upload with both headers in order,
# the method and the body byte for byte.
python3 - "$record" "$token" "$(sha256sum "$served" | cut -d' ' -f1)" <<'PY' || fail "the server record is not as expected"
import json, sys
record, token, digest = sys.argv[1:4]
requests = [json.loads(line) for line in open(record) if line.strip()]
def headers(r):
    raw = r["rawHeaders"]
    return [(raw[i].lower(), raw[i + 1]) for i in range(0, len(raw), 2)]
download = next(r for r in requests if r["url"] == "/body")
assert download["method"] == "GET", download
assert ("authorization", "Bearer " + token) in headers(download), download
upload = next(r for r in requests if r["url"] == "/upload?uploadType=media")
names = [h[0] for h in headers(upload)]
assert upload["method"] == "PATCH", upload["method"]
assert headers(upload)[names.index("authorization")] == ("authorization", "Bearer " + token)
assert headers(upload)[names.index("content-type")] == ("content-type", "application/octet-stream")
assert names.index("content-type") == names.index("authorization") + 1, names
assert upload["bodySha256"] == digest and upload["bodyLength"] == 3000000, upload["bodyLength"]
print("server record: %d requests, upload %d bytes as sent" % (len(requests), upload["bodyLength"]))
PY

! grep -q "$token" "$work/final.log" || fail "the token reached the program log"
echo "files written, read, copied, moved and deleted on disk; download and upload through the local server; clean exit"
