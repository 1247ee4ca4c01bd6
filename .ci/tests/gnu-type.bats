#!/usr/bin/env bats
# .ci/gnu-type: the GNU types of Debian architectures, as this machine's
# dpkg-architecture names them, and a name it must refuse.

@test "names the GNU type of each architecture of .ci/architectures" {
    declare -A want=([amd64]=x86_64-linux-gnu [i386]=i686-linux-gnu [arm64]=aarch64-linux-gnu
        [armel]=arm-linux-gnueabi [armhf]=arm-linux-gnueabihf [mipsel]=mipsel-linux-gnu
        [mips64el]=mips64el-linux-gnuabi64 [ppc64el]=powerpc64le-linux-gnu [s390x]=s390x-linux-gnu
        [riscv64]=riscv64-linux-gnu [loong64]=loongarch64-linux-gnu)
    while read -r arch; do
        run "$BATS_TEST_DIRNAME/../gnu-type" "$arch"
        [ "$status" = 0 ]
        [ "$output" = "${want[$arch]}" ] || { echo "$arch: $output, not ${want[$arch]}"; false; }
    done < <(awk '!/^#/ && NF { print $1 }' "$BATS_TEST_DIRNAME/../architectures")
}

@test "refuses a name that is no architecture" {
    run "$BATS_TEST_DIRNAME/../gnu-type" ppc65
    [[ $status = 1 && $output == "gnu-type: dpkg-architecture knows no architecture ppc65" ]]
}
