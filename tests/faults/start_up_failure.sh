#!/bin/sh
# Runs the program in a private X server with one start-up call refused and
# checks that it says what failed and ends with status 1, without a crash.
# With a display the library shows the message in a dialog of its own and
# waits for it: the dialog's text is checked, then it is answered as a user
# would, with Return.
#   start_up_failure.sh PROGRAM PRELOAD CALL EXPECTED_TEXT
set -u
program=$1; preload=$2; call=$3; expected=$4
tmp=$(mktemp -d)
cleanup() { kill "${program_pid:-}" 2>/dev/null; kill "${xvfb_pid:-}" 2>/dev/null; wait "${xvfb_pid:-}" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

. "$(dirname "$0")/../../scripts/xvfb.sh"
start_xvfb "$tmp" || exit 1
ONDREL_REFUSE="$call" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
  "$program" >"$tmp/out" 2>&1 &
program_pid=$!

# The dialog is a child process of the program's; its words are its arguments.
i=0; dialog=""
while [ -z "$dialog" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $program_pid 2>/dev/null; then
    echo "no message dialog appeared"; cat "$tmp/out"; exit 1
  fi
  sleep 0.05
  dialog=$(pgrep -P $program_pid || true)
done
words=$(tr '\0' ' ' < /proc/"$dialog"/cmdline)
echo "dialog: $words"
case "$words" in
  *"$expected"*) ;;
  *) echo "missing message: $expected"; kill $dialog $program_pid; exit 1 ;;
esac
i=0; window=""
while [ -z "$window" ]; do
  i=$((i + 1)); [ $i -gt 200 ] && { echo "the dialog has no window"; exit 1; }
  sleep 0.05
  window=$(xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -n 1 || true)
done
timeout 10 xdotool windowfocus --sync "$window" key Return

# Bounded, so that a program that hangs fails here and the cleanup still runs.
i=0
while kill -0 $program_pid 2>/dev/null && [ -z "$(ps -o stat= -p $program_pid | grep Z)" ]; do
  i=$((i + 1)); [ $i -gt 400 ] && { echo "the program did not end after the dialog"; exit 1; }
  sleep 0.05
done
wait $program_pid
status=$?
cat "$tmp/out"
[ $status -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
echo "ok: $call refused, status 1"
