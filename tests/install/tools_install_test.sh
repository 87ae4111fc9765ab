#!/bin/sh
# Installs the build into a temporary prefix and checks the headless tools:
# each is installed and runs, and has a manual page in section 1 that formats
# without a warning, has a NAME line, an EXIT STATUS and an EXAMPLES section,
# and documents every option that the tool's --help lists.
#   tools_install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-tools-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

for tool in ondrel-sweeps ondrel-map ondrel-accuracy; do
  bin=$prefix/bin/$tool
  page=$prefix/share/man/man1/$tool.1
  if [ ! -x "$bin" ]; then fail "bin/$tool is missing or not executable"; continue; fi
  if ! help=$("$bin" --help 2>"$prefix/err"); then fail "$tool --help fails"; continue; fi
  [ -s "$prefix/err" ] && fail "$tool --help writes to standard error: $(cat "$prefix/err")"
  if [ ! -f "$page" ]; then fail "share/man/man1/$tool.1 is missing"; continue; fi

  if command -v groff >/dev/null 2>&1; then
    if ! out=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || [ -n "$out" ]; then
      fail "groff warns about $tool.1: $out"
    fi
  else
    echo "note: no groff, $tool.1 was not formatted" >&2
  fi
  if command -v lexgrog >/dev/null 2>&1; then
    lexgrog "$page" | grep -q "$tool - " || fail "lexgrog finds no NAME line in $tool.1"
  fi
  for section in SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH $section" "$page" || fail "$tool.1 has no $section section"
  done
  # Every option of --help, as the page writes it (\- for each dash).
  for option in $(printf '%s\n' "$help" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -qE "^\.[A-Z]+ (.*[ \"])?$escaped([ \"=]|$)" "$page" ||
      fail "$tool.1 does not document $option"
  done
done

# The GNU parallel recipe is the same in ondrel-map's page and in docs/tools.md.
doc=$(dirname "$0")/../../docs/tools.md
recipe_of_doc=$(grep -A1 '^ *parallel --bar' "$doc" | sed 's/^ *//' | tr -s ' \n' '  ')
recipe_of_page=$(grep -A1 '^parallel \\-\\-bar' "$prefix/share/man/man1/ondrel-map.1" |
  sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g; s/^ *//' | tr -s ' \n' '  ')
[ -n "$recipe_of_doc" ] && [ "$recipe_of_doc" = "$recipe_of_page" ] ||
  fail "the GNU parallel recipe differs: docs/tools.md has '$recipe_of_doc', ondrel-map.1 '$recipe_of_page'"

# The installed tools work: the check figure of the first sweep.
if [ -x "$prefix/bin/ondrel-sweeps" ]; then
  "$prefix/bin/ondrel-sweeps" 1 | grep -q 'events 460703 spikes 32158 .*hash 77a0324ff5c19480' ||
    fail "the installed ondrel-sweeps does not print the first sweep's figures"
fi

[ "$failures" = 0 ] || exit 1
echo "the headless tools and their manual pages are installed"
