// What heapcell's report must look like: see expect.h.

#include "expect.h"

#include <regex>

#include <gtest/gtest.h>

// Checks a run's stdout against the two-line report, in which only the address varies. address_on
// judges a single line, and address, printed and leading_part build on it. These answer a mismatch
// with nothing or false, while expect_report records test failures.
std::string const line1_label = "The HEAP ADDRESS stored in ptr is ";
std::string const line2 = "The VALUE stored at that address is 1.9\n";

std::optional<std::string> address_on(const std::string &line)
{
    // One to 16 lower-case digits without a leading zero, so a null address is refused.
    static std::regex const hex("0x[1-9a-f][0-9a-f]{0,15}");
    if (line.compare(0, line1_label.size(), line1_label) != 0)
        return std::nullopt;
    std::string const rest = line.substr(line1_label.size());
    if (!std::regex_match(rest, hex))
        return std::nullopt;
    return rest;
}

std::optional<std::string> address(const std::string &out)
{
    std::size_t const nl = out.find('\n');
    if (nl == std::string::npos || out.substr(nl + 1) != line2)
        return std::nullopt;
    return address_on(out.substr(0, nl));
}

std::optional<std::string> printed(const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
        if (auto addr = address_on(line))
            return addr;
    return std::nullopt;
}

// std::stoull throws when there are no digits or the value exceeds its range.
std::uintptr_t number(const std::string &hex)
{
    return static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16));
}

bool leading_part(const std::string &out)
{
    if (out.size() <= line1_label.size())
        return line1_label.compare(0, out.size(), out) == 0;
    if (out.compare(0, line1_label.size(), line1_label) != 0)
        return false;
    std::size_t const nl = out.find('\n');
    if (nl == std::string::npos) {
        // The nested optional groups accept a cut at any character: nothing, "0", "0x", "0x5" and
        // so on.
        static std::regex const partial("(0(x([1-9a-f][0-9a-f]{0,15})?)?)?");
        return std::regex_match(out.substr(line1_label.size()), partial);
    }
    std::string const rest = out.substr(nl + 1);
    return address_on(out.substr(0, nl)) && rest.size() <= line2.size() &&
           line2.compare(0, rest.size(), rest) == 0;
}

void expect_report(const result &r)
{
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::optional<std::string> const addr = address(r.out);
    // ASSERT_TRUE returns from the function on failure, so addr is not dereferenced when empty.
    ASSERT_TRUE(addr) << "stdout is not the report";
    std::size_t const nl = r.out.find('\n') + 1;
    // The label's 34 characters and the line feed make 35; a 14-character address gives 49.
    EXPECT_EQ(nl, 35 + addr->size());
    EXPECT_EQ(r.out.size() - nl, 40U);
    EXPECT_EQ(r.out.substr(nl), line2);
}
