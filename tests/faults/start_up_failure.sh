#!/bin/sh
# Runs the program in a private X server with one start-up call refused and
# checks that it says what failed on standard error, prints nothing on
# standard output, and ends with status 1, without a crash. With a display
# the library also shows the message in a dialog of its own and waits for
# it: the dialog's text is checked, then it is answered as a user would,
# with Return; or, given "SIGTERM", the program is sent SIGTERM while the
# dialog is up, and must end by it at once and take the dialog with it.
# The program is started as under nohup, with SIGHUP ignored.
#   start_up_failure.sh PROGRAM PRELOAD CALL EXPECTED_TEXT [SIGTERM]
set -u
program=$1; preload=$2; call=$3; expected=$4; answer=${5:-Return}
tmp=$(mktemp -d)
cleanup() { kill "${program_pid:-}" "${dialog:-}" 2>/dev/null; kill "${xvfb_pid:-}" 2>/dev/null; wait "${xvfb_pid:-}" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

. "$(dirname "$0")/../../scripts/xvfb.sh"
start_xvfb "$tmp" || exit 1
(trap '' HUP; exec env ONDREL_REFUSE="$call" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
  "$program" >"$tmp/out" 2>"$tmp/err") &
program_pid=$!

# The dialog is a child process of the program's; its words are its arguments.
i=0; dialog=""
while [ -z "$dialog" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $program_pid 2>/dev/null; then
    echo "no message dialog appeared"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  sleep 0.05
  dialog=$(pgrep -P $program_pid || true)
done
words=$(tr '\0' ' ' < /proc/"$dialog"/cmdline)
echo "dialog: $words"
case "$words" in
  *"$expected"*) ;;
  *) echo "missing message: $expected"; exit 1 ;;
esac
i=0; window=""
while [ -z "$window" ]; do
  i=$((i + 1)); [ $i -gt 200 ] && { echo "the dialog has no window"; exit 1; }
  sleep 0.05
  window=$(xdotool search --onlyvisible --class Xmessage 2>/dev/null | head -n 1 || true)
done
# The program ignores SIGPIPE (a write to a lost X server is then an error it
# reports) and leaves SIGHUP ignored, as it was given it; its dialog has
# SIGPIPE as the program was given it (this shell's), SIGHUP ignored and
# SIGTERM at its default.
mask_bit() { mask=$(sed -n "s/^$1:[[:space:]]*//p" /proc/"$2"/status); echo $(( 0x$mask >> ($3 - 1) & 1 )); }
ignored() { mask_bit SigIgn "$@"; }
given=$(ignored $$ 13)
[ "$(ignored $program_pid 13)" = 1 ] || { echo "the program does not ignore SIGPIPE"; exit 1; }
[ "$(ignored $program_pid 1)$(mask_bit SigBlk $program_pid 1)" = 10 ] ||
  { echo "the program does not leave SIGHUP ignored and let in"; exit 1; }
[ "$(ignored "$dialog" 13)" = "$given" ] || { echo "the dialog's SIGPIPE is not as the program was given it (ignored: $given)"; exit 1; }
[ "$(ignored "$dialog" 1)" = 1 ] || { echo "the dialog's SIGHUP is not ignored as the program was given it"; exit 1; }
[ "$(ignored "$dialog" 15)" = 0 ] || { echo "the dialog ignores SIGTERM"; exit 1; }
if [ "$answer" = SIGTERM ]; then
  kill -TERM $program_pid
else
  timeout 10 xdotool windowfocus --sync "$window" key Return
fi

# Bounded, so that a program that hangs fails here and the cleanup still runs.
i=0
while kill -0 $program_pid 2>/dev/null && [ -z "$(ps -o stat= -p $program_pid | grep Z)" ]; do
  i=$((i + 1)); [ $i -gt 400 ] && { echo "the program did not end after the dialog"; exit 1; }
  sleep 0.05
done
wait $program_pid
status=$?
echo "standard error:"; cat "$tmp/err"
grep -qF "$expected" "$tmp/err" || { echo "standard error does not say: $expected"; exit 1; }
[ -s "$tmp/out" ] && { echo "printed on standard output:"; cat "$tmp/out"; exit 1; }
if [ "$answer" = SIGTERM ]; then
  [ $status -eq 143 ] || { echo "exit status $status, expected 143 (ended by SIGTERM)"; exit 1; }
  i=0
  while kill -0 "$dialog" 2>/dev/null && [ -z "$(ps -o stat= -p "$dialog" | grep Z)" ]; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "the dialog was left behind"; exit 1; }
    sleep 0.05
  done
  dialog=""
  echo "ok: $call refused, ended by SIGTERM during the dialog, dialog gone"
  exit 0
fi
[ $status -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
echo "ok: $call refused, status 1"
