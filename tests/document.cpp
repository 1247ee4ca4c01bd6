// What the tests read of heapcell's documents: see document.h.

#include "document.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <utility>

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

std::vector<block> markdown_blocks(const std::string &path)
{
    std::istringstream in(file_text(path));
    std::vector<block> found;
    std::string heading;
    bool inside = false;
    bool hidden = false;
    std::size_t indent = 0;
    static std::regex const fence(R"(( *)```(.*))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // What an HTML comment of more than one line holds is not shown, as
        // the part of a document that only its installed copy has.
        if (hidden) {
            hidden = line.find("-->") == std::string::npos;
        } else if (!inside && line.rfind("<!--", 0) == 0 && line.find("-->") == std::string::npos) {
            hidden = true;
        } else if (std::regex_match(line, m, fence)) {
            inside = !inside;
            if (inside) {
                indent = static_cast<std::size_t>(m[1].length());
                found.push_back({heading, m[2], {}});
            }
        } else if (inside) {
            // A block in a list item is indented as the item is.
            std::size_t const blanks = line.find_first_not_of(' ');
            found.back().lines.push_back(line.substr(std::min({indent, blanks, line.size()})));
        } else if (line.rfind("## ", 0) == 0) {
            heading = line.substr(3);
        }
    }
    return found;
}

namespace {

// A line of roff as the reader sees it, for the few escapes the manual
// page's examples use.
std::string unroff(const std::string &line)
{
    static std::pair<char const *, char const *> const escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\&", ""}, {"\\e", "\\"}};
    std::string o;
    for (std::size_t i = 0; i < line.size();) {
        bool done = false;
        for (auto [from, to] : escapes) {
            std::string const f = from;
            if (line.compare(i, f.size(), f) == 0) {
                o += to;
                i += f.size();
                done = true;
                break;
            }
        }
        if (!done)
            o += line[i++];
    }
    return o;
}

bool continued(const std::string &line)
{
    return !line.empty() && line.back() == '\\';
}

} // namespace

std::vector<block> roff_blocks(const std::string &path)
{
    std::istringstream in(file_text(path));
    std::vector<block> found;
    std::string heading;
    bool inside = false;
    std::string info;
    for (std::string line; std::getline(in, line);) {
        if (line == ".EX" || line == ".EE") {
            inside = line == ".EX";
            if (inside)
                found.push_back({heading, info, {}});
            info.clear();
        } else if (inside) {
            found.back().lines.push_back(unroff(line));
        } else if (line.rfind(".\\\" ", 0) == 0) {
            // A comment before an example, with at most .RS between, gives
            // its info string.
            info = line.substr(4);
        } else if (line != ".RS") {
            info.clear();
            if (line.rfind(".SH ", 0) == 0)
                heading = line.substr(4);
        }
    }
    return found;
}

std::vector<session> sessions(const block &b)
{
    std::vector<session> found;
    bool more = false;
    for (const auto &line : b.lines) {
        if (more)
            found.back().command += "\n" + line;
        else if (line.rfind("$ ", 0) == 0)
            found.push_back({line.substr(2), {}});
        else if (!found.empty())
            found.back().output.push_back(line);
        more = !found.empty() && found.back().output.empty() && continued(line);
    }
    return found;
}

bool typed(const block &b)
{
    return b.info == "sh";
}

std::vector<std::string> commands(const block &b)
{
    std::vector<std::string> found;
    bool more = false;
    for (const auto &line : b.lines) {
        if (more)
            found.back() += "\n" + line;
        else if (!line.empty())
            found.push_back(line);
        more = continued(line);
    }
    return found;
}

namespace {

std::string trimmed(std::string line)
{
    static std::regex const pid("==[0-9]+==");
    line = std::regex_replace(line, pid, "==PID==");
    line.erase(line.find_last_not_of(" \t\r") + 1);
    return line;
}

bool line_shows(const std::string &shown, const std::string &printed)
{
    if (shown.find("...") == std::string::npos)
        return shown == printed;
    static std::regex const special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    std::size_t at = 0;
    for (std::size_t dots; (dots = shown.find("...", at)) != std::string::npos; at = dots + 3)
        pattern += std::regex_replace(shown.substr(at, dots - at), special, "\\$&") + ".*";
    pattern += std::regex_replace(shown.substr(at), special, "\\$&");
    return std::regex_match(printed, std::regex(pattern));
}

} // namespace

bool shows(const std::vector<std::string> &shown, const std::vector<std::string> &printed)
{
    std::vector<std::string> want;
    std::vector<std::string> got;
    for (const auto &line : shown)
        want.push_back(trimmed(line));
    for (const auto &line : printed)
        got.push_back(trimmed(line));
    while (!got.empty() && got.back().empty())
        got.pop_back();
    // matched[i][j]: the first i lines shown are the first j printed.
    std::vector<std::vector<bool>> matched(want.size() + 1, std::vector<bool>(got.size() + 1));
    matched[0][0] = true;
    for (std::size_t i = 1; i <= want.size(); ++i) {
        bool const any = want[i - 1] == "...";
        for (std::size_t j = 0; j <= got.size(); ++j)
            matched[i][j] =
                (any && (matched[i - 1][j] || (j > 0 && matched[i][j - 1]))) ||
                (!any && j > 0 && matched[i - 1][j - 1] && line_shows(want[i - 1], got[j - 1]));
    }
    return matched[want.size()][got.size()];
}
