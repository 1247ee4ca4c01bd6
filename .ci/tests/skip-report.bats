#!/usr/bin/env bats
# .ci/skip-report: small ctest logs, whose skipped cases and printed
# reasons agree or differ.

load helpers

gdb='tool.gdb_session'
valgrind='tool.valgrind_session'
param='in/experiments.show_what_the_document_says/source_give_it_back_twice'
why_gdb="$gdb (tool): gdb is not installed (apt-get install gdb)"
why_valgrind="$valgrind (debug-info): heapcell has no debug information"
why_param="$param (emulator): qemu-user gives no ptrace"

# log SKIPPED... -- REASON...: a ctest log in $BATS_TEST_TMPDIR/log, in which
# ctest lists the cases SKIPPED as skipped, then CTestCustom's reasons, the
# lines REASON (none printed where there are none; a REASON "header" prints
# the heading alone).
log() {
    local f=$BATS_TEST_TMPDIR/log n=1
    {
        echo "Test project /build/release"
        echo "      Start  1: cli.usage"
        echo " 1/9 Test  #1: cli.usage ................................   Passed    0.01 sec"
        echo "100% tests passed, 0 tests failed out of 9"
        echo
        echo "Total Test time (real) =   1.02 sec"
        if [[ $1 != -- ]]; then
            echo
            echo "The following tests did not run:"
            while [[ $1 != -- ]]; do
                n=$((n + 1))
                if [[ $1 == "$param" ]]; then
                    printf '\t %2d - %s  # GetParam() = source: source_give_it_back_twice (Skipped)\n' "$n" "$1"
                else
                    printf '\t %2d - %s (%s)\n' "$n" "$1" "${status:-Skipped}"
                fi
                shift
            done
        fi
        shift
        (($# == 0)) || echo "Why cases were skipped:"
        for reason; do [[ $reason == header ]] || echo "  $reason"; done
    } >"$f"
    echo "$f"
}

@test "skipped cases, each with its reason once, and runs with no skip, are accepted" {
    expect 0 "skip-report: no case skipped, and no reason printed" '' ".ci/skip-report" "$(log --)"
    expect 0 "skip-report: 2 cases skipped, each with its reason" '' \
        ".ci/skip-report" "$(log "$gdb" "$valgrind" -- "$why_gdb" "$why_valgrind")"
    expect 0 "skip-report: 2 cases skipped, each with its reason" '' \
        ".ci/skip-report" "$(log "$valgrind" "$gdb" -- "$why_gdb" "$why_valgrind")"
    expect 0 "skip-report: 1 cases skipped, each with its reason" '' ".ci/skip-report" "$(log "$param" -- "$why_param")"
    # A disabled case is not skipped, and has no reason.
    expect 0 "skip-report: no case skipped, and no reason printed" '' \
        ".ci/skip-report" "$(status=Disabled log "$gdb" --)"
    passed
}

# refused LOG DIFF...: .ci/skip-report refuses LOG, printing those lines of
# diff (skipped cases, -, against the reasons, +) and its verdict.
refused() {
    local f=$1
    shift
    expect 1 '' "$(printf 'skip-report: %s\n' "$@"
        echo "skip-report: the skipped cases (-) and the reasons printed (+) differ in $f")" ".ci/skip-report" "$f"
}

@test "a skip without its reason, a reason without its skip, or one twice, is refused" {
    refused "$(log "$gdb" "$valgrind" -- "$why_gdb")" \
        '--- skipped' '+++ reasons' '@@ -1,2 +1 @@' " $gdb" "-$valgrind"
    refused "$(log "$gdb" --)" \
        '--- skipped' '+++ reasons' '@@ -1 +1 @@' "-$gdb" '+'
    refused "$(log "$gdb" -- "$why_gdb" "$why_valgrind")" \
        '--- skipped' '+++ reasons' '@@ -1 +1,2 @@' " $gdb" "+$valgrind"
    refused "$(log "$gdb" -- "$why_gdb" "$why_gdb")" \
        '--- skipped' '+++ reasons' '@@ -1 +1,2 @@' " $gdb" "+$gdb"
    refused "$(log "$gdb" -- "$why_valgrind")" \
        '--- skipped' '+++ reasons' '@@ -1 +1 @@' "-$gdb" "+$valgrind"
    # A reason without its kind is not one that the tests print.
    refused "$(log "$gdb" -- "$gdb: gdb is not installed")" \
        '--- skipped' '+++ reasons' '@@ -1 +1 @@' "-$gdb" '+'
    refused "$(log -- "$why_gdb")" \
        '--- skipped' '+++ reasons' '@@ -1 +1 @@' '-' "+$gdb"
    expect 1 '' "skip-report: reasons, but no skip" ".ci/skip-report" "$(log -- header)"
    passed
}

@test "a log it cannot read is no verdict: status 2" {
    expect 2 '' "skip-report: no log $BATS_TEST_TMPDIR/nosuch" ".ci/skip-report" "$BATS_TEST_TMPDIR/nosuch"
    expect 2 '' "usage: .ci/skip-report LOG" ".ci/skip-report"
    passed
}
