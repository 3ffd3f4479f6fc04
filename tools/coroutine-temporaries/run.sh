#!/usr/bin/env bash
# Builds repro.cpp once per case with g++-12 and AddressSanitizer and runs it.
# Expected: cases 1-4 end in "attempting double-free", cases 5-9 finish.
# Exits non-zero when a case does otherwise (for instance on a compiler
# without the fault, which makes the rule in docs/coroutines.md worth
# revisiting).
set -u
cd "$(dirname "$0")"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for case in 1 2 3 4 5 6 7 8 9; do
  g++-12 -std=c++20 -O0 -g -fsanitize=address -DCASE=$case repro.cpp -o "$out/repro$case" || exit 2
  if ASAN_OPTIONS=detect_leaks=0 "$out/repro$case" >"$out/log$case" 2>&1; then
    result=finished
  elif grep -q "attempting double-free" "$out/log$case"; then
    result=double-free
  else
    result=failed
  fi
  expected=finished
  [ "$case" -le 4 ] && expected=double-free
  mark=ok
  [ "$result" = "$expected" ] || { mark=UNEXPECTED; status=1; }
  printf 'case %d: %-11s (expected %s) %s\n' "$case" "$result" "$expected" "$mark"
done
exit $status
