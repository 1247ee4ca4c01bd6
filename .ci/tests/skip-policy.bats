#!/usr/bin/env bats
# .ci/skip-policy, in a tree of its own: a table of runs in doc/testing.md,
# test presets, debian/rules, and files that set HEAPCELL_SKIPS for their
# commands, as they agree and as each way they can disagree is refused.

load helpers

setup() {
    tree=$BATS_TEST_TMPDIR/tree
    rm -rf "$tree"
    mkdir -p "$tree/.ci" "$tree/doc" "$tree/debian/tests"
    cp ".ci/skip-policy" "$tree/.ci/"
    cat >"$tree/doc/testing.md" <<'EOF_DOC'
# Tests

| run | set in | `HEAPCELL_SKIPS` |
| --- | --- | --- |
| the test presets `release` and `clang` | `CMakePresets.json` | none |
| the test preset `static` | `CMakePresets.json` | `build` |
| the package build for amd64 | `debian/rules` | none |
| the package build for any other architecture | `debian/rules` | `tool` |
| the as-installed tests | `debian/tests/upstream-suite` | `debug-info,tool` |
| CI's Release build | `.ci/run` | `debug-info` |
| CI's sanitizer build | `.ci/run` | `build` |

Text after the table.
EOF_DOC
    cat >"$tree/CMakePresets.json" <<'EOF_JSON'
{
  "version": 6,
  "testPresets": [
    {"name": "base", "hidden": true, "environment": {"HEAPCELL_SKIPS": ""}},
    {"name": "other", "hidden": true, "environment": {"OTHER": "1"}},
    {"name": "release", "inherits": "base"},
    {"name": "clang", "inherits": ["other", "base"]},
    {"name": "static", "inherits": "base", "environment": {"HEAPCELL_SKIPS": "build"}}
  ]
}
EOF_JSON
    # shellcheck disable=SC2016 # make's expansions
    printf '%s\n' '#!/usr/bin/make -f' 'include /usr/share/dpkg/architecture.mk' \
        'ifeq ($(DEB_HOST_ARCH),amd64)' 'export HEAPCELL_SKIPS =' 'else' 'export HEAPCELL_SKIPS = tool' 'endif' \
        '%:' '	dh $@' >"$tree/debian/rules"
    chmod +x "$tree/debian/rules"
    printf '%s\n' 'fixture (0.1-1) unstable; urgency=medium' '' '  * A fixture.' '' \
        ' -- A Developer <developer@example.org>  Sun, 03 Jan 2027 12:00:00 +0000' >"$tree/debian/changelog"
    printf '%s\n' 'Source: fixture' 'Build-Depends: debhelper-compat (= 13)' '' 'Package: fixture' 'Architecture: any' \
        'Description: a fixture' ' of skip-policy.' >"$tree/debian/control"
    # shellcheck disable=SC2016 # the script's own expansion
    printf '%s\n' '#!/bin/sh' '# HEAPCELL_SKIPS=build in a comment is none' \
        'HEAPCELL_SKIPS=${HEAPCELL_SKIPS-debug-info,tool} ctest --test-dir build' >"$tree/debian/tests/upstream-suite"
    printf '%s\n' '#!/bin/sh' 'HEAPCELL_SKIPS=debug-info ctest --test-dir build/nodebug' \
        '(export HEAPCELL_SKIPS=build; ctest --test-dir build/sanitize)' >"$tree/.ci/run"
    git -C "$tree" init -q
    git -C "$tree" add .
}

# change FILE SED-SCRIPT: changes FILE of the tree, as it would be changed
# by hand (the tree's git knows it).
change() { sed -i "$2" "$tree/$1"; }
# add FILE LINE...: adds the lines to FILE of the tree, and has git know it.
add() { local f=$1; shift; printf '%s\n' "$@" >>"$tree/$f"; git -C "$tree" add "$f"; }

@test "a tree whose every place sets what its table says passes" {
    expect 0 "skip-policy: 8 allowances, each as doc/testing.md says" '' "$tree/.ci/skip-policy"
    passed
}

@test "debian/rules is judged by what dh_auto_test receives" {
    while IFS='|' read -r script reason; do
        setup
        change debian/rules "$script"
        expect 1 '' "skip-policy: $reason" "$tree/.ci/skip-policy"
    done <<'TABLE'
s/^export HEAPCELL_SKIPS =$/HEAPCELL_SKIPS =/|debian/rules gives dh_auto_test (unset) for amd64, where the table says (none)
s/^export HEAPCELL_SKIPS = tool$/HEAPCELL_SKIPS = tool/|debian/rules gives dh_auto_test (unset) for arm64, where the table says tool
s/^export HEAPCELL_SKIPS = tool$/export HEAPCELL_SKIPS = tool,debug-info/|debian/rules gives dh_auto_test tool,debug-info for arm64, where the table says tool
s/^ifeq (\$(DEB_HOST_ARCH),amd64)$/ifeq ($(DEB_HOST_ARCH),arm64)/|debian/rules gives dh_auto_test tool for amd64, where the table says (none)
$a override_dh_auto_test:\n\tHEAPCELL_SKIPS=tool dh_auto_test|debian/rules gives dh_auto_test tool for amd64, where the table says (none)
$a override_dh_auto_test:|debian/rules build-arch ran no dh_auto_test for amd64
TABLE
    passed
}

@test "a test preset is judged by what it inherits" {
    while IFS='|' read -r script reason; do
        setup
        change CMakePresets.json "$script"
        expect 1 '' "skip-policy: $reason" "$tree/.ci/skip-policy"
    done <<'TABLE'
/"static"/s/, "environment": {"HEAPCELL_SKIPS": "build"}//|the test preset static allows '', not 'build'
/"clang"/s/\["other", "base"\]/"other"/|the test preset clang allows '(unset)', not ''
/"release"/s/"inherits": "base"/"environment": {"HEAPCELL_SKIPS": null}/|the test preset release allows '(unset)', not ''
/"base"/s/"HEAPCELL_SKIPS": ""/"HEAPCELL_SKIPS": "tool"/|the test preset release allows 'tool', not ''
TABLE
    passed
}

@test "every other file is judged by what its commands receive, and the table must name every place" {
    while IFS=@ read -r file script reason; do
        setup
        if [[ $script == add:* ]]; then add "$file" "${script#add:}"; else change "$file" "$script"; fi
        expect 1 '' "skip-policy: $reason" "$tree/.ci/skip-policy"
    done <<'TABLE'
.ci/run@s/^HEAPCELL_SKIPS=debug-info ctest/HEAPCELL_SKIPS=debug-info; ctest/@.ci/run sets HEAPCELL_SKIPS for no command, on line 2:HEAPCELL_SKIPS=debug-info
.ci/run@s/^HEAPCELL_SKIPS=debug-info ctest/HEAPCELL_SKIPS=debug-info \&\& ctest/@.ci/run sets HEAPCELL_SKIPS for no command, on line 2:HEAPCELL_SKIPS=debug-info
.ci/run@s/=debug-info ctest/=debug-info,tool ctest/@.ci/run sets build, debug-info,tool, where the table says build, debug-info
.ci/run@add:HEAPCELL_SKIPS= ctest --test-dir build/plain@.ci/run sets (none), build, debug-info, where the table says build, debug-info
debian/tests/upstream-suite@s/debug-info,tool}/tool}/@debian/tests/upstream-suite sets tool, where the table says debug-info,tool
.ci/other@add:HEAPCELL_SKIPS=build ctest@.ci/other sets HEAPCELL_SKIPS, but the table has no row for it
CMakePresets.json@s/^  \]$/  , {"name": "debug", "inherits": "base"}]/@the table has no row for the test preset debug
doc/testing.md@/`static`/d@the table has no row for the test preset static
doc/testing.md@s/`debian\/tests\/upstream-suite`/`debian\/tests\/nosuch`/@debian/tests/nosuch, named for 'the as-installed tests', is not in the tree
doc/testing.md@/^| run |/s/`HEAPCELL_SKIPS`/skips/@no table of runs in doc/testing.md
TABLE
    passed
}

@test "another way to give a command the list is accepted: export" {
    change .ci/run 's/^HEAPCELL_SKIPS=debug-info ctest/export HEAPCELL_SKIPS=debug-info; ctest/'
    expect 0 "skip-policy: 8 allowances, each as doc/testing.md says" '' "$tree/.ci/skip-policy"
    passed
}
