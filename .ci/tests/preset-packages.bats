#!/usr/bin/env bats
# .ci/preset-packages on tables of presets of its own, written as
# doc/builds.md writes its table: those it must read, with the packages it
# must print, and those it must refuse.

# table: a document with a table of presets of the rows on stdin.
table() {
    {
        echo "# Builds"
        echo
        echo "| preset | what | also needs |"
        echo "| --- | --- | --- |"
        cat
        echo
        echo "After the table, \`not-a-package\` is not read."
    } >"$BATS_TEST_TMPDIR/builds.md"
}
packages() { "$BATS_TEST_DIRNAME/../preset-packages" "$BATS_TEST_TMPDIR/builds.md"; }

@test "reads the packages of each row, once each, in order" {
    table <<'END'
| `release` | the default | |
| `clang` | with clang++ | `clang` |
| `sanitize` | built with `CXX=clang++` | with clang: `clang`, `libclang-rt-dev` and `llvm` |
| `lint` | linters | `clang-tidy`, `cppcheck` |
| `bench` | the benchmark | `libbenchmark-dev` |
| `odd` | names | `g++-12`, `libstdc++6` and `lib.x+y` |
END
    run packages
    [ "$status" = 0 ]
    [ "$output" = "$(printf '%s\n' clang libclang-rt-dev llvm clang-tidy cppcheck libbenchmark-dev g++-12 libstdc++6 lib.x+y)" ]
}

@test "reads this tree's doc/builds.md" {
    run "$BATS_TEST_DIRNAME/../preset-packages"
    [ "$status" = 0 ]
    [ -n "$output" ]
}

@test "refuses a cell that holds more than names of packages" {
    while IFS= read -r cell; do
        table <<<"| \`clang\` | with clang++ | $cell |"
        run packages
        [ "$status" = 1 ] || { echo "accepted: $cell"; false; }
        [[ $output == "preset-packages: "*"builds.md:5: "* ]]
    done <<'END'
`CXX=clang++`
`clang` (the compiler)
clang
`clang`, then `llvm`
`Clang`
`-lfoo`
END
}

@test "refuses a row that is not of three cells, and a document with no table" {
    table <<<"| \`clang\` | with clang++ | \`clang\` | more |"
    run packages
    [[ $status = 1 && $output == *"not a row of three cells" ]]
    echo "no table" >"$BATS_TEST_TMPDIR/builds.md"
    run packages
    [[ $status = 1 && $output == *": no table of presets" ]]
}
