# shellcheck shell=bash
# What every .ci/tests/*.bats file loads (load helpers): the tests run at
# the top of the tree under test, the one that holds this .ci/tests/, so
# that .ci/SCRIPT is the script under test; expect runs one case of a table
# and says how it went wrong, so that a test runs every case of its table
# and shows each that failed, and a test ends with passed.

bats_require_minimum_version 1.5.0
cd "$BATS_TEST_DIRNAME/../.." || exit 1

# mismatch MESSAGE...: prints that a case went wrong, and records it for
# passed.
mismatch() {
    printf '%s\n' "$@"
    printf '%s\n' "$@" >>"$BATS_TEST_TMPDIR/mismatches"
}

# passed: status 0 where no case of this test went wrong.
passed() { [[ ! -s $BATS_TEST_TMPDIR/mismatches ]]; }

# expect STATUS STDOUT STDERR COMMAND...: COMMAND, run with this stdin,
# exits STATUS and prints exactly STDOUT and STDERR (each without its last
# newline). Where it does not, says what it did instead (mismatch).
expect() {
    local want_status=$1 want_out=$2 want_err=$3 out err status=0
    shift 3
    out=$("$@" 2>"$BATS_TEST_TMPDIR/stderr") || status=$?
    err=$(<"$BATS_TEST_TMPDIR/stderr")
    local shown=${*//"$BATS_TEST_TMPDIR"/\$BATS_TEST_TMPDIR}
    # A value as it is shown: in single quotes, or as bash would write it
    # where it has more than one line.
    quoted() { if [[ $1 == *$'\n'* ]]; then printf %q "$1"; else printf "'%s'" "$1"; fi; }
    ((status == want_status)) || mismatch "$shown: status $status, not $want_status"
    [[ $out == "$want_out" ]] || mismatch "$shown: stdout $(quoted "$out"), not $(quoted "$want_out")"
    [[ $err == "$want_err" ]] || mismatch "$shown: stderr $(quoted "$err"), not $(quoted "$want_err")"
    return 0
}
