// Every session that the learner's documents and the manual page show, a
// "$ " command and what it printed, run as the learner runs it, on a
// terminal, and compared with what is shown, whatever program the command
// starts: as shows() compares, with the lines that the documents say this
// suite prints instead (as_on()). A session is run where the heapcell under
// test is the build that it runs: one that starts heapcell itself, on any
// heapcell; one that starts a tool on build/sanitize/heapcell, on the
// sanitizer build by g++; any other, on the build that the README's
// presets make, by g++, optimised, with debug information, linked
// dynamically, or the installed copy of that build that the installed
// documents name. The outputs shown are those of x86-64, so the cases are
// built for it alone. The experiments' sessions, which need the changes
// before them, are run and compared by their own test.

#include "document.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#if defined(__x86_64__)

namespace {

namespace fs = std::filesystem;

// A document whose sessions are run.
struct source {
    std::string name;
    std::string path;
    bool roff;
    // Where the commands run, and the source tree that the outputs show
    // where the document says which it was; "" for none.
    std::string tree;
};

std::vector<source> sources()
{
    std::vector<source> all;
    for (const auto &doc : learner_documents()) {
        if (doc == "EXPERIMENTS.md")
            continue;
        std::string const stem = as_name(doc.substr(0, doc.find('.')));
        all.push_back({stem, HEAPCELL_SOURCE_DIR "/" + doc, false, HEAPCELL_SOURCE_DIR});
        all.push_back({"installed_" + stem, HEAPCELL_INSTALLED_DOCS "/" + doc, false, ""});
    }
    all.push_back({"manual", HEAPCELL_MANUAL, true, ""});
    return all;
}

// What a document's sessions are compared with besides: its own changes for
// other suites, and, for the manual page, whose EXAMPLES point to the tour
// for what other versions print, those of the installed tour.
std::vector<variant> changes_for(const source &d)
{
    std::vector<variant> v;
    if (d.roff)
        return variants(markdown_blocks(HEAPCELL_INSTALLED_DOCS "/TOUR.md"));
    return variants(markdown_blocks(d.path));
}

// The source tree that a document says its outputs were made in, as in
// "This run's source tree was `/src`", or "".
std::string shown_tree(const source &d)
{
    static std::regex const said("source tree was `([^`]+)`");
    std::smatch m;
    std::string const text = slurp(d.path);
    return std::regex_search(text, m, said) ? m[1].str() : "";
}

// This system's suite, as os-release names it.
std::string this_suite()
{
    return suite_of(slurp("/etc/os-release"));
}

// A session of a document, and which heapcell it runs.
struct shown {
    source doc;
    std::string heading;
    session s;
    std::string name;
};

void PrintTo(const shown &w, std::ostream *os)
{
    *os << w.name;
}

// The heapcell that a command names: build/NAME/heapcell, the installed
// path that the installed documents and the manual page name, or heapcell
// alone.
std::regex const program(R"((^|[ |;])((build/[a-z]+/)?heapcell|@HEAPCELL_PROGRAM@|)" +
                         std::regex_replace(std::string(HEAPCELL_DOCS_PROGRAM),
                                            std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
                         ")(?=$|[ |;>])");

// Whether the heapcell under test is the build that a session runs.
bool runs_here(const std::string &command)
{
    std::smatch m;
    std::string const named = std::regex_search(command, m, program) ? m[2].str() : "";
#if defined(__GNUC__) && !defined(__clang__) && defined(HEAPCELL_BUILT_WITH_G) &&                  \
    defined(HEAPCELL_SANITIZED)
    bool const sanitizer = true;
#else
    bool const sanitizer = false;
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(HEAPCELL_BUILT_WITH_G) &&                  \
    defined(HEAPCELL_OPTIMISED) && !defined(HEAPCELL_LINKED_STATIC) &&                             \
    !defined(HEAPCELL_SANITIZED)
    bool const usual = true;
#else
    bool const usual = false;
#endif
    if (named == "build/sanitize/heapcell")
        return sanitizer;
    // The report is the same from every build.
    if (!named.empty() && program_of(command) == named)
        return true;
    return usual;
}

std::vector<shown> every_session()
{
    std::vector<shown> all;
    for (const auto &d : sources()) {
        if (!fs::exists(d.path))
            continue;
        int n = 0;
        for (const auto &b : d.roff ? roff_blocks(d.path) : markdown_blocks(d.path))
            for (const auto &s : sessions(b)) {
                ++n;
                std::string const first = program_of(s.command);
                if (runs_here(s.command))
                    all.push_back({d, b.heading, s,
                                   d.name + "_" + std::to_string(n) + "_" +
                                       as_name(first.substr(first.rfind('/') + 1))});
            }
    }
    return all;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
         at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class sessions_shown : public testing::TestWithParam<shown> {};

TEST_P(sessions_shown, print_what_the_document_shows)
{
    shown const &w = GetParam();
    SCOPED_TRACE(w.doc.path + " (" + w.heading + "): " + w.s.command);
    std::string const first = program_of(w.s.command);
    if (first.find('/') == std::string::npos && first != "heapcell")
        if (auto why = unseen(first))
            HEAPCELL_SKIP(why->first, why->second);

    // The command as typed, on the heapcell under test.
    std::smatch named;
    std::string const runs = std::regex_search(w.s.command, named, program) ? named[2].str() : "";
    std::string command =
        with_picture(std::regex_replace(w.s.command, program, "$1" + shell_quote(HEAPCELL)));
    std::string const home = tempdir();
    setup s;
    s.argv = {"sh", "-c",
              (w.doc.tree.empty() ? "" : "cd " + shell_quote(w.doc.tree) + " && ") + command};
    s.env = std::vector<std::string>{"PATH=" + search_path(), "HOME=" + home};
    s.output = stdout_is::terminal;
    s.limit = 120;
    result const r = run(s);
    fs::remove_all(home);
    EXPECT_TRUE(r.sig == 0 && !r.timedout) << describe(r);

    // What it printed, with the paths of this tree and this heapcell as the
    // document's run had them.
    std::string const tree = shown_tree(w.doc);
    std::string printed = r.out;
    if (!runs.empty() && runs != "heapcell") {
        std::string const as_shown = runs == "@HEAPCELL_PROGRAM@" ? HEAPCELL_PROGRAM
                                     : runs[0] == '/'
                                         ? runs
                                         : (tree.empty() ? HEAPCELL_SOURCE_DIR : tree) + "/" + runs;
        printed = replaced(printed, HEAPCELL, as_shown);
    }
    if (!tree.empty())
        printed = replaced(printed, HEAPCELL_SOURCE_DIR "/", tree + "/");
    // The terminal shows the text of what was written, without the
    // sequences that colour it (AddressSanitizer's, on a terminal).
    printed = std::regex_replace(printed, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<std::string> lines = lines_of(printed);
    for (auto &line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

    std::string const suite = this_suite();
    std::vector<std::string> const want = as_on(w.s.output, changes_for(w.doc), suite);
    std::size_t const at = first_unshown(want, lines);
    if (at != std::string::npos)
        ADD_FAILURE() << "on " << suite << ", '" << w.s.command
                      << "' did not print what the document shows: "
                      << (at < want.size() ? "line " + std::to_string(at + 1) + " shown, '" +
                                                 want[at] + "', does not follow"
                                           : std::string("it printed more after the last line"))
                      << ".\nShown, as on " << suite << ":\n"
                      << indented(want) << "Printed:\n"
                      << indented(lines);
}

INSTANTIATE_TEST_SUITE_P(in, sessions_shown, testing::ValuesIn(every_session()),
                         [](const testing::TestParamInfo<shown> &i) { return i.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(sessions_shown);

// Each change that a document says another suite makes to its outputs is
// of lines that one of its sessions shows, so that none is left over from a
// session that has changed; and each names the suite its outputs are from.
TEST(documents, changes_for_other_suites_are_of_lines_their_sessions_show)
{
    for (const auto &d : sources()) {
        if (d.roff || !fs::exists(d.path))
            continue;
        SCOPED_TRACE(d.path);
        std::vector<std::vector<std::string>> outputs;
        for (const auto &b : markdown_blocks(d.path))
            for (const auto &s : sessions(b))
                outputs.push_back(s.output);
        static std::regex const from(R"(outputs? (below )?(is|are) from (Debian [0-9]+))");
        std::smatch m;
        std::string const text = slurp(d.path);
        std::string const said = std::regex_search(text, m, from) ? m[3].str() : "";
        for (const auto &c : variants(markdown_blocks(d.path))) {
            EXPECT_EQ(c.from, said) << "a change from " << c.from << " to " << c.to
                                    << ", but the document's outputs are from '" << said << "'";
            EXPECT_TRUE(std::any_of(
                outputs.begin(), outputs.end(),
                [&](const std::vector<std::string> &o) { return as_on(o, {c}, c.to) != o; }))
                << "no session shows the lines that " << c.to << " changes, from '"
                << c.shown.front() << "'";
        }
    }
}

} // namespace

#endif
