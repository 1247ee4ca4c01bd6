// What heapcell's report must look like, for the tests' expectations.

#pragma once

#include "harness.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The report's first line up to the address, and its whole second line.
extern std::string const line1_label;
extern std::string const line2;

// The address on a line that is the report's first line, without its line
// feed, or nothing for any other line.
std::optional<std::string> address_on(const std::string &line);

// The address heapcell printed, or nothing when stdout is not exactly the
// two-line report.
std::optional<std::string> address(const std::string &out);

// The address on the report's first line, wherever it stands among a tool's
// own lines.
std::optional<std::string> printed(const std::vector<std::string> &lines);

// An address in hexadecimal, with or without 0x and leading zeros, as a
// number.
std::uintptr_t number(const std::string &hex);

// Whether out is a leading part of some report, byte for byte: what a run
// that stopped partway through could have written.
bool leading_part(const std::string &out);

// The run wrote exactly the report, nothing on stderr, and exited with 0.
void expect_report(const result &r);
