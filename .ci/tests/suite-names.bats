#!/usr/bin/env bats
# .ci/suite-names on small trees of its own: a map of releases, a table of
# targets, and a file whose text names suites. Each table gives texts the
# check must accept and texts it must refuse, with what it must print.

setup() {
    tree=$BATS_TEST_TMPDIR/tree
    mkdir -p "$tree/.ci"
    cp "$BATS_TEST_DIRNAME/../suite-names" "$BATS_TEST_DIRNAME/../target" "$tree/.ci/"
    cat >"$tree/.ci/releases" <<'END'
# codename  number  also
alpha       1       -
beta        2       -
gamma       3       -
omega       -       rolling,edge
END
    # alpha is the suite dropped: the map has it, the table has not.
    targets beta gamma omega
}

# targets SUITE...: a table of those suites, an amd64 row each.
targets() {
    local s
    for s in "$@"; do echo "$s amd64 - - - - - bare"; done >"$tree/.ci/targets"
}

failed=0
# check STATUS TEXT [STDOUT]: the check, given a file of TEXT (printf's
# %b), exits STATUS and prints STDOUT, each line FILE:LINE: ..., exactly.
check() {
    local want=$1 text=$2 out=${3-} got=0 printed
    printf '%b\n' "$text" >"$tree/f"
    printed=$(cd "$tree" && .ci/suite-names f 2>/dev/null) || got=$?
    # Less the line that says all is well.
    printed=$(grep -v '^suite-names: ' <<<"$printed" || true)
    if ((got != want)) || [[ $printed != "$out" ]]; then
        echo "on $(printf %q "$text"): status $got, not $want; printed $(printf %q "$printed"), not $(printf %q "$out")"
        failed=1
    fi
}

@test "accepts the suites of the table, and history" {
    accept=(
        "On Debian 2 and 3 it works."
        "Debian 2, 3 and rolling"
        "Debian 2, 3 or edge's"
        "the gamma system; GAMMA; Gamma's"
        "Debian 2 (the stable release), 3 (testing) and rolling"
        "58 on Debian 2, 15 on Debian 3"
        "147 MB on Debian\\n2, 90 MB on Debian 3 and 98 MB on rolling"
        "alphabet, analphabetic, alphas"
        "History: on Debian 1 it failed,\\nand alpha was old."
        "- History: Debian 1's valgrind\\n  and alpha's too"
        "# History: alpha had it,\\n# Debian 1 too"
        "// History: Debian 1"
        "Debian 3\\n\\n> History: Debian 1"
    )
    for text in "${accept[@]}"; do check 0 "$text"; done
    [ "$failed" = 0 ]
}

@test "refuses a suite that the table lacks, saying where" {
    lacks=', a suite that .ci/targets lacks'
    check 1 "On Debian 1 it fails." "f:1: Debian 1 (alpha)$lacks"
    check 1 "Debian 2, 1 and rolling" "f:1: Debian 1 (alpha)$lacks"
    check 1 "Debian 3 and 1" "f:1: Debian 1 (alpha)$lacks"
    check 1 "Debian 3 or 1's" "f:1: Debian 1 (alpha)$lacks"
    check 1 "Debian 2 (the stable release), 1 (testing)" "f:1: Debian 1 (alpha)$lacks"
    check 1 "the alpha system" "f:1: alpha$lacks"
    check 1 "Alpha's lintian" "f:1: Alpha$lacks"
    check 1 'APT::Default-Release "alpha"' "f:1: alpha$lacks"
    check 1 "alpha-security" "f:1: alpha$lacks"
    check 1 "on Debian\\n1's system" "f:2: Debian 1 (alpha)$lacks"
    check 1 "Debian 2,\\n1 and 3" "f:2: Debian 1 (alpha)$lacks"
    check 1 "# a comment on Debian\\n# 1's lintian" "f:2: Debian 1 (alpha)$lacks"
    check 1 "| tool | Debian 1 | Debian 2 |" "f:1: Debian 1 (alpha)$lacks"
    check 1 "Debian 1, 1 and alpha" "f:1: Debian 1 (alpha)$lacks"$'\n'"f:1: alpha$lacks"
    [ "$failed" = 0 ]
}

@test "refuses what history does not cover" {
    lacks=', a suite that .ci/targets lacks'
    check 1 "History: Debian 2.\\n\\nDebian 1 now." "f:3: Debian 1 (alpha)$lacks"
    check 1 "- History: Debian 2\\n- Debian 1" "f:2: Debian 1 (alpha)$lacks"
    check 1 "On Debian 1. History: it was." "f:1: Debian 1 (alpha)$lacks"
    check 1 "# History: Debian 1\\n\\nalpha" "f:3: alpha$lacks"
    check 1 "history: Debian 1" "f:1: Debian 1 (alpha)$lacks"
    [ "$failed" = 0 ]
}

@test "refuses a number that the map does not know" {
    check 1 "Debian 9" "f:1: Debian 9, a number that .ci/releases does not know"
    check 1 "Debian 12, not 1" "f:1: Debian 12, a number that .ci/releases does not know"
    check 1 "Debian 2 and 9" "f:1: Debian 9, a number that .ci/releases does not know"
    [ "$failed" = 0 ]
}

@test "refuses a suite of the table that the map lacks" {
    targets beta delta
    printf 'Debian 2\n' >"$tree/f"
    run bash -c "cd '$tree' && .ci/suite-names f"
    [ "$status" = 1 ]
    [[ $output == *"suite-names: delta, a suite of .ci/targets, has no row in .ci/releases"* ]]
}

@test "reads every file of the tree that git does not ignore, but history, tables and tests' inputs" {
    git -C "$tree" init -q
    mkdir -p "$tree/debian" "$tree/.ci/tests" "$tree/tests"
    for f in changelog debian/changelog .ci/tests/x.bats tests/document_test.cpp; do
        echo "Debian 1" >"$tree/$f"
    done
    echo "gamma" >"$tree/README.md"
    run "$tree/.ci/suite-names"
    [ "$status" = 0 ]
    printf 'on Debian 1\n' >"$tree/doc.md"
    run "$tree/.ci/suite-names"
    [ "$status" = 1 ]
    [[ $output == *"doc.md:1: Debian 1 (alpha), a suite that .ci/targets lacks"* ]]
    echo doc.md >"$tree/.gitignore"
    run "$tree/.ci/suite-names"
    [ "$status" = 0 ]
}
