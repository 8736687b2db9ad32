#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. Missing ones are installed with
# apt-get when running as root; otherwise the script names them and fails.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev python3 clang libclang-rt-dev
  libplist-dev pkg-config libpng-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
