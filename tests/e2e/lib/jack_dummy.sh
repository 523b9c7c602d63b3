# Sourced by the end-to-end scripts that run the program on JACK's dummy back end.
#   jack_dummy_prepare NAME [TOOL...]
#                            checks the tools (jackd, jack_wait, xvfb-run, node and the TOOLs
#                            the script names), makes $work (removed at exit), a HOME of its own
#                            and an empty ALSA configuration (which hides sound cards, so the
#                            program opens the JACK device), and names the server NAME_<pid>;
#   jack_dummy_start         starts that server (48000 Hz, 256-sample periods, real-time
#                            pacing, no real-time scheduling) and waits until it answers;
#   stop_jack                stops the JACK clients whose pids the script put in $jack_clients,
#                            then the server (also run at exit).

jack_pid=""
jack_clients=""

stop_jack() {
  for client in $jack_clients; do
    kill -TERM "$client" 2> /dev/null || true
    wait "$client" 2> /dev/null || true
  done
  jack_clients=""
  if [ -n "$jack_pid" ] && kill -0 "$jack_pid" 2> /dev/null; then
    kill -TERM "$jack_pid" 2> /dev/null || true
    for _ in $(seq 1 50); do kill -0 "$jack_pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$jack_pid" 2> /dev/null || true
    wait "$jack_pid" 2> /dev/null || true
  fi
  jack_pid=""
}

jack_dummy_prepare() {
  for tool in jackd jack_wait xvfb-run node "${@:2}"; do
    command -v "$tool" > /dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)"; exit 1; }
  done

  work=$(mktemp -d)
  server="$1_$$"
  # On a failure the server's own word on dropped cycles is shown (the ctest wrapper runs a
  # test once more when the server could not keep time).
  trap 'rc=$?; [ $rc -ne 0 ] && grep -h "XRun" "$work/jackd.log" 2> /dev/null | head -n 3; stop_jack; rm -rf "$work"; exit $rc' EXIT

  export HOME="$work/home"
  mkdir -p "$HOME"
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_DEFAULT_SERVER="$server"
  # ALSA comes first among the device types: on a machine with sound cards it would be picked.
  : > "$work/alsa.conf"
  export ALSA_CONFIG_PATH="$work/alsa.conf"
}

jack_dummy_start() {
  jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
  jack_pid=$!

  if ! jack_wait -s "$server" -w -t 20 > /dev/null 2>&1; then
    echo "the JACK server did not start"; cat "$work/jackd.log"; exit 1
  fi
}

# run_program_checking EXE TENTHS CHECK...: runs the program under a virtual display (output in
# $work/app.log) and runs CHECK every tenth of a second until it exits other than 2 ("not yet"),
# at most TENTHS times; then quits the program with SIGINT and expects it to exit cleanly.
# Returns 0 when the check passed and the program quit cleanly; prints what went wrong otherwise.
run_program_checking() {
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    exe="$0"; work="$1"; tenths="$2"; shift 2
    "$exe" > "$work/app.log" 2>&1 &
    pid=$!
    verdict=2
    for i in $(seq 1 "$tenths"); do
      if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; exit 1; fi
      verdict=0
      "$@" || verdict=$?
      [ $verdict -ne 2 ] && break
      sleep 0.1
    done
    [ $verdict -eq 2 ] && echo "the check did not come to a verdict within $tenths tenths of a second"
    kill -INT $pid
    for i in $(seq 1 300); do
      kill -0 $pid 2> /dev/null || break
      sleep 0.1
    done
    if kill -0 $pid 2> /dev/null; then echo "the program did not quit"; kill -9 $pid; cat "$work/app.log"; exit 1; fi
    rc=0
    wait $pid || rc=$?
    if [ $rc -ne 0 ]; then echo "the program exited with $rc"; cat "$work/app.log"; exit 1; fi
    [ $verdict -eq 0 ] || { cat "$work/app.log"; exit 1; }
  ' "$1" "$work" "$2" "${@:3}"
}

# run_program_recording EXE SECONDS CHECK...: runs the program under a virtual display (output in
# $work/app.log) until its page logs "E2E daw-playing" (at most 30 s; "E2E daw-failed" gives up),
# records the program's first JACK output port for SECONDS seconds into $work/daw.wav with
# jack_rec, runs CHECK, then quits the program with SIGINT and expects it to exit cleanly.
# Returns 0 when the check passed and the program quit cleanly; prints what went wrong otherwise.
run_program_recording() {
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    exe="$0"; work="$1"; seconds="$2"; shift 2
    "$exe" > "$work/app.log" 2>&1 &
    pid=$!
    playing=0
    for i in $(seq 1 300); do
      if ! kill -0 $pid 2> /dev/null; then echo "the program exited early"; cat "$work/app.log"; exit 1; fi
      if grep -q "^E2E daw-playing" "$work/app.log"; then playing=1; break; fi
      if grep -q "^E2E daw-failed" "$work/app.log"; then break; fi
      sleep 0.1
    done
    verdict=1
    if [ $playing -eq 1 ]; then
      port=$(jack_lsp -p | awk "/^[^ \t]/ { name = \$0 } /properties: output/ { print name }" | grep -v "^system:" | head -1)
      if [ -z "$port" ]; then
        echo "the program has no JACK output port"; jack_lsp -p
      else
        jack_rec -f "$work/daw.wav" -d "$seconds" -b 32 "$port" > "$work/jack_rec.log" 2>&1 || true
        "$@" && verdict=0
      fi
    else
      echo "the page did not start the DAW"; grep "^E2E" "$work/app.log" || true
    fi
    kill -INT $pid
    for i in $(seq 1 300); do
      kill -0 $pid 2> /dev/null || break
      sleep 0.1
    done
    if kill -0 $pid 2> /dev/null; then echo "the program did not quit"; kill -9 $pid; cat "$work/app.log"; exit 1; fi
    rc=0
    wait $pid || rc=$?
    if [ $rc -ne 0 ]; then echo "the program exited with $rc"; cat "$work/app.log"; exit 1; fi
    [ $verdict -eq 0 ] || { cat "$work/app.log"; cat "$work/jack_rec.log" 2> /dev/null; exit 1; }
  ' "$1" "$work" "$2" "${@:3}"
}
