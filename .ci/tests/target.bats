#!/usr/bin/env bats
# .ci/target, on a table of targets of its own (HEAPCELL_TARGETS): what
# each query answers, and what each must refuse.

load helpers

setup() {
    export HEAPCELL_TARGETS=$BATS_TEST_TMPDIR/targets
    cat >"$HEAPCELL_TARGETS" <<'ROWS'
# suite   arch    qemu     tests  libs       emulator  apt                               checks
bookworm  amd64   -        -      -          -         -                                 host,bare,sbuild
bookworm  i386    -        yes    multiarch  -         APT::Default-Release=bookworm     -
bookworm  arm64   aarch64  yes    multiarch  host      APT::Default-Release=bookworm     -

sid       amd64   -        -      -          -         Acquire::Check-Valid-Until=false  bare,presets,sbuild-tests,lintian,piuparts
sid       armel   arm      -      probe      own       Acquire::Check-Valid-Until=false  -
sid       s390x   s390x    yes    multiarch  own       Acquire::Check-Valid-Until=false  -
forky     amd64   -        -      -          -         -                                 autopkgtest,installed-docs
ROWS
}

# The rows above, with line LINE (of `grep -n`) replaced by TEXT, or TEXT
# added where LINE is +.
with() {
    if [[ $1 == + ]]; then
        { cat "$HEAPCELL_TARGETS"; echo "$2"; } >"$BATS_TEST_TMPDIR/changed"
    else
        awk -v n="$1" -v t="$2" 'NR == n { print t; next } { print }' "$HEAPCELL_TARGETS" >"$BATS_TEST_TMPDIR/changed"
    fi
    echo "$BATS_TEST_TMPDIR/changed"
}

@test "suites: every suite in the file's order, and with a check those whose amd64 row has it" {
    expect 0 $'bookworm\nsid\nforky' '' ".ci/target" suites
    while read -r check suites; do
        expect 0 "${suites//,/$'\n'}" '' ".ci/target" suites "$check"
    done <<'TABLE'
host            bookworm
bare            bookworm,sid
presets         sid
sbuild          bookworm
sbuild-tests    sid
lintian         sid
autopkgtest     forky
installed-docs  forky
piuparts        sid
TABLE
    passed
}

@test "has: a check of the suite's amd64 row, matched as a whole name" {
    while read -r want suite check; do
        expect "$want" '' '' ".ci/target" has "$suite" "$check"
    done <<'TABLE'
0  bookworm  host
0  bookworm  sbuild
1  bookworm  sbuild-tests
1  bookworm  presets
0  sid       sbuild-tests
1  sid       sbuild
0  sid       piuparts
1  sid       host
0  forky     installed-docs
1  forky     bare
TABLE
    passed
}

@test "archs: the other architectures of a suite, in order" {
    expect 0 $'i386\narm64' '' ".ci/target" archs bookworm
    expect 0 $'armel\ns390x' '' ".ci/target" archs sid
    expect 0 '' '' ".ci/target" archs forky
    passed
}

@test "get: each column of a row" {
    while read -r suite arch column value; do
        expect 0 "$value" '' ".ci/target" get "$suite" "$arch" "$column"
    done <<'TABLE'
bookworm  arm64  suite     bookworm
bookworm  arm64  arch      arm64
bookworm  arm64  qemu      aarch64
bookworm  arm64  tests     yes
bookworm  arm64  libs      multiarch
bookworm  arm64  emulator  host
bookworm  arm64  apt       APT::Default-Release=bookworm
bookworm  arm64  checks    -
sid       armel  qemu      arm
sid       armel  tests     -
sid       armel  libs      probe
sid       armel  emulator  own
sid       amd64  apt       Acquire::Check-Valid-Until=false
sid       amd64  checks    bare,presets,sbuild-tests,lintian,piuparts
TABLE
    passed
}

@test "host: the one suite whose amd64 row has the check host" {
    expect 0 bookworm '' ".ci/target" host
    passed
}

@test "table: doc/platforms.md's table, made from the rows" {
    # shellcheck disable=SC2016 # Markdown's backquotes
    expect 0 "$(cat <<'TABLE'
| architecture | bookworm | sid | forky |
| --- | --- | --- | --- |
| amd64 | the presets' tests natively; the package with the tests, twice (reprotest); the benchmark; the README's and the tour's commands on a bare system; the package (sbuild, nocheck) | the README's and the tour's commands on a bare system; there the presets and the benchmark; the package with the tests (sbuild); lintian; piuparts | autopkgtest; the installed documents on a bare system |
| i386 | the package; the report and the tests natively | not released | not released |
| arm64 | the package; the report and the tests under qemu-user | not released | not released |
| armel | not released | the package where the mirror serves its `libc6`; the report under qemu-user | not released |
| s390x | not released | the package; the report and the tests under qemu-user | not released |
TABLE
)" '' ".ci/target" table
    passed
}

@test "queries it cannot answer are refused, with status 2 and the reason" {
    file=$HEAPCELL_TARGETS
    while IFS='|' read -r query reason; do
        # shellcheck disable=SC2086 # the query, a word each
        expect 2 '' "target: ${reason//FILE/$file}" ".ci/target" $query
    done <<'TABLE'
nosuch|no such query as nosuch (.ci/target alone lists them)
suites nosuch|no such check as nosuch
suites sbuild-test|no such check as sbuild-test
suites bare sid|suites: 2 arguments, not 1
has sid|has: 1 arguments, not 2
has sid sbuild-tests extra|has: 3 arguments, not 2
has nosuch bare|no suite nosuch in FILE
has sid nosuch|no such check as nosuch
has sid sbuild.tests|no such check as sbuild.tests
has sid tests|no such check as tests
archs nosuch|no suite nosuch in FILE
archs|archs: 0 arguments, not 1
get bookworm arm64 nosuch|no column nosuch
get bookworm arm64 checks,|no column checks,
get bookworm mips64el qemu|no row for bookworm mips64el
get forky arm64 qemu|no row for forky arm64
get nosuch amd64 apt|no row for nosuch amd64
get bookworm arm64|get: 2 arguments, not 3
host sid|host: 1 arguments, not 0
table sid|table: 1 arguments, not 0
TABLE
    # A check given with a pattern's characters, which no check has.
    expect 2 '' "target: no such check as sbuild|bare" ".ci/target" has sid 'sbuild|bare'
    expect 2 '' "target: no such check as .*" ".ci/target" has sid '.*'
    expect 2 '' "target: no such check as " ".ci/target" has sid ''
    passed
}

@test "a file that is not one row of 8 columns for each target is refused by every query" {
    while IFS='|' read -r line text reason; do
        changed=$(with "$line" "$text")
        for query in suites 'get bookworm arm64 qemu' 'has sid bare' table; do
            # shellcheck disable=SC2086 # the query, a word each
            HEAPCELL_TARGETS=$changed expect 2 '' "target: $changed, $reason" ".ci/target" $query
        done
    done <<'TABLE'
4|bookworm  arm64   aarch64  yes    multiarch  host      APT::Default-Release=bookworm|line 4: 7 columns, not 8
+|bookworm  mipsel  mipsel   -      multiarch  host      -  -|line 10: a row of bookworm apart from its others
3|bookworm  arm64   arm64    yes    multiarch  host      -  -|line 4: a second row for bookworm arm64
9|forky     i386    -        yes    multiarch  -         -  -|line 9: forky's first row is not its amd64 row
9|forky     amd64   -        -      -          -         -  autopkgtest,sbuild-test|line 9: no such check as sbuild-test
9|forky     amd64   -        -      -          -         -  autopkgtest,,lintian|line 9: no such check as 
7|sid       s390x   s390x    yes    multiarch  own       -  lintian|line 7: checks on s390x, which is not amd64
TABLE
    HEAPCELL_TARGETS=$BATS_TEST_TMPDIR/nosuch expect 2 '' "target: no file $BATS_TEST_TMPDIR/nosuch" ".ci/target" suites
    passed
}

@test "host: refused where no suite, or more than one, has the check host" {
    HEAPCELL_TARGETS=$(with 2 'bookworm amd64 - - - - - bare,sbuild') \
        expect 2 '' "target: no suite has the check host" ".ci/target" host
    HEAPCELL_TARGETS=$(with 9 'forky amd64 - - - - - host,autopkgtest') \
        expect 2 '' "target: more than one suite has the check host: bookworm forky" ".ci/target" host
    passed
}

@test "with no query it says how it is used, with status 2" {
    status=0
    .ci/target >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/usage" || status=$?
    expect 0 '2' '' echo "$status"
    expect 0 '' '' cat "$BATS_TEST_TMPDIR/out"
    expect 0 ".ci/target QUERY...: what .ci/targets says, for CI's scripts and documents." '' sed -n 1p "$BATS_TEST_TMPDIR/usage"
    expect 0 "  has SUITE CHECK         status 0 where SUITE's amd64 row has CHECK, 1" '' grep '^  has ' "$BATS_TEST_TMPDIR/usage"
    passed
}

@test "without HEAPCELL_TARGETS it reads .ci/targets" {
    mkdir "$BATS_TEST_TMPDIR/.ci"
    cp ".ci/target" "$BATS_TEST_TMPDIR/.ci/target"
    cp "$HEAPCELL_TARGETS" "$BATS_TEST_TMPDIR/.ci/targets"
    (unset HEAPCELL_TARGETS; expect 0 $'bookworm\nsid\nforky' '' "$BATS_TEST_TMPDIR/.ci/target" suites; passed)
}
