#!/usr/bin/env bats
# .ci/heapcell-commands in a tree of its own, with and without a
# heapcell_commands built there (a stand-in that prints its arguments).

setup() {
    tree=$BATS_TEST_TMPDIR/tree
    mkdir -p "$tree/.ci"
    cp "$BATS_TEST_DIRNAME/../heapcell-commands" "$tree/.ci/"
}

@test "runs heapcell_commands on the files given, from anywhere" {
    mkdir -p "$tree/build/release/tests"
    printf '#!/bin/sh\nprintf "%%s\\0" "$@"\n' >"$tree/build/release/tests/heapcell_commands"
    chmod +x "$tree/build/release/tests/heapcell_commands"
    run bash -c "cd '$BATS_TEST_TMPDIR' && '$tree/.ci/heapcell-commands' README.md TOUR.md | tr '\\0' ' '"
    [ "$status" = 0 ]
    [ "$output" = "README.md TOUR.md " ]
}

@test "refuses where the README's test command has not built it" {
    run "$tree/.ci/heapcell-commands" README.md
    [ "$status" = 1 ]
    [ "$output" = "heapcell-commands: no build/release/tests/heapcell_commands: the README's test command builds it" ]
}
