// The skip policy: which kinds of skip a run allows, by the list in
// HEAPCELL_SKIPS that each run sets.

#include "harness.h"

#include <gtest/gtest.h>

namespace {

TEST(skips, a_run_allows_the_kinds_it_lists_and_every_kind_where_it_lists_none)
{
    struct row {
        const char *list; // HEAPCELL_SKIPS, or nullptr where unset
        skip kind;
        bool allowed;
    };
    row const rows[] = {
        // Unset, as in a plain ctest: every kind.
        {nullptr, skip::emulator, true},
        {nullptr, skip::debug_info, true},
        {nullptr, skip::tool, true},
        {nullptr, skip::build, true},
        // Empty, as in the test presets: none.
        {"", skip::emulator, false},
        {"", skip::debug_info, false},
        {"", skip::tool, false},
        {"", skip::build, false},
        // One kind, as in the static and sanitize presets: that one alone.
        {"build", skip::build, true},
        {"build", skip::tool, false},
        {"build", skip::emulator, false},
        // A list, as the as-installed tests set it: each kind in it.
        {"debug-info,tool", skip::debug_info, true},
        {"debug-info,tool", skip::tool, true},
        {"debug-info,tool", skip::build, false},
        {"debug-info,tool", skip::emulator, false},
        // Names are matched exactly.
        {"tools", skip::tool, false},
        {"debug", skip::debug_info, false},
        {" tool", skip::tool, false},
        {"debug_info", skip::debug_info, false},
        {"Tool", skip::tool, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(allows(r.list, r.kind), r.allowed)
            << "HEAPCELL_SKIPS=" << (r.list == nullptr ? "(unset)" : quote(r.list)) << ", kind "
            << name_of(r.kind);
}

} // namespace
