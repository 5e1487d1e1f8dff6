#!/bin/sh
# Runs each script benchmark with build/bin/sq five times and prints the median wall-clock time,
# the time a conforming Squirrel 2.2.5 machine took for it, and the ratio of the two (the goal
# is at most 0.75).
# Usage: bench/run-script-bench.sh BUILD_DIR
build="${1:-build}"
sq="$build/bin/sq"
dir="$(dirname "$0")/../../shared/testdata/squirrel/bench"
if [ -n "$VEL_SHARED_DIR" ]; then dir="$VEL_SHARED_DIR/testdata/squirrel/bench"; fi
if [ ! -x "$sq" ]; then echo "run-script-bench: $sq has not been built"; exit 1; fi
if [ ! -d "$dir" ]; then echo "run-script-bench: no benchmark folder $dir"; exit 0; fi

# Reference seconds of a conforming 2.2.5 machine, one program a line.
reference() {
  case "$1" in
    fib) echo 0.40 ;;
    loop) echo 0.66 ;;
    table) echo 0.15 ;;
    array) echo 0.22 ;;
    instance) echo 0.87 ;;
    suspend) echo 0.28 ;;
    strings) echo 0.21 ;;
    *) echo "" ;;
  esac
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf '%-10s %9s %9s %7s\n' program median reference ratio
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
  ref="$(reference "$name")"
  if [ -n "$ref" ]; then
    ratio=$(awk "BEGIN{printf \"%.2f\", $median / $ref}")
    printf '%-10s %7.3f s %7.2f s %7s\n' "$name" "$median" "$ref" "$ratio"
  else
    printf '%-10s %7.3f s %9s %7s\n' "$name" "$median" "-" "-"
  fi
done
