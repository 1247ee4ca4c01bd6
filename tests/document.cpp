// What the tests read of heapcell's documents: see document.h.

#include "document.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The whole file, byte for byte. A file that cannot be opened gives an empty string, so the
// readers below then find no blocks and no quotations instead of reporting an error.
std::string file_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Group 1 is the fence's indentation, group 2 what follows its three backticks: the info string on
// an opening fence. A plain closing fence matches too, with group 2 empty.
std::regex const fence_pattern(R"(( *)```(.*))");

// What a line of a Markdown file is to its reader, read in order.
enum class seen { hidden, fence, code, text };

// The state carried from line to line, shared by markdown_blocks and quotations. Each line has to
// go through next() once and in order, as what a line is depends on the fences and comments before
// it.
struct markdown {
    std::string heading; // the last "## " heading read, or ""
    bool inside = false; // in a fenced code block
    // Inside an HTML comment that an earlier line opened and no line has closed yet.
    bool hidden = false;
    seen next(const std::string &line);
};

// The order of the tests matters: a comment hides the fences and headings in it, and a fenced
// block keeps a "<!--" or a "## " line as code, so a shell comment there never becomes the
// heading. A comment opened and closed on one line counts as text.
seen markdown::next(const std::string &line)
{
    // What an HTML comment of more than one line holds is not shown, as the
    // part of a document that only its installed copy has.
    if (hidden) {
        // The line with the closing mark is itself still hidden; only the one after it is read
        // again.
        hidden = line.find("-->") == std::string::npos;
        return seen::hidden;
    }
    if (!inside && line.rfind("<!--", 0) == 0 && line.find("-->") == std::string::npos) {
        hidden = true;
        return seen::hidden;
    }
    if (std::regex_match(line, fence_pattern)) {
        // Flipped before the return, so a caller that gets seen::fence finds inside true after an
        // opening fence and false after a closing one.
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
        // With inside true, this fence has just opened a block. A closing fence takes neither
        // branch and adds nothing. The match is repeated here only for its groups.
        if (s == seen::fence && md.inside && std::regex_match(line, m, fence_pattern)) {
            indent = static_cast<std::size_t>(m[1].length());
            found.push_back({md.heading, m[2], {}});
        } else if (s == seen::code) {
            // A block in a list item is indented as the item is.
            std::size_t const blanks = line.find_first_not_of(' ');
            // Takes off at most the fence's own indentation, and never anything but blanks: with
            // indent 3, "     x" becomes "  x" and " x" becomes "x". On a line of blanks only,
            // blanks is npos, and line.size() keeps substr within the line.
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
    // The length of the run of backticks that starts at a position, up to the end of the text if
    // nothing else follows.
    auto run = [&](std::size_t at) {
        return std::min(text.find_first_not_of('`', at), text.size()) - at;
    };
    std::vector<std::string> spans;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '`') {
            // A span ends at the next run of as many backticks.
            std::size_t const n = run(i);
            // Runs of another length belong to the span. In "``a`b``" n is 2, the single backtick
            // at 3 is passed over, the run at 5 ends the span, and the span is "a`b".
            std::size_t end = text.find('`', i + n);
            while (end != std::string::npos && run(end) != n)
                end = text.find('`', end + run(end));
            if (end != std::string::npos) {
                std::string span = text.substr(i + n, end - i - n);
                // A span in longer runs may be padded with a blank at each end so that it can hold
                // a backtick: "`` ` ``" gives "`". The size test is made again for the back, so a
                // span never shrinks to nothing.
                if (n > 1 && span.size() > 1 && span.front() == ' ')
                    span.erase(0, 1);
                if (n > 1 && span.size() > 1 && span.back() == ' ')
                    span.pop_back();
                spans.push_back(span);
                i = end + n;
                continue;
            }
        }
        // At position 0 this is reached only if no closed span begins the text, so the item has no
        // lead to quote.
        if (i == 0)
            return {};
        // A colon with anything else after it, as in "a:b", does not end the lead. Colons within a
        // span are never seen here, since i jumps past the span.
        if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' '))
            return spans;
        ++i;
    }
    // Without an ending colon there is no lead, and the spans collected so far are dropped.
    return {};
}

} // namespace

// Joins each list item with its continuation lines into one text, then takes the spans of its
// lead. A lead may thus run over several lines, and each quotation carries the line its item
// begins on.
std::vector<quotation> quotations(const std::string &path)
{
    std::istringstream in(file_text(path));
    // Group 1 is the indentation, the marker and one blank. Its length is the column that
    // continuation lines must reach: 2 for "- ", 3 for "1. ".
    static std::regex const item(R"(( {0,3}(-|[0-9]+\.) )(.*))");
    std::vector<quotation> found;
    markdown md;
    std::string heading;
    std::string text;
    std::size_t column = 0; // where the item's text begins
    int at = 0;             // the line the item begins on, or 0 outside one
    // Closes the item being read, if there is one. Setting at to 0 makes a second call do nothing,
    // so each branch below may call it freely.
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
        // A fence, code or a hidden line ends the item, and text after it is not joined to it
        // again.
        if (md.next(line) != seen::text) {
            end();
        } else if (std::regex_match(line, m, item)) {
            end();
            // Kept from the item's start: when a "## " line ends the item, md.heading already
            // holds the new heading by the time end() runs.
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
    // An item that runs to the end of the file has no later line to close it.
    end();
    return found;
}

namespace {

// A line of roff as the reader sees it, for the few escapes the manual
// page's examples use.
std::string unroff(const std::string &line)
{
    // No entry is the beginning of another, so their order does not matter. An escape not listed
    // here is copied as it stands, backslash included.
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

// The counterpart of markdown_blocks for a manual page: .EX and .EE are the fences, .SH gives the
// heading and a comment the info string. After a comment holding "sh", then .RS and .EX, the block
// has the info "sh", which typed() looks for.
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
        } else if (inside && line.rfind(".\\\"", 0) == 0) {
            // A comment in an example is no line of it, and marks nothing.
        } else if (inside) {
            found.back().lines.push_back(unroff(line));
        } else if (line.rfind(".\\\" ", 0) == 0) {
            // A comment before an example, with at most .RS between, gives
            // its info string.
            info = line.substr(4);
        } else if (line != ".RS") {
            // Other lines outside an example drop a pending info string, so that a comment further
            // up does not mark a later example.
            info.clear();
            if (line.rfind(".SH ", 0) == 0)
                heading = line.substr(4);
        }
    }
    return found;
}

// Splits a block into commands, which begin with "$ ", and the output shown under each. Lines
// before the first command belong to none and are dropped.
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
        // Only a command can go on: once it has output, a line of that output ending in a
        // backslash does not draw the next one in.
        more = !found.empty() && found.back().output.empty() && continued(line);
    }
    return found;
}

bool typed(const block &b)
{
    return b.info == "sh";
}

// Each command keeps its backslashes and line breaks, so "a \" followed by "b" is one string of
// two lines, which a shell joins itself. Blank lines between commands are skipped.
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

std::string program_of(const std::string &command)
{
    std::istringstream words(command);
    // Words with "=" are passed over as variable assignments, and the name is cut at a shell
    // operator: "LANG=C make; ls" gives "make".
    for (std::string w; words >> w;)
        if (w.find('=') == std::string::npos)
            return w.substr(0, w.find_first_of(";|&<>"));
    return "";
}

namespace {

// A line as it is compared: without its blanks at either end.
std::string trimmed(std::string line)
{
    // On a line of blanks only, npos + 1 wraps to 0 and the whole line is erased. The carriage
    // return is in the set so that output with CRLF line ends compares equal.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    line.erase(0, line.find_first_not_of(" \t"));
    return line;
}

// A line trimmed, with each run of blanks and tabs as one blank.
std::string squeezed(const std::string &line)
{
    static std::regex const blanks("[ \t]+");
    return std::regex_replace(trimmed(line), blanks, " ");
}

// A regular expression for a line shown, squeezed: "..." in it stands for
// any text and a process number for any; and, where addresses may differ, a
// hex number for any, or for any that begins so where "..." follows it.
std::string pattern_of(const std::string &shown, bool addresses = true)
{
    // Group 1 is a hex number, group 2 the "..." right after it, group 3 the word before a process
    // number. The hex alternative comes first, so "0x7f..." is taken as one token and gives
    // "0x7f.*", while "0x7f12" alone gives "0x[0-9a-fA-F]+".
    static std::regex const token(
        R"((0x[0-9a-fA-F]+)(\.\.\.)?|\.\.\.|==[0-9]+==|\b([Pp]rocess )[0-9]+\b)");
    static std::regex const special(R"([.^$|()\[\]{}*+?\\])");
    auto literal = [](const std::string &text) {
        // "$&" in the replacement is the character matched, so each special one gets a backslash
        // before it and stands for itself.
        return std::regex_replace(text, special, "\\$&");
    };
    std::string pattern;
    auto at = shown.cbegin();
    for (std::sregex_iterator it(shown.begin(), shown.end(), token), end; it != end; ++it) {
        std::smatch const &m = *it;
        pattern += literal(std::string(at, m[0].first));
        // With addresses false, the digits shown have to be there as they are; a "..." after them
        // still stands for any text.
        if (m[1].matched && !addresses)
            pattern += literal(m[1]) + (m[2].matched ? ".*" : "");
        else if (m[1].matched)
            pattern += m[2].matched ? literal(m[1]) + ".*" : "0x[0-9a-fA-F]+";
        else if (m[0] == "...")
            pattern += ".*";
        else if (m[3].matched)
            pattern += literal(m[3]) + "[0-9]+";
        else
            pattern += "==[0-9]+==";
        at = m[0].second;
    }
    return pattern + literal(std::string(at, shown.cend()));
}

} // namespace

// The table of which lines shown are which lines printed, filled in.
std::size_t first_unshown(const std::vector<std::string> &shown,
                          const std::vector<std::string> &printed)
{
    std::vector<std::string> got;
    for (const auto &line : printed)
        got.push_back(squeezed(line));
    // Blank lines at the end of the output are ignored, so they need not be shown.
    while (!got.empty() && got.back().empty())
        got.pop_back();
    std::vector<std::regex> want;
    // Which shown lines are just "...": such a line stands for any number of printed lines, none
    // included. A pattern is stored for them as well, which keeps want and any in step.
    std::vector<bool> any;
    for (const auto &line : shown) {
        std::string const s = squeezed(line);
        any.push_back(s == "...");
        want.emplace_back(pattern_of(s));
    }
    // matched[i][j]: the first i lines shown are the first j printed.
    std::vector<std::vector<bool>> matched(want.size() + 1, std::vector<bool>(got.size() + 1));
    matched[0][0] = true;
    std::size_t most = 0; // the most lines shown that some lines printed begin with
    for (std::size_t i = 1; i <= want.size(); ++i) {
        // A "..." either stands for nothing, taking over matched[i - 1][j], or takes in one more
        // printed line from matched[i][j - 1]; any other line uses up exactly one. Shown "a",
        // "...", "c" against printed "a", "x", "y", "c": row 1 holds at 1, row 2 at 1 to 4, row 3
        // at 4, so all is shown.
        for (std::size_t j = 0; j <= got.size(); ++j)
            matched[i][j] = (any[i - 1] && (matched[i - 1][j] || (j > 0 && matched[i][j - 1]))) ||
                            (!any[i - 1] && j > 0 && matched[i - 1][j - 1] &&
                             std::regex_match(got[j - 1], want[i - 1]));
        if (std::find(matched[i].begin(), matched[i].end(), true) != matched[i].end())
            most = i;
    }
    if (matched[want.size()][got.size()])
        return std::string::npos;
    // The index of the first shown line that could not be placed: 1 for "a", "b" against "a", "c".
    // If every shown line fits but more was printed, it is shown.size(), one past the last.
    return most;
}

bool shows(const std::vector<std::string> &shown, const std::vector<std::string> &printed)
{
    return first_unshown(shown, printed) == std::string::npos;
}

// Reads each change in a diff block as the lines shown and those to put in their place. "-a",
// "-b", "+c", "-d", "+e" make two variants: a, b to c, and d to e. Lines of context are refused,
// as is a block whose first change line is not a "-".
std::vector<variant> variants(const std::vector<block> &blocks)
{
    std::vector<variant> found;
    for (const auto &b : blocks) {
        if (b.info != "diff" || b.lines.size() < 2 || b.lines[0].rfind("--- ", 0) != 0 ||
            b.lines[1].rfind("+++ ", 0) != 0)
            continue;
        std::string const from = b.lines[0].substr(4);
        std::string const to = b.lines[1].substr(4);
        for (std::size_t i = 2; i < b.lines.size(); ++i) {
            std::string const &line = b.lines[i];
            // An empty line counts as context and so is refused below. That is why the line
            // before, from the second change line on, always has a first character to look at.
            char const sign = line.empty() ? ' ' : line[0];
            // A change begins with the first line taken away after the
            // lines put in by the one before.
            if (sign == '-' && (i == 2 || b.lines[i - 1][0] == '+'))
                found.push_back({from, to, {}, {}});
            if (sign == '-')
                found.back().shown.push_back(line.substr(1));
            else if (sign == '+' && i > 2)
                found.back().instead.push_back(line.substr(1));
            else
                throw std::runtime_error(b.heading + ": in the changes from " + from + " to " + to +
                                         ", '" + line + "' is not a line of one");
        }
    }
    return found;
}

std::string suite_of(const std::string &os_release)
{
    std::map<std::string, std::string> os;
    std::istringstream in(os_release);
    for (std::string line; std::getline(in, line);) {
        auto const eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
            continue;
        std::string value = line.substr(eq + 1);
        // Only a matching pair of quotes is taken off; the size test keeps a lone quote from
        // counting as both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        os[line.substr(0, eq)] = value;
    }
    // A key the text lacks reads as "" through operator[]. ID=debian with VERSION_ID="12" gives
    // "Debian 12", and without VERSION_ID "unstable".
    if (os["ID"] == "debian")
        return os["VERSION_ID"].empty() ? "unstable" : "Debian " + os["VERSION_ID"];
    return os["NAME"] + " " + os["VERSION_ID"];
}

// Finds the suite only as whole words: "Debian 1" is not named by "Debian 13". After a hit inside
// a longer word the search goes on from the next character.
bool names_suite(const std::string &text, const std::string &suite)
{
    for (std::size_t at = text.find(suite); at != std::string::npos;
         at = text.find(suite, at + 1)) {
        std::size_t const end = at + suite.size();
        bool const starts = at == 0 || std::isalnum(static_cast<unsigned char>(text[at - 1])) == 0;
        bool const ends =
            end == text.size() || std::isalnum(static_cast<unsigned char>(text[end])) == 0;
        if (starts && ends)
            return true;
    }
    return false;
}

std::vector<std::string> as_on(const std::vector<std::string> &shown,
                               const std::vector<variant> &changes, const std::string &suite)
{
    std::vector<std::string> lines = shown;
    auto same = [](const std::string &a, const std::string &b) {
        return squeezed(a) == squeezed(b);
    };
    for (const auto &c : changes) {
        // An empty shown would be found at the very start of the lines and put its replacement
        // there.
        if (!names_suite(c.to, suite) || c.shown.empty())
            continue;
        // Only the first place where the lines stand together is changed, compared without regard
        // to blanks. Each change sees the result of those before it; one whose lines are not there
        // is passed over.
        auto const at =
            std::search(lines.begin(), lines.end(), c.shown.begin(), c.shown.end(), same);
        if (at == lines.end())
            continue;
        // erase invalidates the old iterators; the one it returns marks where the removed lines
        // stood, which is where the new ones go.
        auto const after = lines.erase(at, at + static_cast<std::ptrdiff_t>(c.shown.size()));
        lines.insert(after, c.instead.begin(), c.instead.end());
    }
    return lines;
}

// The text may be any part of a line, hence a search and not a full match, and a hex number in it
// must be the very one in the line.
bool quoted_in(const std::string &text, const std::vector<std::string> &lines)
{
    std::regex const holds(pattern_of(squeezed(text), false));
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return std::regex_search(squeezed(line), holds);
    });
}

// An experiment starts at the first diff block under a new heading and takes in the later blocks
// under that heading. Typed blocks under earlier headings are the setup; those just above the
// first diff, under its own heading, go into neither list.
lab lab_of(const std::string &path)
{
    lab found;
    std::vector<block> before; // the typed blocks before the first change
    for (const auto &b : markdown_blocks(path)) {
        std::vector<experiment> &es = found.experiments;
        if (es.empty() || es.back().title != b.heading) {
            if (b.info != "diff") {
                if (es.empty() && typed(b))
                    before.push_back(b);
                continue;
            }
            es.push_back({b.heading, {}});
        }
        es.back().blocks.push_back(b);
    }
    // Those in the first experiment's section, before its change, are not
    // the setup.
    for (const auto &b : before)
        if (found.experiments.empty() || b.heading != found.experiments.front().title)
            found.setup.push_back(b);
    return found;
}

std::string as_name(const std::string &text)
{
    std::string s;
    for (char c : text)
        s += std::isalnum(static_cast<unsigned char>(c)) != 0
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
    return s;
}

// Drops the title's first word: "1. Read past" gives "read_past". A title without a blank is kept
// whole, as npos + 1 is 0.
std::string slug(const std::string &title)
{
    return as_name(title.substr(title.find(' ') + 1));
}

// Reads a drawing of memory in two passes. The first goes down the lines, collecting boxes, marks
// and notes, and noting each corner of an arrow with its column; the second joins the corners
// along their columns. Whatever does not fit the drawing's rules throws std::invalid_argument.
picture picture_of(const std::vector<std::string> &lines)
{
    // Always throws, so the code after a call may count on the condition it checked. The line
    // number in the message starts at 1.
    auto refuse = [](std::size_t n, const std::string &why) {
        throw std::invalid_argument("line " + std::to_string(n + 1) + " of the picture: " + why);
    };
    static std::regex const heading(R"(  address +what is there)");
    static std::regex const edge(R"(  0x([0-9a-f]+) +\+-+\+(.*))");
    static std::regex const label(R"( +\| (.*?) *\|(.*))");
    static std::regex const marked(R"(  0x([0-9a-f]+) +\|   (.*?) *\|(.*))");
    static std::regex const gap(R"( +: +nothing +:(.*))");
    static std::regex const noted(R"(  (.*?)(?: (-[-+]*\+))?((?: +\|)*) *)");
    // What stands to the right of a box: "<--+" where an arrow points, "--+" where one starts, or
    // just the bars of arrows passing by.
    static std::regex const tail(R"( *(?:(<|-)([-+]*))?[ |]*)");
    auto address = [](const std::ssub_match &hex) {
        return static_cast<std::uintptr_t>(std::stoull(hex.str(), nullptr, 16));
    };
    if (lines.empty() || !std::regex_match(lines[0], heading))
        refuse(0, "no heading");
    picture p;
    std::optional<std::uintptr_t> last; // the last edge drawn
    bool open = false;                  // inside a box
    bool below = false;                 // past the boxes, among the notes
    // Each end of an arrow: its line and column, and the mark or note there.
    struct end {
        std::size_t line;
        std::size_t column;
        // True at the arrowhead, false where the arrow starts.
        bool target;
        // Indexes into p.marks and p.notes. At most one is set; a corner beside an edge, a label
        // or a gap has neither.
        std::optional<std::size_t> mark, note;
    };
    std::vector<end> ends;
    // Here from is the column of rest in the full line, so that corners on different lines can be
    // compared by column. Each "+" is an end of its own: "<--+--+" lets two arrows reach one mark.
    auto ends_in = [&](std::size_t n, const std::string &rest, std::size_t from,
                       std::optional<std::size_t> mark, std::optional<std::size_t> note) {
        std::smatch m;
        if (!std::regex_match(rest, m, tail))
            refuse(n, "'" + rest + "' is no arrow");
        if (!m[1].matched)
            return;
        auto const run = static_cast<std::size_t>(m.position(1));
        std::string const drawn = m[1].str() + m[2].str();
        for (std::size_t k = 0; k < drawn.size(); ++k)
            if (drawn[k] == '+')
                ends.push_back({n, from + run + k, m[1] == "<", mark, note});
        if (drawn.back() != '+')
            refuse(n, "an arrow that ends in no corner");
    };
    for (std::size_t n = 1; n < lines.size(); ++n) {
        std::string const &line = lines[n];
        std::smatch m;
        if (below) {
            if (line.empty())
                continue;
            if (!std::regex_match(line, m, noted))
                refuse(n, "'" + line + "' is no note");
            p.notes.push_back(m[1].str());
            if (m[2].matched)
                ends.push_back({n, static_cast<std::size_t>(m.position(2) + m.length(2) - 1), false,
                                std::nullopt, p.notes.size() - 1});
        } else if (line.find_first_not_of(" |") == std::string::npos) {
            if (open)
                refuse(n, "a box that is not closed");
            below = true;
        } else if (std::regex_match(line, m, edge)) {
            std::uintptr_t const at = address(m[1]);
            // Addresses must grow strictly down the page, which also rules out a box of size zero.
            if (last && at <= *last)
                refuse(n, "the addresses go down");
            if (open) {
                p.boxes.back().end = at;
                // The end is exclusive: a mark at the closing edge's address is refused.
                for (const auto &k : p.marks)
                    if (k.box == p.boxes.size() - 1 && k.at >= at)
                        refuse(n, "a mark below its box's end");
                open = false;
            }
            // The same edge may start the next box, which opens only once a label or a mark
            // follows. So adjacent boxes share an edge, and one followed by a gap opens none.
            last = at;
            ends_in(n, m[2].str(), static_cast<std::size_t>(m.position(2)), std::nullopt,
                    std::nullopt);
        } else if (std::regex_match(line, m, marked)) {
            std::uintptr_t const at = address(m[1]);
            // The end is 0 until the closing edge fills it in. With edges 0x1000 and 0x1020 around
            // a mark at 0x1010, the box becomes 0x1000 to 0x1020.
            if (!open && last)
                p.boxes.push_back({*last, 0, ""}), open = true;
            if (!open || at < p.boxes.back().start ||
                (!p.marks.empty() && p.marks.back().box == p.boxes.size() - 1 &&
                 at <= p.marks.back().at))
                refuse(n, "a mark outside its box, or out of order");
            p.marks.push_back({at, m[2].str(), p.boxes.size() - 1});
            ends_in(n, m[3].str(), static_cast<std::size_t>(m.position(3)), p.marks.size() - 1,
                    std::nullopt);
        } else if (std::regex_match(line, m, label)) {
            if (!open && last)
                p.boxes.push_back({*last, 0, ""}), open = true;
            if (!open)
                refuse(n, "a label outside a box");
            auto &text = p.boxes.back().label;
            // A label drawn over several lines is joined into one, with a blank between the parts.
            text += (text.empty() ? "" : " ") + m[1].str();
            ends_in(n, m[2].str(), static_cast<std::size_t>(m.position(2)), std::nullopt,
                    std::nullopt);
        } else if (std::regex_match(line, m, gap)) {
            if (open || !last)
                refuse(n, "a gap inside a box, or before the first");
            ends_in(n, m[1].str(), static_cast<std::size_t>(m.position(1)), std::nullopt,
                    std::nullopt);
        } else {
            refuse(n, "'" + line + "' is no line of a picture");
        }
    }
    if (open)
        refuse(lines.size() - 1, "a box that is not closed");
    // Each end of an arrow, followed up or down its column to the other.
    for (const auto &e : ends) {
        if (!e.target)
            continue;
        std::optional<std::size_t> from;
        for (int step : {1, -1}) {
            // A signed index, so that the way up can step below 0 and end the loop.
            for (auto j = static_cast<long>(e.line) + step;
                 j >= 0 && static_cast<std::size_t>(j) < lines.size(); j += step) {
                std::string const &l = lines[static_cast<std::size_t>(j)];
                char const c = e.column < l.size() ? l[e.column] : ' ';
                // The first corner met ends the search this way, whether or not an arrow starts
                // there. Bars, and dashes of arrows that cross the column, are passed through; any
                // other character breaks the line off.
                if (c == '+') {
                    for (std::size_t k = 0; k < ends.size(); ++k)
                        if (ends[k].line == static_cast<std::size_t>(j) &&
                            ends[k].column == e.column && !ends[k].target)
                            from = k;
                    break;
                }
                if (c != '|' && c != '-')
                    break;
            }
        }
        // An arrow has to point at a mark; one that points at an edge, a label or a gap is
        // refused.
        if (!from || !e.mark)
            refuse(e.line, "an arrow with no other end");
        p.arrows.push_back({ends[*from].mark, ends[*from].note, *e.mark});
    }
    // A start beside neither a mark nor a note matches no arrow here and is refused too, so each
    // arrow returned comes from one or the other.
    for (const auto &e : ends)
        if (!e.target && std::none_of(p.arrows.begin(), p.arrows.end(), [&](const auto &a) {
                return (e.mark && a.mark == e.mark) || (e.note && a.note == e.note);
            }))
            refuse(e.line, "an arrow that points at nothing");
    return p;
}
