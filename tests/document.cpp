// What the tests read of heapcell's documents: see document.h.

#include "document.h"

#include <algorithm>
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

std::regex const fence_pattern(R"(( *)```(.*))");

// What a line of a Markdown file is to its reader, read in order.
enum class seen { hidden, fence, code, text };

struct markdown {
    std::string heading; // the last "## " heading read, or ""
    bool inside = false; // in a fenced code block
    bool hidden = false;
    seen next(const std::string &line);
};

seen markdown::next(const std::string &line)
{
    // What an HTML comment of more than one line holds is not shown, as the
    // part of a document that only its installed copy has.
    if (hidden) {
        hidden = line.find("-->") == std::string::npos;
        return seen::hidden;
    }
    if (!inside && line.rfind("<!--", 0) == 0 && line.find("-->") == std::string::npos) {
        hidden = true;
        return seen::hidden;
    }
    if (std::regex_match(line, fence_pattern)) {
        inside = !inside;
        return seen::fence;
    }
    if (inside)
        return seen::code;
    if (line.rfind("## ", 0) == 0)
        heading = line.substr(3);
    return seen::text;
}

} // namespace

std::vector<block> markdown_blocks(const std::string &path)
{
    std::istringstream in(file_text(path));
    std::vector<block> found;
    markdown md;
    std::size_t indent = 0;
    for (std::string line; std::getline(in, line);) {
        seen const s = md.next(line);
        std::smatch m;
        if (s == seen::fence && md.inside && std::regex_match(line, m, fence_pattern)) {
            indent = static_cast<std::size_t>(m[1].length());
            found.push_back({md.heading, m[2], {}});
        } else if (s == seen::code) {
            // A block in a list item is indented as the item is.
            std::size_t const blanks = line.find_first_not_of(' ');
            found.back().lines.push_back(line.substr(std::min({indent, blanks, line.size()})));
        }
    }
    return found;
}

namespace {

// The code spans of a list item's lead, its text up to the first colon
// outside a code span that ends it or comes before a blank, where the text
// begins with a code span; none otherwise.
std::vector<std::string> lead_spans(const std::string &text)
{
    auto run = [&](std::size_t at) {
        return std::min(text.find_first_not_of('`', at), text.size()) - at;
    };
    std::vector<std::string> spans;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '`') {
            // A span ends at the next run of as many backticks.
            std::size_t const n = run(i);
            std::size_t end = text.find('`', i + n);
            while (end != std::string::npos && run(end) != n)
                end = text.find('`', end + run(end));
            if (end != std::string::npos) {
                std::string span = text.substr(i + n, end - i - n);
                if (n > 1 && span.size() > 1 && span.front() == ' ')
                    span.erase(0, 1);
                if (n > 1 && span.size() > 1 && span.back() == ' ')
                    span.pop_back();
                spans.push_back(span);
                i = end + n;
                continue;
            }
        }
        if (i == 0)
            return {};
        if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' '))
            return spans;
        ++i;
    }
    return {};
}

} // namespace

std::vector<quotation> quotations(const std::string &path)
{
    std::istringstream in(file_text(path));
    static std::regex const item(R"(( {0,3}(-|[0-9]+\.) )(.*))");
    std::vector<quotation> found;
    markdown md;
    std::string heading;
    std::string text;
    std::size_t column = 0; // where the item's text begins
    int at = 0;             // the line the item begins on, or 0 outside one
    auto end = [&] {
        if (at > 0)
            for (const auto &span : lead_spans(text))
                found.push_back({heading, span, at});
        at = 0;
    };
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::size_t const blanks = line.find_first_not_of(' ');
        std::smatch m;
        if (md.next(line) != seen::text) {
            end();
        } else if (std::regex_match(line, m, item)) {
            end();
            heading = md.heading;
            text = m[3];
            column = static_cast<std::size_t>(m[1].length());
            at = number;
        } else if (at > 0 && blanks != std::string::npos && blanks >= column) {
            text += " " + line.substr(blanks);
        } else {
            end();
        }
    }
    end();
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

// A regular expression for a line shown, "..." in it standing for any text.
std::string pattern_of(const std::string &shown)
{
    static std::regex const special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    std::size_t at = 0;
    for (std::size_t dots; (dots = shown.find("...", at)) != std::string::npos; at = dots + 3)
        pattern += std::regex_replace(shown.substr(at, dots - at), special, "\\$&") + ".*";
    pattern += std::regex_replace(shown.substr(at), special, "\\$&");
    return pattern;
}

bool line_shows(const std::string &shown, const std::string &printed)
{
    if (shown.find("...") == std::string::npos)
        return shown == printed;
    return std::regex_match(printed, std::regex(pattern_of(shown)));
}

// A line trimmed, with each run of blanks and tabs as one blank.
std::string squeezed(const std::string &line)
{
    static std::regex const blanks("[ \t]+");
    return std::regex_replace(trimmed(line), blanks, " ");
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

bool quoted_in(const std::string &text, const std::vector<std::string> &lines)
{
    std::regex const holds(pattern_of(squeezed(text)));
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return std::regex_search(squeezed(line), holds);
    });
}
