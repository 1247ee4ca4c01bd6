#!/usr/bin/env bats
# .ci/binary on small programs built here with this machine's g++, hardened
# or not, and on compile commands of its own (compile_commands.json): what
# it must accept, and what it must refuse, each for the reason it gives.
# The expectations of each architecture are .ci/architectures' rows.

setup_file() {
    dir=$BATS_FILE_TMPDIR
    printf '#include <stdio.h>\nint main(int c, char **v) { char b[64]; snprintf(b, sizeof b, "%%s", v[c - 1]); puts(b); }\n' >"$dir/p.c"
    hardened=(-O2 -fPIE -fstack-protector-all -z relro -z now -z noexecstack)
    gcc "${hardened[@]}" -pie "$dir/p.c" -o "$dir/dynamic"
    gcc "${hardened[@]}" -static-pie "$dir/p.c" -o "$dir/static"
    gcc "${hardened[@]}" -pie -z lazy "$dir/p.c" -o "$dir/lazy"
    gcc "${hardened[@]}" -pie -z noseparate-code "$dir/p.c" -o "$dir/together"
    gcc -O2 -fPIE -fno-stack-protector -pie -z relro -z now "$dir/p.c" -o "$dir/unprotected"
}

binary() { "$BATS_TEST_DIRNAME/../binary" "$@"; }

# A build directory whose compile_commands.json compiles main.cpp with the
# flags given.
build_dir() {
    local d=$BATS_TEST_TMPDIR/build
    mkdir -p "$d"
    jq -n --arg c "/usr/bin/c++ $* -o CMakeFiles/heapcell.dir/main.cpp.o -c /src/main.cpp" \
        '[{directory: "/src", command: $c, file: "/src/main.cpp"}]' >"$d/compile_commands.json"
    echo "$d"
}

@test "accepts hardened programs of this machine's architecture" {
    run binary "$BATS_FILE_TMPDIR/dynamic" amd64 dynamic
    [ "$status" = 0 ]
    [[ ${lines[-1]} == *": Advanced Micro Devices X86-64, little endian, dynamic, hardened as expected" ]]
    run binary "$BATS_FILE_TMPDIR/static" amd64 static-pie
    [ "$status" = 0 ]
}

@test "refuses an architecture that .ci/architectures has no row for" {
    run binary "$BATS_FILE_TMPDIR/dynamic" ppc64 dynamic
    [ "$status" = 1 ]
    [[ $output == *"no expectations for ppc64: .ci/architectures has no row for it" ]]
}

@test "refuses a program of another machine or byte order" {
    run binary "$BATS_FILE_TMPDIR/dynamic" arm64 dynamic
    [ "$status" = 1 ]
    [[ $output == *": not built for AArch64" ]]
    run binary "$BATS_FILE_TMPDIR/dynamic" s390x dynamic
    [ "$status" = 1 ]
    [[ $output == *": not built for IBM S/390" ]]
}

@test "refuses a program linked otherwise, or less hardened" {
    run binary "$BATS_FILE_TMPDIR/dynamic" amd64 static-pie
    [[ $status = 1 && $output == *": not a static PIE" ]]
    run binary "$BATS_FILE_TMPDIR/static" amd64 dynamic
    [[ $status = 1 && $output == *": not a dynamic PIE" ]]
    run binary "$BATS_FILE_TMPDIR/lazy" amd64 dynamic
    [[ $status = 1 && $output == *": not bound at start" ]]
    run binary "$BATS_FILE_TMPDIR/unprotected" amd64 dynamic
    [[ $status = 1 && $output == *": glibc's stack protector is not called" ]]
}

@test "refuses code and read-only data together where the row asks them apart" {
    run binary "$BATS_FILE_TMPDIR/together" amd64 dynamic
    [[ $status = 1 && $output == *": the first LOAD segment is 'R E', not read-only" ]]
}

@test "accepts the compile flags that the row asks, fortified once at level 2" {
    common=(-fPIE -fstack-protector-strong -fstack-clash-protection)
    run binary "$BATS_FILE_TMPDIR/dynamic" amd64 dynamic \
        "$(build_dir -O2 -D_FORTIFY_SOURCE=2 "${common[@]}" -fcf-protection -g)"
    [ "$status" = 0 ]
}

@test "refuses compile flags that lack the row's, or fortify otherwise" {
    common=(-fPIE -fstack-protector-strong -fstack-clash-protection)
    run binary "$BATS_FILE_TMPDIR/dynamic" amd64 dynamic "$(build_dir -O2 -D_FORTIFY_SOURCE=2 "${common[@]}" -g)"
    [[ $status = 1 && $output == *": main.cpp is compiled without -fcf-protection" ]]
    for fortify in "" "-D_FORTIFY_SOURCE=3" "-D_FORTIFY_SOURCE=2 -D_FORTIFY_SOURCE=2"; do
        read -ra defines <<<"$fortify"
        run binary "$BATS_FILE_TMPDIR/dynamic" amd64 dynamic \
            "$(build_dir -O2 "${defines[@]}" "${common[@]}" -fcf-protection -g)"
        [[ $status = 1 && $output == *"main.cpp is not fortified as an optimised build is"* ]]
    done
}
