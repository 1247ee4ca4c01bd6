#!/usr/bin/env bats
# .ci/build-warnings: each kind of warning line it finds in a package
# build's log, and lines with the word that are none.

load helpers

# shellcheck disable=SC2016 # the linker's quotes, as it prints them
found=(
    "/build/heapcell-0.1/src/cell.cpp:42:17: warning: unused variable 'n' [-Wunused-variable]"
    "../src/cell.cpp:42:9: warning: unused variable 'n' [-Wunused-variable]"
    "src/cell.h:7: warning: \"HEAPCELL_X\" redefined"
    "cc1plus: warning: command-line option '-Wmissing-prototypes' is valid for C/ObjC but not for C++"
    "cc1: warning: command-line option '-std=c++17' is valid for C++/ObjC++ but not for C"
    "lto-wrapper: warning: using serial compilation of 2 LTRANS jobs"
    "c++: warning: /usr/lib/x86_64-linux-gnu/Scrt1.o: linker input file unused because linking not done"
    "x86_64-linux-gnu-g++-12: warning: -pipe ignored because -save-temps specified"
    "aarch64-linux-gnu-g++: warning: switch '-mbranch-protection=standard' is no longer supported"
    "clang++: warning: argument unused during compilation: '-no-pie' [-Wunused-command-line-argument]"
    "/usr/bin/clang++-14: warning: -Wl,-z,relro: 'linker' input unused [-Wunused-command-line-argument]"
    "/usr/bin/ld: warning: main.cpp.o: missing .note.GNU-stack section implies executable stack"
    "/usr/bin/ld: CMakeFiles/heapcell.dir/src/main.cpp.o: warning: relocation against \`cell' in read-only section \`.text'"
    "aarch64-linux-gnu-ld: warning: cannot find entry symbol _start; defaulting to 0000000000400078"
    "/usr/bin/x86_64-linux-gnu-ld.bfd: warning: -z relro ignored"
    "ld.gold: warning: hash table size 0"
    "CMakeFiles/heapcell.dir/src/main.cpp.o:(.text+0x12): warning: the use of \`tmpnam' is dangerous, better use \`mkstemp'"
    "/usr/lib/x86_64-linux-gnu/libc.a(tmpnam.o):(.gnu.warning.tmpnam+0x0): warning: the use of \`tmpnam' is dangerous"
    "CMake Warning at CMakeLists.txt:10 (message):"
    "CMake Warning:"
    "CMake Warning (dev) at CMakeLists.txt:3 (project):"
    "CMake Deprecation Warning at CMakeLists.txt:1 (cmake_minimum_required):"
    "dpkg-shlibdeps: warning: debian/heapcell/usr/bin/heapcell contains an unresolvable reference to symbol __aeabi_atexit@CXXABI_ARM_1.3.3: it's probably a plugin"
    "dpkg-gencontrol: warning: Depends field of package heapcell: substitution variable \${shlibs:Depends} used, but is not defined"
    "dpkg-architecture: warning: specified GNU system type aarch64-linux-gnu does not match CC system type x86_64-linux-gnu, try setting a correct CC environment variable"
    "dh: warning: Compatibility levels before 10 are deprecated (level 9 in use)"
    "dh_missing: warning: usr/share/doc/heapcell/LICENSE exists in debian/tmp but is not installed to anywhere"
    "qemu-aarch64: warning: TCG doesn't support requested feature"
    "qemu-s390x-static: warning: unsupported syscall 435"
    "/tmp/ccX1.s:42: Warning: ignoring changed section attributes for .text"
    "{standard input}:17: Warning: end of file not at end of a line; newline inserted"
)
none=(
    "/usr/bin/c++ -g -O2 -Wall -Wextra -Wformat -Werror=format-security -c ../src/warning.cpp -o CMakeFiles/heapcell.dir/src/warning.cpp.o"
    "[3/10] Building CXX object CMakeFiles/heapcell.dir/src/warning.cpp.o"
    "../src/warning.cpp:3:5: note: declared here"
    "In file included from ../src/warning.h:2,"
    "-- Performing Test HEAPCELL_CXX_Wall - Success"
    "dh_auto_configure -- --no-warn-unused-cli"
    "	cd obj-x86_64-linux-gnu && cmake -DCMAKE_BUILD_TYPE=None -GNinja --no-warn-unused-cli .."
    "   dh_auto_test -a -O--buildsystem=cmake\\+ninja"
    "  3/40 Test  #3: cli.warning_of_a_bad_address ....   Passed    0.01 sec"
    "    expected: /usr/bin/ld: warning: as a test's output shows it"
    "  CMake Warning, as a case's output quotes it"
    "W: heapcell: a lintian warning, which .ci/lintian judges"
    "dpkg-source: warning: extracting unsigned source package (heapcell_0.1-1.dsc)"
    "collect2: error: ld returned 1 exit status"
    "CMake Error at CMakeLists.txt:3 (project):"
)

@test "each kind of warning is found, and printed" {
    for line in "${found[@]}"; do
        printf '%s\n' "$line" >"$BATS_TEST_TMPDIR/log"
        expect 1 "$line" '' ".ci/build-warnings" "$BATS_TEST_TMPDIR/log"
    done
    passed
}

@test "a line with the word that is no warning is not found" {
    for line in "${none[@]}"; do
        printf '%s\n' "$line" >"$BATS_TEST_TMPDIR/log"
        expect 0 '' '' ".ci/build-warnings" "$BATS_TEST_TMPDIR/log"
    done
    passed
}

@test "in a whole log, the warnings alone, in order" {
    paste -d '\n' <(printf '%s\n' "${none[@]}") <(printf '%s\n' "${found[@]:0:${#none[@]}}") >"$BATS_TEST_TMPDIR/log"
    expect 1 "$(printf '%s\n' "${found[@]:0:${#none[@]}}")" '' ".ci/build-warnings" "$BATS_TEST_TMPDIR/log"
    printf '%s\n' "${none[@]}" >"$BATS_TEST_TMPDIR/log"
    expect 0 '' '' ".ci/build-warnings" "$BATS_TEST_TMPDIR/log"
    passed
}

@test "a log it cannot read is no verdict: status 2" {
    expect 2 '' "grep: $BATS_TEST_TMPDIR/nosuch: No such file or directory" ".ci/build-warnings" "$BATS_TEST_TMPDIR/nosuch"
    expect 2 '' "usage: .ci/build-warnings LOG" ".ci/build-warnings"
    passed
}
