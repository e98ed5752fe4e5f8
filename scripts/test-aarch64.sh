#!/usr/bin/env bash
# The delivered build: cross-compiles everything for aarch64 (preset `aarch64`,
# into build-aarch64/) and runs the whole test suite under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-cross-deps.sh
# The tests start the build's aarch64 programs through qemu-aarch64 themselves;
# registered with the kernel as well, so that one started some other way (a
# shell, a program that execs it) runs the same instead of failing to start.
binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/qemu-aarch64 && $(id -u) -eq 0 ]]; then
  [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [[ -e $binfmt/register ]]; then
    printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64:' \
      >"$binfmt/register" || true
  fi
fi
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64
ctest --preset aarch64 -j "$(nproc)"
