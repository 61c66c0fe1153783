#!/bin/sh
# Runs one fuzz harness for a bounded time from a copy of its seed corpus.
# usage: run_harness.sh HARNESS SEED_DIR WORK_DIR SECONDS
set -eu
harness=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/" 2>/dev/null || true
# The tool's own output is closed off (close_fd_mask); libFuzzer and the sanitizers keep
# a copy of stderr for their reports. Every harness input is written to simulated flash or files; cap the size so a run
# covers many inputs rather than a few huge ones.
"$harness" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log" ||
    { tail -n 60 "$work/log"; echo "reproducer: $(ls "$work/artifacts")"; exit 1; }
grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" | tail -n 2
grep -E 'cov: [0-9]+' -o "$work/log" | tail -n 1
