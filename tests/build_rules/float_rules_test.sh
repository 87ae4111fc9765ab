#!/bin/sh
# A build whose float arithmetic is not plain IEEE single and double is
# refused, with a message that says why: when it is configured (x87 floats on
# 32-bit x86, -ffast-math, contraction) and when a file of the model is
# compiled with such flags behind the configure step's back. 32-bit x86 with
# the default flags is taken, with SSE2 arithmetic.
#   float_rules_test.sh SOURCE_DIR SCRATCH_DIR CMAKE CXX
set -u
src=$1 scratch=$2 cmake=$3 cxx=$4
status=0
rm -rf "$scratch" && mkdir -p "$scratch"

# The log's text on one line, as CMake wraps its messages.
flat() { tr '\n' ' ' <"$1" | tr -s ' '; }

# Configures the headless parts with the given arguments; expects a refusal
# whose message holds `reason`.
expect_refused() {  # name, reason, cmake arguments...
  name=$1 reason=$2; shift 2
  if "$cmake" -S "$src" -B "$scratch/$name" -DONDREL_TESTS=OFF -DONDREL_GUI=OFF -DONDREL_PYTHON=OFF \
      "$@" >"$scratch/$name.log" 2>&1; then
    echo "FAIL: $name: configured; it must be refused"
    status=1
  elif ! flat "$scratch/$name.log" | grep -qF "$reason"; then
    echo "FAIL: $name: refused without saying why (expected \"$reason\"):"
    cat "$scratch/$name.log"
    status=1
  else
    echo "ok: $name refused: $reason"
  fi
}

fast_math="lets the compiler reorder or simplify float operations"
expect_refused fast-math "$fast_math" -DCMAKE_CXX_FLAGS=-ffast-math
expect_refused fast-math-release "$fast_math" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -ffast-math"
expect_refused contraction "fuse a multiplication and an addition into one rounding" \
  -DCMAKE_CXX_FLAGS=-ffp-contract=fast

# Compiled behind the configure step's back, a file of the model refuses too.
if echo '#include "model/neuron.h"' | "$cxx" -std=c++17 -fsyntax-only -ffast-math -I "$src" -x c++ - \
    >"$scratch/compile.log" 2>&1; then
  echo "FAIL: a model file compiles with -ffast-math"
  status=1
elif ! flat "$scratch/compile.log" | grep -qF "$fast_math"; then
  echo "FAIL: a model file refuses -ffast-math without saying why:"
  cat "$scratch/compile.log"
  status=1
else
  echo "ok: a model file compiled with -ffast-math refused"
fi

# 32-bit x86: x87 floats refused, the default flags taken with SSE2.
x87="FLT_EVAL_METHOD is not 0"
i686=$(command -v i686-linux-gnu-g++ || true)
if [ -z "$i686" ]; then
  echo "left out: 32-bit x86: i686-linux-gnu-g++ is not installed (scripts/setup test installs it)"
  [ $status = 0 ] && exit 77
  exit $status
fi
expect_refused x87 "$x87" -DCMAKE_CXX_COMPILER="$i686" "-DCMAKE_CXX_FLAGS=-m32 -mfpmath=387"
expect_refused x87-and-sse "$x87" -DCMAKE_CXX_COMPILER="$i686" "-DCMAKE_CXX_FLAGS=-mfpmath=sse,387"
# The configure step goes on past the float rules (and may stop later, at a
# library missing for 32-bit x86): only the rules' verdict is looked at here.
"$cmake" -S "$src" -B "$scratch/i686" -DONDREL_TESTS=OFF -DONDREL_GUI=OFF -DONDREL_PYTHON=OFF \
  -DCMAKE_CXX_COMPILER="$i686" >"$scratch/i686.log" 2>&1
if flat "$scratch/i686.log" | grep -qF "32-bit x86: floats computed with SSE2 (-msse2 -mfpmath=sse)" &&
   ! grep -q "Ondrel needs" "$scratch/i686.log"; then
  echo "ok: 32-bit x86 with the default flags taken, with SSE2"
else
  echo "FAIL: 32-bit x86 with the default flags is not taken with SSE2:"
  cat "$scratch/i686.log"
  status=1
fi
exit $status
