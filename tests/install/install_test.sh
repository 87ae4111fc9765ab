#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs:
# the program, its menu entry, its icons and its manual page.
#   install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-install.XXXXXX")
xvfb_pid=""; program=""
trap 'kill $program $xvfb_pid 2>/dev/null || true; rm -rf "$prefix"' EXIT INT TERM

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2; rm -f "$prefix.log"; echo "FAIL: cmake --install" >&2; exit 1; }
rm -f "$prefix.log"

[ -x "$prefix/bin/ondrel" ] || fail "bin/ondrel is missing or not executable"

# The menu entry: valid, and naming a program and an icon that were installed.
entry=$prefix/share/applications/ondrel.desktop
if [ -f "$entry" ]; then
  # Not even a hint: each one names something the desktop will get wrong.
  if ! out=$(desktop-file-validate "$entry" 2>&1); then
    fail "desktop-file-validate rejects the entry: ${out:-not found}"
  elif [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
  fi
  for line in "Exec=ondrel" "Icon=ondrel" "Name=Ondrel" "Categories=Science;Biology;" \
              "StartupWMClass=Ondrel"; do
    grep -qx "$line" "$entry" || fail "ondrel.desktop lacks $line"
  done
else
  fail "share/applications/ondrel.desktop is missing"
fi

# PNG icons: the signature and the IHDR width and height of their size.
for size in 48 64; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/ondrel.png
  if [ ! -f "$icon" ]; then fail "$size x $size icon is missing"; continue; fi
  head=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
  hex=$(printf '%08x' "$size")
  expect="89504e470d0a1a0a0000000d49484452${hex}${hex}"
  [ "$head" = "$expect" ] || fail "$icon is not a ${size}x${size} PNG ($head)"
done
svg=$prefix/share/icons/hicolor/scalable/apps/ondrel.svg
if [ -f "$svg" ]; then
  grep -q '<svg ' "$svg" && grep -q '</svg>' "$svg" || fail "ondrel.svg is not an SVG document"
else
  fail "scalable icon is missing"
fi

# The manual page: present, and formatted without a single warning when a
# formatter is at hand.
page=$prefix/share/man/man6/ondrel.6
if [ -f "$page" ]; then
  grep -q '^\.SH EXIT STATUS' "$page" || fail "ondrel.6 has no EXIT STATUS section"
  if command -v groff >/dev/null 2>&1; then
    if ! out=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || [ -n "$out" ]; then
      fail "groff warns about ondrel.6: $out"
    fi
  elif command -v man >/dev/null 2>&1; then
    if ! out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || [ -n "$out" ]; then
      fail "man warns about ondrel.6: $out"
    fi
  else
    echo "note: no groff or man, the page was not formatted" >&2
  fi
  # apropos and whatis read the NAME line through lexgrog.
  if command -v lexgrog >/dev/null 2>&1; then
    lexgrog "$page" | grep -q 'ondrel - ' || fail "lexgrog finds no NAME line in ondrel.6"
  fi
else
  fail "share/man/man6/ondrel.6 is missing"
fi

# The installed program's window, as xprop shows it to the desktop: the
# class that StartupWMClass names, and the process id of the program.
if [ -x "$prefix/bin/ondrel" ] && command -v xprop >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1; then
  . "$(dirname "$0")/../../scripts/xvfb.sh"
  if start_xvfb "$prefix"; then
    "$prefix/bin/ondrel" >"$prefix/ondrel.out" 2>&1 &
    program=$!
    window=""; i=0
    while [ -z "$window" ] && [ $i -lt 300 ] && kill -0 $program 2>/dev/null; do
      i=$((i + 1)); sleep 0.1
      window=$(xdotool search --name '^Ondrel$' 2>/dev/null | head -n 1 || true)
    done
    if [ -z "$window" ]; then
      fail "the installed program showed no window: $(cat "$prefix/ondrel.out")"
    else
      class=$(xprop -id "$window" WM_CLASS)
      wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
      [ "$class" = "WM_CLASS(STRING) = \"ondrel\", \"$wanted\"" ] ||
        fail "the window's class ($class) does not match StartupWMClass=$wanted"
      [ "$(xprop -id "$window" _NET_WM_PID)" = "_NET_WM_PID(CARDINAL) = $program" ] ||
        fail "the window's _NET_WM_PID is not the program's ($program): $(xprop -id "$window" _NET_WM_PID)"
      xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (48 x 48)' ||
        fail "the window has no 48 x 48 _NET_WM_ICON"
    fi
    kill -TERM $program 2>/dev/null
    status=0; wait $program || status=$?; program=
    [ $status = 143 ] || fail "SIGTERM ended the installed program with status $status, not 143"
    kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=""
  else
    fail "no X server for the window check"
  fi
else
  echo "note: no xprop or Xvfb, the window was not checked" >&2
fi

[ "$failures" = 0 ] || exit 1
echo "installed tree in a temporary prefix is complete"
