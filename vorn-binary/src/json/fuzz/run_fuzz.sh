#!/usr/bin/env bash
# Runs the reader's fuzz target for a bounded time over seeds from the
# repository, and, when a directory of JSON files is given, over those files
# too (each bare and wrapped as {"k":<file>}). Any crash, leak, sanitizer
# report or failed check ends the fuzzer with a nonzero status.
#   run_fuzz.sh <fuzzer> <seed dir> <work dir> <seconds> [<extra corpus dir>]
set -euo pipefail

fuzzer=$1
seeds=$2
work=$3
seconds=$4
extra=${5:-}

if [[ ! -d $seeds ]]; then
  echo "Error: no seed directory at $seeds" >&2
  exit 1
fi
if [[ -z $work || $work == / ]]; then
  echo "Error: refusing work directory '$work'" >&2
  exit 1
fi

rm -rf -- "$work"
mkdir -p "$work/seeds" "$work/generated" "$work/artifacts"
add_seeds() {
  local prefix=$1 file name
  shift
  for file in "$@"; do
    name=$prefix$(basename "$file")
    cp -- "$file" "$work/seeds/$name"
    { printf '{"k":'; cat -- "$file"; printf '}'; } > "$work/seeds/wrapped_$name"
  done
}
add_seeds "" "$seeds"/*.json
if [[ -n $extra ]]; then
  if [[ ! -d $extra ]]; then
    echo "Error: no extra corpus at $extra" >&2
    exit 1
  fi
  add_seeds "extra_" "$extra"/*.json
fi
echo "seeds: $(ls "$work/seeds" | wc -l) files; fuzzing for ${seconds}s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$fuzzer" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/generated" "$work/seeds"
