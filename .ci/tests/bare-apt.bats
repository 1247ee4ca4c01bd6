#!/usr/bin/env bats
# .ci/bare-apt on a tree that stands for an unpacked system: what it makes
# of apt's configuration and lists, and the trees it refuses.

@test "takes yes for apt's question, and leaves no package list but the lock" {
    root=$BATS_TEST_TMPDIR/root
    mkdir -p "$root/etc/apt/apt.conf.d" "$root/var/lib/apt/lists/partial"
    touch "$root/var/lib/apt/lists/lock" "$root/var/lib/apt/lists/deb.debian.org_debian_dists_sid_InRelease" \
        "$root/var/lib/apt/lists/partial/kept"
    run "$BATS_TEST_DIRNAME/../bare-apt" "$root"
    [ "$status" = 0 ]
    [ "$(cat "$root/etc/apt/apt.conf.d/90yes")" = 'APT::Get::Assume-Yes "true";' ]
    [ "$(cd "$root/var/lib/apt/lists" && find . -type f | sort | paste -sd ' ')" = "./lock ./partial/kept" ]
}

@test "refuses a tree that holds no system with apt" {
    mkdir -p "$BATS_TEST_TMPDIR/empty"
    run "$BATS_TEST_DIRNAME/../bare-apt" "$BATS_TEST_TMPDIR/empty"
    [[ $status = 1 && $output == *"holds no system with apt" ]]
}
