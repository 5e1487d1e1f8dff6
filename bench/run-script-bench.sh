#!/bin/sh
# Runs each script benchmark with build/bin/sq five times and prints the median wall-clock time.
# Usage: bench/run-script-bench.sh BUILD_DIR
build="${1:-build}"
sq="$build/bin/sq"
dir="$(dirname "$0")/../../shared/testdata/squirrel/bench"
if [ -n "$VEL_SHARED_DIR" ]; then dir="$VEL_SHARED_DIR/testdata/squirrel/bench"; fi
if [ ! -x "$sq" ]; then echo "run-script-bench: $sq has not been built"; exit 1; fi
if [ ! -d "$dir" ]; then echo "run-script-bench: no benchmark folder $dir"; exit 0; fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for nut in "$dir"/*.nut; do
  name="$(basename "$nut" .nut)"
  file="$nut"
  # Fall back to the compiled closure when the source does not compile.
  if ! "$sq" -c -o "$tmp/$name.cnut" "$nut" 2>/dev/null; then
    if [ -f "$dir/$name.cnut" ]; then file="$dir/$name.cnut"; else echo "$name: does not compile"; continue; fi
  fi
  times=""
  for i in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$sq" "$file" >/dev/null 2>&1 || { echo "$name: run failed"; continue 2; }
    end=$(date +%s.%N)
    times="$times $(awk "BEGIN{print $end - $start}")"
  done
  median=$(echo $times | tr ' ' '\n' | sort -n | sed -n 3p)
  printf '%-10s %.3f s (median of 5)\n' "$name" "$median"
done
