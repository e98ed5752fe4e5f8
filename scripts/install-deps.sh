#!/usr/bin/env bash
# Installs the Debian packages that building and testing vorn need, when any is missing.
set -euo pipefail

packages=(
  clang-14 llvm-14-dev llvm-14-tools libclang-rt-14-dev lld-14
  cmake ninja-build python3 binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev zlib1g-dev liblzma-dev
  libsqlite3-dev libssl-dev
  minisat
  libplplot-dev plplot-driver-cairo libxml2-dev
  slurm-wlm munge sqlite3 time
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
