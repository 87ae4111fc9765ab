#!/bin/sh
# Installs the build into a temporary prefix and checks the Python module:
# the package lands in the directory that the Python it was built for takes
# as a site directory of that prefix, and imported from there it runs the
# program's first sweep.
#   python_install_test.sh CMAKE BUILD_DIR PYTHON RELATIVE_DIR
set -eu
cmake=$1
build=$2
python=$3
relative=$4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-python-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

site=$prefix/$relative
[ -f "$site/ondrel/__init__.py" ] || fail "$relative/ondrel/__init__.py is missing"
ls "$site"/ondrel/_core.*.so >/dev/null 2>&1 || fail "$relative/ondrel/_core.*.so is missing"

# That Python's own idea of the site directories of a prefix holds the place.
"$python" -c 'import site, sys; sys.exit(0 if sys.argv[2] in site.getsitepackages([sys.argv[1]]) else 1)' \
  "$prefix" "$site" || fail "$site is not a site directory of $prefix for $python"

# Imported from there (not from the build tree), it is the model.
out=$(cd "$prefix" && PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import ondrel, sys
assert ondrel.__file__.startswith(sys.argv[1]), ondrel.__file__
s = ondrel.Simulation().sweep()
print(s.events, s.spikes, "%016x" % s.hash)' "$site" 2>&1) || fail "the installed module does not run: $out"
[ "$out" = "460703 32158 77a0324ff5c19480" ] || fail "the installed module's first sweep: $out"

[ "$failures" -eq 0 ] || exit 1
