#!/usr/bin/env bats
# .ci/platforms on small trees of its own: a table of targets, a table of
# architectures, and a doc/platforms.md with the two tables made from them.
# Each case changes one of them, and must be accepted or refused as it says.

setup() {
    tree=$BATS_TEST_TMPDIR/tree
    mkdir -p "$tree/.ci" "$tree/doc"
    cp "$BATS_TEST_DIRNAME/../platforms" "$BATS_TEST_DIRNAME/../target" "$tree/.ci/"
    cat >"$tree/.ci/targets" <<'END'
alpha amd64 - - - - - bare
alpha arm64 aarch64 yes multiarch host - -
alpha s390x s390x - multiarch host - -
beta amd64 - - - - - bare,sbuild
beta arm64 aarch64 - multiarch own - -
END
    cat >"$tree/.ci/architectures" <<'END'
# arch order segments flags machine
amd64 little apart -fcf-protection Advanced Micro Devices X86-64
arm64 little - -mbranch-protection=standard AArch64
s390x big - - IBM S/390
END
}

# doc [ROW...]: doc/platforms.md, with the table of targets that .ci/target
# table makes, then the table of hardening of the rows given, on stdin
# where none is given.
doc() {
    {
        echo "# Platforms"
        echo
        "$tree/.ci/target" table
        echo
        echo "Hardening:"
        echo
        echo "| architecture | hardening besides the common set |"
        echo "| --- | --- |"
        if (($#)); then printf '%s\n' "$@"; else cat; fi
        echo
        echo "The end."
    } >"$tree/doc/platforms.md"
}
# The table of hardening of the tree's own rows.
hardening() {
    doc <<'END'
| amd64 | `-fcf-protection`; a read-only first segment |
| arm64 | `-mbranch-protection=standard` |
| the others | none |
END
}

@test "accepts tables that agree" {
    hardening
    run "$tree/.ci/platforms"
    [ "$status" = 0 ]
    [[ $output == "platforms: doc/platforms.md's tables are"* ]]
}

@test "accepts architectures grouped, and no row for the others" {
    echo "beta i386 - yes multiarch - - -" >>"$tree/.ci/targets"
    cat >"$tree/.ci/architectures" <<'END'
amd64 little apart -fcf-protection Advanced Micro Devices X86-64
i386 little apart -fcf-protection Intel 80386
arm64 little - -mbranch-protection=standard,-mfoo AArch64
s390x big apart - IBM S/390
END
    doc <<'END'
| amd64, i386 | `-fcf-protection`; a read-only first segment |
| arm64 | `-mbranch-protection=standard`; `-mfoo` |
| s390x | a read-only first segment |
END
    run "$tree/.ci/platforms"
    [ "$status" = 0 ]
}

@test "refuses a target without expectations, and expectations without a target or twice" {
    # FILE|ROW|what .ci/platforms must say
    cases=(
        ".ci/targets|beta ppc64 ppc64 - multiarch own - -|platforms: ppc64: a target of .ci/targets, with no row in .ci/architectures"
        ".ci/architectures|mipsel little - - MIPS R3000|platforms: mipsel: a row of .ci/architectures, but no target of .ci/targets"
        ".ci/architectures|s390x big - - IBM S/390|platforms: s390x: more than one row in .ci/architectures"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r file row said <<<"$c"
        cp "$tree/$file" "$tree/$file.orig"
        echo "$row" >>"$tree/$file"
        hardening
        run "$tree/.ci/platforms"
        mv "$tree/$file.orig" "$tree/$file"
        [ "$status" = 1 ] || { echo "$file, with '$row': status $status, not 1"; return 1; }
        [[ $output == *"$said"* ]] || { echo "$file, with '$row': '$output', not '$said'"; return 1; }
    done
}

@test "refuses a table of hardening that is not the rows'" {
    for wrong in "| arm64 | none |" "| arm64, s390x | \`-mbranch-protection=standard\` |"; do
        doc "| amd64 | \`-fcf-protection\`; a read-only first segment |" "$wrong" "| the others | none |"
        run "$tree/.ci/platforms"
        [ "$status" = 1 ]
        [[ $output == *"doc/platforms.md's table of hardening is not the one made from .ci/architectures"* ]]
    done
}

@test "refuses a table of targets that is not the rows'" {
    hardening
    sed -i 's/| s390x | the package; the report under qemu-user |/| s390x | the package |/' "$tree/doc/platforms.md"
    run "$tree/.ci/platforms"
    [ "$status" = 1 ]
    [[ $output == *"doc/platforms.md's table is not the one .ci/target table makes"* ]]
}
