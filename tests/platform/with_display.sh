#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and stops the display afterwards.
#   with_display.sh command [args...]
# Xvfb chooses a free display number itself (-displayfd), so runs in parallel never collide.
# Listing the tests of a GoogleTest binary needs no display and gets none.
set -uo pipefail

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!

for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_display.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.05
done

if [ ! -s "$dir/display" ]; then
  echo "with_display.sh: Xvfb gave no display number" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi

export DISPLAY=":$(head -n 1 "$dir/display")"
unset WAYLAND_DISPLAY
# No accessibility bus runs on a virtual display; GTK need not look for one.
export NO_AT_BRIDGE=1
"$@"
rc=$?

kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $rc
