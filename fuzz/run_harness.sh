#!/bin/sh
# Runs one fuzz harness for a bounded time from a copy of its seed corpus.
# usage: run_harness.sh HARNESS SEED_DIR WORK_DIR SECONDS ARTIFACT_DIR
# FUZZ_SECONDS in the environment overrides SECONDS, for a longer run on request:
#   FUZZ_SECONDS=600 ctest --test-dir build/fuzz -L fuzz
# A crash, leak, sanitizer report or timeout fails the run; its input is kept in
# ARTIFACT_DIR (which a later run does not wipe) and can be replayed with
#   HARNESS ARTIFACT_DIR/crash-...
set -eu
harness=$1 seeds=$2 work=$3 seconds=${FUZZ_SECONDS:-$4} artifacts=$5
rm -rf "$work"
mkdir -p "$work/corpus" "$artifacts"
cp "$seeds"/* "$work/corpus/" 2>/dev/null || true
# The tool's own output is closed off (close_fd_mask); libFuzzer and the sanitizers keep
# a copy of stderr for their reports. Every input is written to simulated flash or files:
# the size cap keeps a run on many inputs rather than a few huge ones.
status=0
"$harness" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$artifacts/" \
    "$work/corpus" 2>"$work/log" || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/log"
    echo "fuzz harness failed with status $status; reproducer(s) in $artifacts:"
    ls -l "$artifacts"
    exit 1
fi
grep -E '^stat::number_of_executed_units' "$work/log"
grep -E '^#[0-9]+' "$work/log" | tail -n 1
