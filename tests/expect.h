// What heapcell's report must look like, for the tests' expectations.

#pragma once

#include "harness.h"

#include <optional>
#include <string>

// The report's first line up to the address, and its second line.
extern std::string const first;
extern std::string const second;

// The address heapcell printed, or nothing when stdout is not exactly the
// two-line report.
std::optional<std::string> address(const std::string &out);

// Whether out is a leading part of some report, byte for byte: what a run
// that stopped partway through could have written.
bool leading_part(const std::string &out);

// The run wrote exactly the report, nothing on stderr, and exited with 0.
void expect_report(const result &r);
