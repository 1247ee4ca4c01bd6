#!/usr/bin/env bats
# .ci/fortify BUILD-DIR [LEVEL] on build directories of its own, whose
# compile_commands.json compiles main.cpp with the flags of each case.

# fortify FLAGS [LEVEL]: .ci/fortify on a build whose main.cpp has FLAGS.
fortify() {
    local d=$BATS_TEST_TMPDIR/build
    mkdir -p "$d"
    jq -n --arg c "/usr/bin/c++ $1 -o CMakeFiles/heapcell.dir/main.cpp.o -c /src/main.cpp" \
        '[{directory: "/src", command: $c, file: "/src/main.cpp"}]' >"$d/compile_commands.json"
    run "$BATS_TEST_DIRNAME/../fortify" "$d" "${@:2}"
}

@test "accepts one _FORTIFY_SOURCE at the level asked, 2 by default" {
    fortify "-O2 -D_FORTIFY_SOURCE=2 -g"
    [[ $status = 0 && $output == *": main.cpp: _FORTIFY_SOURCE=2" ]]
    fortify "-O2 -Wp,-D_FORTIFY_SOURCE=3" 3
    [ "$status" = 0 ]
}

@test "refuses none, another level, or two" {
    for flags in "-O2 -g" "-O2 -D_FORTIFY_SOURCE=3" "-O2 -D_FORTIFY_SOURCE=2 -D_FORTIFY_SOURCE=2" \
        "-D_FORTIFY_SOURCE=2 -Wp,-D_FORTIFY_SOURCE=3"; do
        fortify "$flags"
        [ "$status" = 1 ] || { echo "accepted: $flags"; false; }
        [[ $output == *"not _FORTIFY_SOURCE=2 alone"* ]]
    done
    fortify "-O2 -D_FORTIFY_SOURCE=2" 3
    [ "$status" = 1 ]
}

@test "refuses a build directory with no compile commands" {
    run "$BATS_TEST_DIRNAME/../fortify" "$BATS_TEST_TMPDIR"
    [[ $status = 1 && $output == *"compile_commands.json does not exist"* ]]
}
