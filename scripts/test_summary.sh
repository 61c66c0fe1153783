#!/bin/sh
# The summary of one suite's CTest run from its JUnit file (ctest --output-junit): how
# many tests ran, passed and failed, how many were skipped and, grouped, why. The reason
# of a skipped test is the line after GoogleTest's "FILE:LINE: Skipped", or the text
# after "SKIP: " in a script's output; disabled tests are counted apart.
# Usage: test_summary.sh SUITE JUNIT_FILE
set -eu
suite=$1
awk -v suite="$suite" '
    function unescape(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
        return s
    }
    function end_case() {
        if (name == "") return
        if (state == "disabled") disabled++
        else if (state == "skipped") {
            skipped++
            if (reason == "") reason = "(no reason given)"
            if (!(reason in count)) order[++reasons] = reason
            count[reason]++
        } else if (state == "failed") failed++
        else passed++
        name = ""
    }
    /<testcase / {
        end_case()
        name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
        total++
        state = "passed"; reason = ""; after_skipped = 0
        if ($0 ~ /status="disabled"/) state = "disabled"
    }
    /<skipped / && state != "disabled" { state = "skipped" }
    /<failure / { state = "failed" }
    state == "skipped" && reason == "" {
        line = unescape($0); sub(/^.*<system-out>/, "", line)
        if (after_skipped) { reason = line; sub(/^[ \t]+/, "", reason) }
        else if (line ~ /: Skipped$/) after_skipped = 1
        else if (line ~ /^SKIP: /) { reason = line; sub(/^SKIP: /, "", reason) }
    }
    END {
        end_case()
        printf "=== %s: %d tests, %d passed, %d failed, %d skipped", suite, total, passed, failed, skipped
        if (disabled) printf ", %d disabled", disabled
        print ""
        for (i = 1; i <= reasons; i++) printf "    %d skipped: %s\n", count[order[i]], order[i]
    }
' "$2"
