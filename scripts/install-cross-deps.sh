#!/usr/bin/env bash
# Installs what the aarch64 cross build (preset `aarch64`) needs beyond
# scripts/install-deps.sh, when any of it is missing: the arm64 cross packages
# and qemu-user from Debian, and the host's compiled libraries for arm64 (zlib,
# liblzma, SQLite, OpenSSL) in /usr/local/aarch64-linux-gnu.
#
# Those libraries come from Debian's arm64 -dev packages, unpacked rather than
# installed: installing them through multiarch pulls in libc6:arm64, whose
# libc in /lib/aarch64-linux-gnu the loader then prefers over the cross libc
# under `qemu-aarch64 -L /usr/aarch64-linux-gnu`, and a libc from another
# build than the loader's hangs in fork. Their static libraries are linked,
# so nothing of them is looked up at run time.
set -euo pipefail

packages=(
  binutils-aarch64-linux-gnu libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
  qemu-user
)
prefix=/usr/local/aarch64-linux-gnu

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [[ ${#missing[@]} -ne 0 ]]; then
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Each -dev package with the static library that shows it is unpacked.
static_libraries=(zlib1g-dev:libz.a liblzma-dev:liblzma.a libsqlite3-dev:libsqlite3.a libssl-dev:libcrypto.a)
wanted=()
for entry in "${static_libraries[@]}"; do
  [[ -f $prefix/lib/${entry#*:} ]] || wanted+=("${entry%%:*}:arm64")
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "unpacking ${wanted[*]} into $prefix"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
  "${sudo[@]}" apt-get update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt fetches as its own user, which must be able to write here.
id _apt &>/dev/null && chown _apt "$work"
(cd "$work" && apt-get download -q "${wanted[@]}")
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
"${sudo[@]}" install -d "$prefix/include" "$prefix/lib"
# Architecture-specific headers (OpenSSL's configuration) go beside the others.
"${sudo[@]}" cp -R "$work/root/usr/include/." "$prefix/include"
if [[ -d $work/root/usr/include/aarch64-linux-gnu ]]; then
  "${sudo[@]}" cp -R "$work/root/usr/include/aarch64-linux-gnu/." "$prefix/include"
fi
"${sudo[@]}" cp "$work"/root/usr/lib/aarch64-linux-gnu/*.a "$prefix/lib"
