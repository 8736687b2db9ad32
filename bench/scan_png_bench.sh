#!/usr/bin/env bash
# The main job's cost of PNG: scans a 300-dpi colour letter page (2550 x 3300, the test chart)
# from the simulated scanner through vantrel-scan, to PNM and to PNG, in turns in one run, and
# prints the fastest of each:
#
#   scan to png: A ms, to pnm: B ms, ratio R, png size C bytes
#
# It exits with status 1 when R is above 1.3.
#
#   bash bench/scan_png_bench.sh [BUILD_DIR]   (default build/release; ROUNDS=N, default 7)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${ROUNDS:-7}
command="$build/host/vantrel-scan"
[ -x "$command" ] || { echo "no scan command at $command: build the project first" >&2; exit 2; }

# A loopback address of the benchmark's own, so that it runs beside the tests and the demo.
host=127.0.96.24
work=$(mktemp -d)
cd "$root"
python3 -m devsim --host "$host" --lifetime 600 > "$work/ready" 2> "$work/devsim.log" &
scanner=$!
cleanup() {
  kill "$scanner" 2> /dev/null || true
  wait "$scanner" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 300); do
  grep -q '^ready' "$work/ready" && break
  kill -0 "$scanner" 2> /dev/null || { cat "$work/devsim.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$work/ready" || { echo "the simulated scanner did not start in time" >&2; exit 1; }

# Milliseconds of one scan of the letter page into FILE in FORMAT.
scan_ms() {
  local format=$1 file=$2 start end
  start=$(date +%s%N)
  "$command" -d "socket://$host" --mode Color --resolution 300 -l 0 -t 0 -x 10200 -y 13200 \
    --format "$format" -o "$file" > /dev/null 2> "$work/scan.log" ||
    { cat "$work/scan.log" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

best_png=""
best_pnm=""
for _ in $(seq 1 "$rounds"); do
  ms=$(scan_ms pnm "$work/page.pnm")
  if [ -z "$best_pnm" ] || [ "$ms" -lt "$best_pnm" ]; then best_pnm=$ms; fi
  ms=$(scan_ms png "$work/page.png")
  if [ -z "$best_png" ] || [ "$ms" -lt "$best_png" ]; then best_png=$ms; fi
done
size=$(stat -c %s "$work/page.png")
ratio=$(awk -v a="$best_png" -v b="$best_pnm" 'BEGIN { printf "%.2f", a / b }')
echo "scan to png: $best_png ms, to pnm: $best_pnm ms, ratio $ratio, png size $size bytes"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.3) }' ||
  { echo "the ratio is above 1.3" >&2; exit 1; }
