#!/usr/bin/env bash
# Runs the reader's fuzz target for a bounded time over seeds made from the
# JSONTestSuite corpus (each file bare and wrapped as {"k":<file>}). Any crash,
# leak, sanitizer report or failed check ends the fuzzer with a nonzero status.
#   run_fuzz.sh <fuzzer> <corpus test_parsing dir> <work dir> [seconds]
set -euo pipefail

fuzzer=$1
corpus=$2
work=$3
seconds=${4:-60}

if [[ ! -d $corpus ]]; then
  echo "Error: no seed corpus at $corpus (shared/ must sit beside the source tree)" >&2
  exit 1
fi
if [[ -z $work || $work == / ]]; then
  echo "Error: refusing work directory '$work'" >&2
  exit 1
fi

rm -rf -- "$work"
mkdir -p "$work/seeds" "$work/generated" "$work/artifacts"
for file in "$corpus"/*.json; do
  name=$(basename "$file")
  cp -- "$file" "$work/seeds/$name"
  { printf '{"k":'; cat -- "$file"; printf '}'; } > "$work/seeds/wrapped_$name"
done
echo "seeds: $(ls "$work/seeds" | wc -l) files; fuzzing for ${seconds}s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$fuzzer" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/generated" "$work/seeds"
