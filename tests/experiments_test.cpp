// The experiments of EXPERIMENTS.md, made as a learner makes them, from the
// document as it stands in the source tree and as it is installed. Each
// experiment starts from main.cpp as it is: in a copy of the source tree, or,
// for the installed document, whose commands build it with g++, in a
// directory that the document's setup fills. The document's setup, the
// commands of "Before you start", is run first, as the learner runs it;
// then each change that the document shows is applied with patch, at the
// lines it names; each command is run there as it is written, in a
// learner's environment (PATH and a home alone, so no CI=true, no compiler
// flags, and warnings are not errors); and each session must print what
// the document shows, stdout and stderr together as on a terminal.
// The outputs shown are those of x86-64, so the cases are built for it
// alone. Also what the experiments' test reads and does, tested on small
// inputs: how a change is applied, and the documents' install lines.

#include "document.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A command run in a directory as a learner's shell runs it, stdout and
// stderr in one stream, with a home of the learner's own.
result in_workspace(const std::string &dir, const std::string &command, int limit)
{
    std::string const home = HEAPCELL_EXPERIMENTS_DIR "/home";
    fs::create_directories(home);
    setup s;
    s.argv = {"sh", "-c", "cd " + shell_quote(dir) + " && { " + command + "\n} 2>&1"};
    s.env = std::vector<std::string>{"PATH=" + search_path(), "HOME=" + home};
    s.limit = limit;
    return run(s);
}

// Why a command failed, or "" where it did not.
std::string failure_of(const result &r)
{
    if (r.timedout)
        return "timed out";
    if (r.sig != 0)
        return "killed by signal " + std::to_string(r.sig);
    if (r.code != 0)
        return "exit status " + std::to_string(r.code);
    return "";
}

// The program that a command starts first, where it is a tool found on
// PATH: the first word that sets no variable, unless it names a file.
std::string tool_of(const std::string &command)
{
    std::string const w = program_of(command);
    return w.find('/') == std::string::npos ? w : "";
}

// The packages that a command's apt-get install (or apt install) installs,
// in each of the commands that && or ; join: the words after "install"
// that are no option.
std::vector<std::string> packages_installed_by(const std::string &command)
{
    std::vector<std::string> found;
    std::istringstream words(command);
    enum { start, apt, install, other } at = start;
    for (std::string w; words >> w;) {
        if (w == "&&" || w == ";" || w == "||")
            at = start;
        else if (at == start)
            at = w == "apt-get" || w == "apt" ? apt : other;
        else if (at == apt && w == "install")
            at = install;
        else if (at == install && w[0] != '-')
            found.push_back(w);
    }
    return found;
}

// Why a change, a diff's lines as a document shows them, does not apply to
// main.cpp in the directory given as the document promises, each hunk at
// the lines it names, with no fuzz; nothing where it does, and main.cpp is
// then changed. patch finds a hunk elsewhere than it says, and says so
// ("Hunk #1 succeeded at 8 (offset 1 line)."): here that is a refusal, for
// the learner counts lines by it. A change that looks reversed is refused
// too (-N), rather than asked about.
std::optional<std::string> change_refused(const std::string &dir,
                                          const std::vector<std::string> &change)
{
    std::string const scratch = tempdir();
    std::string const diff = scratch + "/change.diff";
    {
        std::ofstream out(diff);
        for (const auto &line : change)
            out << line << "\n";
    }
    result const r =
        in_workspace(dir, "patch -F0 -N --no-backup-if-mismatch main.cpp " + shell_quote(diff), 60);
    fs::remove_all(scratch);
    if (failure_of(r).empty() && r.out.find("succeeded at") == std::string::npos &&
        r.out.find("fuzz") == std::string::npos)
        return std::nullopt;
    return "patch " +
           (r.code == 127           ? std::string("is needed (apt-get install patch)")
            : failure_of(r).empty() ? std::string("applied it elsewhere")
                                    : failure_of(r)) +
           ":\n" + r.out;
}

TEST(experiments, a_change_applies_only_at_the_lines_it_names)
{
    struct row {
        const char *what;
        std::vector<std::string> change;
        std::string outcome; // main.cpp once changed, or how the refusal begins
    };
    std::string const before = "one\ntwo\nthree\nfour\nfive\nsix\n";
    std::string const elsewhere = "patch applied it elsewhere:";
    std::string const failed = "patch exit status 1:";
    std::vector<row> const rows = {
        {"a hunk at the lines it names",
         {"@@ -2,3 +2,3 @@", " two", "-three", "+THREE", " four"},
         "one\ntwo\nTHREE\nfour\nfive\nsix\n"},
        {"a hunk followed by a blank line, as a document's block of it is",
         {"@@ -2,3 +2,3 @@", " two", "-three", "+THREE", " four", ""},
         "one\ntwo\nTHREE\nfour\nfive\nsix\n"},
        {"two hunks, the second at its line before the first is made",
         {"@@ -1,2 +1,3 @@", " one", "+one and a half", " two", "@@ -4,3 +5,3 @@", " four", "-five",
          "+FIVE", " six"},
         "one\none and a half\ntwo\nthree\nfour\nFIVE\nsix\n"},
        // Refused.
        {"a hunk a line below where it applies",
         {"@@ -3,3 +3,3 @@", " two", "-three", "+THREE", " four"},
         elsewhere},
        {"a hunk a line above where it applies",
         {"@@ -1,3 +1,3 @@", " two", "-three", "+THREE", " four"},
         elsewhere},
        {"two hunks, the second at its line once the first is made",
         {"@@ -1,2 +1,3 @@", " one", "+one and a half", " two", "@@ -5,3 +6,3 @@", " four", "-five",
          "+FIVE", " six"},
         elsewhere},
        {"a hunk whose lines are not there",
         {"@@ -2,3 +2,3 @@", " two", "-tree", "+THREE", " four"},
         failed},
        {"a hunk whose last line of context differs, which fuzz would apply",
         {"@@ -2,3 +2,3 @@", " two", "-three", "+THREE", " FOUR"},
         failed},
        {"a hunk that counts its lines wrong",
         {"@@ -2,2 +2,2 @@", " two", "-three", "+THREE", " four"},
         failed},
        {"a hunk already made", {"@@ -2,3 +2,3 @@", " two", "-THREE", "+three", " four"}, failed},
    };
    for (const auto &r : rows) {
        std::string const dir = tempdir();
        std::ofstream(dir + "/main.cpp") << before;
        std::optional<std::string> const why = change_refused(dir, r.change);
        std::string const outcome = why ? *why : slurp(dir + "/main.cpp");
        EXPECT_EQ(outcome.substr(0, r.outcome.size()), r.outcome) << r.what << ", refused or not:\n"
                                                                  << outcome << "\nthe change:\n"
                                                                  << indented(r.change);
        fs::remove_all(dir);
    }
}

TEST(experiments, install_lines_are_read_for_the_packages_they_install)
{
    struct row {
        std::string command;
        std::vector<std::string> packages;
    };
    std::vector<row> const rows = {
        {"apt-get update && apt-get install --no-install-recommends g++ gdb valgrind",
         {"g++", "gdb", "valgrind"}},
        {"apt-get install -y strace", {"strace"}},
        {"apt install ./heapcell_*.deb ./heapcell-dbgsym_*.deb",
         {"./heapcell_*.deb", "./heapcell-dbgsym_*.deb"}},
        {"apt-get update ; apt-get install gdb && echo install valgrind", {"gdb"}},
        // Refused.
        {"apt-get update", {}},
        {"echo apt-get install gdb", {}},
        {"apt-get remove gdb", {}},
        {"cp main.cpp main.cpp.orig", {}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(packages_installed_by(r.command), r.packages) << r.command;
}

// A document that runs tools, and the documents whose install lines it
// counts on beside its own, as it says so itself.
struct reader {
    std::string name;
    std::string path;
    std::vector<std::string> also;
};

// Every tool that a document's sessions and typed commands start is
// installed by that document's own install lines, or by those it counts on,
// each tool by the Debian package of its name (as gdb, lldb, ltrace,
// strace, valgrind, g++ and cmake are), or is on every Debian system: the
// shell's cd, coreutils' cp and mkdir, and apt-get, which installs the
// rest. The installed documents stand alone, as on a system with heapcell
// and nothing else (as .ci/installed-docs runs them), so their own lines
// must install all. In the source tree, the tour is read "after the
// README's first packages alone", its build tools; the experiments "with
// the packages of the README and the tools of the tour installed".
TEST(install_lines, each_document_installs_the_tools_its_commands_start)
{
    std::set<std::string> const everywhere{"apt-get", "cd", "cp", "mkdir"};
    auto install_lines = [](const std::string &path) {
        std::vector<std::string> found;
        for (const auto &b : markdown_blocks(path))
            if (typed(b))
                for (const auto &c : commands(b))
                    if (!packages_installed_by(c).empty())
                        found.push_back(c);
        return found;
    };
    std::vector<std::string> const readme = install_lines(HEAPCELL_README);
    ASSERT_FALSE(readme.empty()) << HEAPCELL_README << " has no install line";
    // The tour's install lines, and the README's first.
    std::vector<std::string> tour_and_readme = install_lines(HEAPCELL_TOUR);
    tour_and_readme.push_back(readme.front());
    std::vector<reader> const readers = {
        {"the source tree's tour", HEAPCELL_TOUR, {readme.front()}},
        {"the installed tour", HEAPCELL_INSTALLED_DOCS "/TOUR.md", {}},
        {"the source tree's experiments", HEAPCELL_EXPERIMENTS, tour_and_readme},
        {"the installed experiments", HEAPCELL_INSTALLED_DOCS "/EXPERIMENTS.md", {}},
    };
    for (const auto &d : readers) {
        SCOPED_TRACE(d.name + ", " + d.path);
        std::vector<std::string> lines = install_lines(d.path);
        lines.insert(lines.end(), d.also.begin(), d.also.end());
        std::set<std::string> installed = everywhere;
        for (const auto &line : lines)
            for (const auto &p : packages_installed_by(line))
                installed.insert(p);
        // Each command typed, and each session's, as the document shows it.
        std::vector<std::pair<std::string, std::string>> started;
        for (const auto &b : markdown_blocks(d.path)) {
            if (typed(b))
                for (const auto &c : commands(b))
                    started.emplace_back(c, c);
            for (const auto &s : sessions(b))
                started.emplace_back(s.command, "$ " + s.command);
        }
        std::set<std::string> tools;
        for (const auto &[command, shown] : started) {
            std::string const tool = tool_of(command);
            if (tool.empty())
                continue;
            tools.insert(tool);
            EXPECT_EQ(installed.count(tool), 1U)
                << "'" << shown << "' starts " << tool << ", which no install line of " << d.name
                << " installs:\n"
                << indented(lines);
        }
        EXPECT_GE(tools.size(), 2U) << "starts too few tools to be read right";
    }
}

#if defined(__x86_64__)

// A document of experiments, as the source tree has it or as installed.
struct guide {
    std::string name;
    std::string path;
    bool installed;
};

guide const source_guide{"source", HEAPCELL_EXPERIMENTS, false};
guide const installed_guide{"installed", HEAPCELL_INSTALLED_DOCS "/EXPERIMENTS.md", true};

struct which {
    guide doc;
    std::size_t at;
    std::string name;
};

void PrintTo(const which &w, std::ostream *os)
{
    *os << w.doc.name << ": " << w.name;
}

std::vector<which> every_experiment()
{
    std::vector<which> all;
    for (const auto &g : {source_guide, installed_guide}) {
        std::vector<experiment> const es = lab_of(g.path).experiments;
        for (std::size_t i = 0; i < es.size(); ++i)
            all.push_back({g, i, g.name + "_" + slug(es[i].title)});
    }
    return all;
}

// Where an experiment is made: for the source tree's document, the top of a
// tree whose every entry is the source tree's own, but main.cpp, a copy,
// what a learner makes of it (main.cpp.orig, say), and build/, where the
// document's commands build; for the installed one, an empty directory,
// which the document's setup fills. The build trees of an earlier run are
// kept, to be built again.
std::string workspace(const guide &g, const std::string &name)
{
    fs::path const dir = fs::path(HEAPCELL_EXPERIMENTS_DIR) / name;
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(dir))
        if (g.installed || entry.path().filename() != "build")
            fs::remove_all(entry.path());
    if (!g.installed) {
        for (const auto &entry : fs::directory_iterator(HEAPCELL_SOURCE_DIR)) {
            std::string const n = entry.path().filename();
            // No build tree of the source's, and not its git repository,
            // which nothing here may change; nor main.cpp and what is made
            // of it, which a link would let a command change there.
            if (n.rfind("main.cpp", 0) == 0 || n == "build" || n == ".git" ||
                fs::exists(entry.path() / "CMakeCache.txt"))
                continue;
            fs::create_symlink(entry.path(), dir / n);
        }
        fs::copy_file(HEAPCELL_MAIN_CPP, dir / "main.cpp");
    }
    return dir;
}

// A command of the document as it is run: for the installed one, whose
// commands copy main.cpp from where it is installed, the main.cpp under
// test in its place.
std::string as_run(const guide &g, std::string command)
{
    std::string const named = HEAPCELL_EXAMPLES "/main.cpp";
    if (g.installed)
        for (std::size_t at = 0; (at = command.find(named, at)) != std::string::npos;
             at += std::string(HEAPCELL_INSTALLED_MAIN_CPP).size())
            command.replace(at, named.size(), HEAPCELL_INSTALLED_MAIN_CPP);
    return with_picture(command);
}

class experiments : public testing::TestWithParam<which> {};

TEST_P(experiments, show_what_the_document_says)
{
    which const w = GetParam();
    lab const l = lab_of(w.doc.path);
    ASSERT_LT(w.at, l.experiments.size())
        << w.doc.path << " has lost its experiments since they were read";
    experiment const &e = l.experiments[w.at];
    SCOPED_TRACE(w.doc.path + ": " + e.title);
    std::string dir = workspace(w.doc, w.name);

    // The setup, a command at a time, as in the learner's own shell: each
    // in the directory that the one before left it in, where the
    // experiment is then made. An install line, which needs root and the
    // network, is not run: install_lines checks what it installs.
    std::string const where = HEAPCELL_EXPERIMENTS_DIR "/" + w.name + ".pwd";
    for (const auto &b : l.setup) {
        for (const auto &c : commands(b)) {
            if (!packages_installed_by(c).empty())
                continue;
            fs::remove(where);
            result const r = in_workspace(
                dir, "{ " + as_run(w.doc, c) + "\n} && pwd >" + shell_quote(where), 60);
            ASSERT_TRUE(failure_of(r).empty() && fs::exists(where))
                << "the setup's '" << c << "' failed (" << failure_of(r) << "), printing:\n"
                << indented(lines_of(r.out));
            dir = lines_of(slurp(where)).at(0);
            fs::remove(where);
        }
    }

    int change = 0;
    for (const auto &b : e.blocks) {
        if (b.info == "diff") {
            ++change;
            std::optional<std::string> const why = change_refused(dir, b.lines);
            ASSERT_FALSE(why) << "change " << change
                              << " does not apply to main.cpp as shown: " << *why;
            continue;
        }
        if (typed(b)) {
            for (const auto &c : commands(b)) {
                result const r = in_workspace(dir, as_run(w.doc, c), 600);
                ASSERT_TRUE(failure_of(r).empty())
                    << "'" << c << "' failed (" << failure_of(r) << "), printing:\n"
                    << indented(lines_of(r.out));
            }
            continue;
        }
        for (const auto &s : sessions(b)) {
            std::string const tool = tool_of(s.command);
            if (!tool.empty())
                if (auto why = unseen(tool))
                    HEAPCELL_SKIP(why->first, why->second);
            result const r = in_workspace(dir, as_run(w.doc, s.command), 120);
            EXPECT_TRUE(r.sig == 0 && !r.timedout) << describe(r);
            EXPECT_TRUE(shows(s.output, lines_of(r.out)))
                << "'" << s.command << "' did not print what the document shows.\nShown:\n"
                << indented(s.output) << "Printed:\n"
                << indented(lines_of(r.out));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(in, experiments, testing::ValuesIn(every_experiment()),
                         [](const testing::TestParamInfo<which> &i) { return i.param.name; });

// The documents hold experiments, each a change with something to see, so
// that the cases above are there to run, and a setup to run before them.
TEST(experiments, each_document_has_changes_to_make_and_see)
{
    for (const auto &g : {source_guide, installed_guide}) {
        SCOPED_TRACE(g.path);
        lab const l = lab_of(g.path);
        EXPECT_GE(l.experiments.size(), 13U)
            << "fewer experiments than the document is written with";
        for (const auto &e : l.experiments)
            EXPECT_TRUE(std::any_of(e.blocks.begin(), e.blocks.end(),
                                    [](const block &b) { return !sessions(b).empty(); }))
                << e.title << ": nothing to see";
        std::size_t run = 0; // the setup's commands that are run
        for (const auto &b : l.setup)
            for (const auto &c : commands(b))
                run += packages_installed_by(c).empty() ? 1 : 0;
        EXPECT_GE(run, 1U) << "no setup to run before the experiments";
    }
}

// Every experiment is a case, and every case an experiment: each numbered
// section of a document ("## 3. A second float"), in order, as the document's
// reader does not read it.
TEST(experiments, are_the_numbered_sections_of_each_document)
{
    static std::regex const numbered("## [0-9]+\\. .*");
    for (const auto &g : {source_guide, installed_guide}) {
        std::vector<std::string> sections;
        for (const auto &line : lines_of(slurp(g.path)))
            if (std::regex_match(line, numbered))
                sections.push_back(g.name + "_" + slug(line.substr(3)));
        std::vector<std::string> cases;
        for (const auto &w : every_experiment())
            if (w.doc.name == g.name)
                cases.push_back(w.name);
        EXPECT_EQ(cases, sections) << g.path << ": the cases are not its numbered sections";
    }
}

#endif

} // namespace
