# Sourced by the scripts and tests that need a private X server.
#
# start_xvfb DIR: starts Xvfb on a free display (it picks one itself and
# writes its number to a pipe), waits until it listens, sets xvfb_pid and
# exports DISPLAY. DIR receives its display number and log. The caller stops
# it: kill "$xvfb_pid".
start_xvfb() {
  rm -f "$1/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/xvfb-display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  xvfb_wait=0
  while [ ! -s "$1/xvfb-display" ]; do
    xvfb_wait=$((xvfb_wait + 1))
    if [ $xvfb_wait -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb did not start:" >&2; cat "$1/xvfb.log" >&2; return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$1/xvfb-display")"
  export DISPLAY
}
