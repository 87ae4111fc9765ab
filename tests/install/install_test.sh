#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs:
# the program, its menu entry, its icons and its manual page.
#   install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2; rm -f "$prefix.log"; echo "FAIL: cmake --install" >&2; exit 1; }
rm -f "$prefix.log"

[ -x "$prefix/bin/ondrel" ] || fail "bin/ondrel is missing or not executable"

# The menu entry: valid, and naming a program and an icon that were installed.
entry=$prefix/share/applications/ondrel.desktop
if [ -f "$entry" ]; then
  # Hints are advice (two main categories put the entry in both menus, as
  # meant); warnings and errors are not accepted.
  if ! out=$(desktop-file-validate "$entry" 2>&1); then
    fail "desktop-file-validate rejects the entry: ${out:-not found}"
  elif printf '%s\n' "$out" | grep -qE ': (warning|error): '; then
    fail "desktop-file-validate: $out"
  fi
  for line in "Exec=ondrel" "Icon=ondrel" "Name=Ondrel" "Categories=Education;Science;"; do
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

# The accuracy report: the tool and its manual page, formatted without a
# warning.
[ -x "$prefix/bin/ondrel-accuracy" ] || fail "bin/ondrel-accuracy is missing or not executable"
page=$prefix/share/man/man1/ondrel-accuracy.1
if [ -f "$page" ]; then
  grep -q '^\.SH EXIT STATUS' "$page" || fail "ondrel-accuracy.1 has no EXIT STATUS section"
  if command -v groff >/dev/null 2>&1; then
    if ! out=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || [ -n "$out" ]; then
      fail "groff warns about ondrel-accuracy.1: $out"
    fi
  fi
  if command -v lexgrog >/dev/null 2>&1; then
    lexgrog "$page" | grep -q 'ondrel-accuracy - ' || fail "lexgrog finds no NAME line in ondrel-accuracy.1"
  fi
else
  fail "share/man/man1/ondrel-accuracy.1 is missing"
fi

[ "$failures" = 0 ] || exit 1
echo "installed tree in a temporary prefix is complete"
