#!/usr/bin/env bats
# .ci/failure-lines: what a first build may print, and what reads as a
# failure to a new user.

load helpers

accept=(
    "-- The CXX compiler identification is GNU 12.2.0"
    "-- Check for working CXX compiler: /usr/bin/c++ - skipped"
    "-- heapcell: hardening that this toolchain takes: -fstack-protector-strong -zrelro"
    "-- heapcell: builds without its tests, which need GoogleTest (on Debian: apt-get install libgtest-dev)"
    "[2/3] Linking CXX executable heapcell"
    "The VALUE stored at that address is 1.9"
)
refuse=(
    "-- Performing Test HEAPCELL_CXX_mbranch_protection_standard - Failed"
    "-- Could NOT find GTest (missing: GTEST_INCLUDE_DIR)"
    "-- heapcell: the tests need GoogleTest, which was not found"
    "CMake Error at CMakeLists.txt:3 (project):"
    "FAILED: CMakeFiles/run"
)

@test "lines a first build may print are no failure" {
    for line in "${accept[@]}"; do
        expect 0 '' '' ".ci/failure-lines" <<<"$line"
    done
    expect 0 '' '' ".ci/failure-lines" < <(printf '%s\n' "${accept[@]}")
    passed
}

@test "each line that reads as a failure is printed with its number" {
    for line in "${refuse[@]}"; do
        expect 1 "1:$line" '' ".ci/failure-lines" <<<"$line"
    done
    passed
}

@test "in a whole build's output, the failures alone, from a file or stdin" {
    printf '%s\n' "${accept[0]}" "${refuse[0]}" "${accept[1]}" "${accept[2]}" "${refuse[1]}" >"$BATS_TEST_TMPDIR/log"
    expect 1 "2:${refuse[0]}"$'\n'"5:${refuse[1]}" '' ".ci/failure-lines" "$BATS_TEST_TMPDIR/log"
    expect 1 "2:${refuse[0]}"$'\n'"5:${refuse[1]}" '' ".ci/failure-lines" <"$BATS_TEST_TMPDIR/log"
    passed
}
