#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the plug-in and the scan command,
# starts the simulated scanner on a loopback address (or, with --usb, on a simulated USB bus),
# scans one page over TCP (or USB) into scan.png with its progress shown, stops the scanner and
# says where the file is.
#
#   bash tools/scan_demo.sh [--usb] [OUTPUT.png]   (JOBS=N limits the build's parallel jobs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usb=0
if [ "${1:-}" = "--usb" ]; then
  usb=1
  shift
fi
output=${1:-scan.png}
case "$output" in
  /*) ;;
  *) output="$PWD/$output" ;;
esac
cd "$root"

bash tools/deps.sh

# The plug-in finds the model lists of the simulated scanner, which name its USB ids.
build=build/demo
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_DEVICE_DETAIL_FOLDER="$root/devsim/models" \
  > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
echo "building the plug-in and the scan command in $build ..."
cmake --build "$build" --target vantrel_scan_command -j "${JOBS:-$(nproc)}" > "$build.log" 2>&1 ||
  { tail -n 40 "$build.log" >&2; exit 1; }

ready=$(mktemp)
log=$(mktemp)
bus=""
if [ "$usb" = 1 ]; then
  # The device on a bus folder of the demonstration's own; its model list is devsim/models.
  bus=$(mktemp -d)
  python3 -m devsim --usb-bus "$bus" --lifetime 300 > "$ready" 2> "$log" &
  uri="usb://QK/Sim%20Scanner?serial=ABC123"
  where="on the simulated USB bus in $bus"
else
  # The scanner listens on port 9500 of a loopback address of the demonstration's own.
  host=127.0.95.1
  python3 -m devsim --host "$host" --lifetime 300 > "$ready" 2> "$log" &
  uri="socket://$host"
  where="listening on $host:9500"
fi
scanner=$!
cleanup() {
  kill "$scanner" 2> /dev/null || true
  wait "$scanner" 2> /dev/null || true
  rm -f "$ready" "$log"
  if [ -n "$bus" ]; then
    rm -rf "$bus"
  fi
}
trap cleanup EXIT
for _ in $(seq 1 300); do
  if grep -q '^ready' "$ready"; then
    break
  fi
  if ! kill -0 "$scanner" 2> /dev/null; then
    echo "the simulated scanner did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^ready' "$ready" || { echo "the simulated scanner did not start in time" >&2; exit 1; }
echo "simulated scanner $where"

VANTREL_USB_BUS="$bus" "$build/host/vantrel-scan" -d "$uri" --mode Color --resolution 300 -p \
  -o "$output"
cleanup
trap - EXIT
echo "the scanned page is in $output"
