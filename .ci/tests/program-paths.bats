#!/usr/bin/env bats
# .ci/program-paths: the paths to the program that texts give, on a table
# of small texts, and what it must refuse.

load helpers

@test "finds each path to the program once, and not the gdb script's" {
    local f=$BATS_TEST_TMPDIR/text
    while IFS='|' read -r text want; do
        printf '%b\n' "$text" >"$f"
        expect 0 "$(printf '%b' "$want")" "" .ci/program-paths "$f"
    done <<'TABLE'
run `/usr/bin/heapcell`|/usr/bin/heapcell
gdb -x /usr/share/gdb/auto-load/usr/bin/heapcell-gdb.py /usr/bin/heapcell|/usr/bin/heapcell
-x /usr/share/gdb/auto-load/usr/bin/heapcell-gdb.py alone|
(/usr/local/bin/heapcell) and '/usr/bin/heapcell'\n/usr/bin/heapcell again|/usr/bin/heapcell\n/usr/local/bin/heapcell
build/release/heapcell, which is no installed path|
/usr/bin/heapcells and /usr/bin/heapcell2|
nothing at all|
TABLE
    passed
}

@test "reads every file given" {
    printf '/usr/bin/heapcell\n' >"$BATS_TEST_TMPDIR/a"
    printf '/opt/bin/heapcell\n' >"$BATS_TEST_TMPDIR/b"
    expect 0 $'/opt/bin/heapcell\n/usr/bin/heapcell' "" .ci/program-paths "$BATS_TEST_TMPDIR/a" "$BATS_TEST_TMPDIR/b"
    passed
}

@test "refuses no file, and a file it cannot read" {
    expect 2 "" "program-paths: no file given" .ci/program-paths
    expect 2 "" "program-paths: cannot read $BATS_TEST_TMPDIR/none" .ci/program-paths "$BATS_TEST_TMPDIR/none"
    passed
}
