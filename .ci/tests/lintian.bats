#!/usr/bin/env bats
# .ci/lintian: its options are the policy that doc/packaging.md states in
# its paragraph "CI's lintian policy (`.ci/lintian`) ...": the levels it
# fails on are the paragraph's --fail-on, it shows every tag of those
# levels, and it passes lintian nothing else.

load helpers

# The --fail-on of the paragraph of doc/packaging.md that states the policy,
# with its value.
documented() {
    # shellcheck disable=SC2016 # Markdown's backquotes
    awk '/^CI.s lintian policy \(`\.ci\/lintian`\)/ { inside = 1 } inside && !NF { exit } inside' \
        "doc/packaging.md" | tr '\n' ' ' | grep -o '`--fail-on[ =][^`]*`' | tr -d '`'
}

# Options as .ci/lintian --options prints them, one a line, each with its
# value where it takes one.
given() { sed -E 's/ (--|-[A-Za-z])/\n\1/g' <<<"$1"; }

# The levels of a --fail-on, sorted, one a line.
levels() { sed -n 's/^--fail-on[ =]//p' <<<"$1" | tr ',' '\n' | sort; }

@test "the levels it fails on are doc/packaging.md's, every tag of them is shown, and nothing else is asked" {
    doc=$(documented)
    [ -n "$doc" ] || { echo "doc/packaging.md has no paragraph that starts: CI's lintian policy (\`.ci/lintian\`), with a --fail-on"; false; }
    want_levels=$(levels "$doc")
    run --separate-stderr ".ci/lintian" --options
    [ "$status" = 0 ] && [ "${#lines[@]}" = 1 ] || { echo ".ci/lintian --options: status $status, output: $output"; false; }
    options=$(given "$output")
    got_levels=$(levels "$options")
    if [[ $got_levels != "$want_levels" ]]; then
        mismatch ".ci/lintian fails on $(sed -n 's/^--fail-on[ =]//p' <<<"$options"), where doc/packaging.md's policy says ${doc#--fail-on[ =]}"
    fi
    # What the documented levels need shown: nothing more, nothing less.
    want=$( {
        echo "--fail-on $(paste -sd , <<<"$got_levels")"
        ! grep -qx info <<<"$want_levels" || echo --display-info
        ! grep -qx pedantic <<<"$want_levels" || echo --pedantic
        ! grep -qx experimental <<<"$want_levels" || echo --display-experimental
    } | sort -u)
    got=$(sed -E 's/^--fail-on[ =](.*)/--fail-on \1/' <<<"$options" | while read -r o v; do
        [[ $o != --fail-on ]] || v=$(tr ',' '\n' <<<"$v" | sort | paste -sd ,)
        echo "$o${v:+ $v}"
    done | sort -u)
    if [[ $got != "$want" ]]; then
        mismatch ".ci/lintian's options are not the policy's:" \
            "$(diff <(echo "$want") <(echo "$got") | sed -n 's/^< /  missing: /p; s/^> /  not in the policy: /p')"
    fi
    passed
}

@test "it refuses to run on no package, and fails where lintian does" {
    expect 2 '' "usage: .ci/lintian PACKAGE... (or --options)" ".ci/lintian"
    run --separate-stderr ".ci/lintian" "$BATS_TEST_TMPDIR/nosuch.deb"
    [ "$status" = 1 ]
    [ "${lines[0]}" = "lintian: $BATS_TEST_TMPDIR/nosuch.deb" ]
}
