# Checks on the results of both runs.
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "PASS $1${2:+ ($2)}"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1: $2"; }
run_checks() { :; }
summary() {
    echo "vm: $PASSED passed, $FAILED failed"
    [ "$FAILED" = 0 ]
}
