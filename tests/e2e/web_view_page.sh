#!/usr/bin/env bash
# The real executable with a fixture web root (KTR_WEB_ROOT) on a virtual display:
#   1. the page, through the web view's injected runtime, calls "ktr_ping", "ktr_call" with an
#      unknown name and without arguments, reads the bootstrap globals, times the native round
#      trip, calls a few commands through the bridge script's module object, and reports each
#      result through "ktr_log"; this test reads the log;
#   2. a screenshot must show the page (its verdict panel in the colour of success);
#   3. the web root is removed while the program runs: the page reloads and the screenshot must
#      show the missing-interface page;
#   4. the program quits cleanly.
# The executable runs from a folder, and with a home folder, whose names hold an apostrophe, so
# the bootstrap's escaping is exercised end to end. With KTR_E2E_KEEP naming a folder, the
# screenshots are kept there.
set -euo pipefail
exe="$1"
src="$2"

work=$(mktemp -d)
keep_and_clean() {
  if [ -n "${KTR_E2E_KEEP:-}" ]; then cp "$work"/*.png "$KTR_E2E_KEEP"/ 2>/dev/null || true; fi
  rm -rf "$work"
}
trap keep_and_clean EXIT

install="$work/it's bin"
mkdir -p "$install/assets"
ln "$exe" "$install/kestrune" 2>/dev/null || cp "$exe" "$install/kestrune"

export HOME="$work/home o'neil"
mkdir -p "$HOME"
unset XDG_CACHE_HOME XDG_CONFIG_HOME

web="$work/web"
cp -r "$src/web/e2e" "$web"

json_string() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"; }
cat > "$web/e2e-fixture.json" <<JSON
{
  "watchRemoval": true,
  "expect": {
    "bootstrap": {
      "__ktrInstrumentsRoot": $(json_string "$install/assets/KTR_Instruments_OGG"),
      "__ktrMidiLoopsRoot": $(json_string "$install/assets/Samples-MIDI"),
      "__ktrPaths": {
        "documentDirectory": $(json_string "file://$HOME/.config/Kestrune/"),
        "cacheDirectory": $(json_string "file://$HOME/.config/Kestrune/cache/"),
        "bundleDirectory": $(json_string "file://$install/assets/")
      }
    }
  }
}
JSON

export KTR_WEB_ROOT="$web"
export KTR_E2E_WORK="$work" KTR_E2E_EXE="$install/kestrune" KTR_E2E_WEB="$web"

bash "$src/tests/platform/with_display.sh" bash -c '
  set -u
  log="$KTR_E2E_WORK/app.log"
  fail() { echo "FAIL: $*"; echo "--- program log"; cat "$log"; kill -9 $pid 2>/dev/null; exit 1; }

  # Pixels of one exact colour in a screenshot of the whole display.
  count_colour() {
    xwd -root -silent > "$KTR_E2E_WORK/shot.xwd" || return 1
    convert "$KTR_E2E_WORK/shot.xwd" "$KTR_E2E_WORK/$2.png"
    convert "$KTR_E2E_WORK/$2.png" -format %c histogram:info:- \
      | grep -i " $1 " | awk "{ sub(\":\", \"\", \$1); n += \$1 } END { print n + 0 }"
  }

  "$KTR_E2E_EXE" > "$log" 2>&1 &
  pid=$!

  for _ in $(seq 1 600); do
    grep -q "^E2E DONE" "$log" && break
    kill -0 $pid 2>/dev/null || fail "the program exited early"
    sleep 0.1
  done
  grep -q "^E2E DONE" "$log" || fail "the page reported nothing"
  grep "^E2E " "$log"

  for check in runtime bootstrap ping unknown-command call-without-arguments text-round-trip module; do
    grep -q "^E2E $check PASS" "$log" || fail "page check \"$check\" did not pass"
  done
  grep -q "^E2E DONE PASS" "$log" || fail "the page reported failures"

  [ -d "$HOME/.config/Kestrune/cache" ] || fail "the bootstrap did not create the per-user folders"
  [ -d "$HOME/.cache/Kestrune/WebView" ] || fail "the web view data folder is not under the user cache folder"

  # The verdict panel (480 x 120 in the success colour) must be on screen.
  green=0
  for _ in $(seq 1 50); do
    green=$(count_colour "#2ECC71" page)
    [ "$green" -ge 40000 ] && break
    sleep 0.2
  done
  [ "$green" -ge 40000 ] || fail "the screenshot does not show the page (success pixels: $green)"
  echo "page on screen: $green success pixels"

  # Without its folder the page reloads into the missing-interface page: its card and heading.
  rm -rf "$KTR_E2E_WEB"
  card=0
  heading=0
  for _ in $(seq 1 100); do
    card=$(count_colour "#16161F" missing)
    heading=$(count_colour "#FF7D7D" missing)
    [ "$card" -ge 20000 ] && [ "$heading" -ge 10 ] && break
    sleep 0.2
  done
  [ "$card" -ge 20000 ] && [ "$heading" -ge 10 ] \
    || fail "the screenshot does not show the missing-interface page (card $card, heading $heading)"
  echo "missing-interface page on screen: $card card pixels, $heading heading pixels"

  kill -INT $pid
  for _ in $(seq 1 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null && fail "did not quit"
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc"
  grep "^E2E roundtrip" "$log" | sed "s/^E2E roundtrip INFO /native round trip (page call to completion): /"
'
echo "page served, native calls answered, missing-interface page shown, clean exit"
