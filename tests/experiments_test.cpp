// The experiments of EXPERIMENTS.md, made as a learner makes them, from the
// document as it stands in the source tree and as it is installed. Each
// experiment starts from main.cpp as it is: in a copy of the source tree, or
// alone in a directory of its own for the installed document, whose commands
// build it with g++. Each change that the document shows is applied with
// patch, at the lines it names; each command is run there as it is written,
// in a learner's environment (PATH and a home alone, so no CI=true, no
// compiler flags, and warnings are not errors); and each session must print what
// the document shows, stdout and stderr together as on a terminal.
// The outputs shown are those of x86-64, so the cases are built for it
// alone.

#include "document.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#if defined(__x86_64__)

namespace {

namespace fs = std::filesystem;

// A document of experiments, as the source tree has it or as installed.
struct guide {
    std::string name;
    std::string path;
    bool installed;
};

guide const source_guide{"source", HEAPCELL_EXPERIMENTS, false};
guide const installed_guide{"installed", HEAPCELL_INSTALLED_DOCS "/EXPERIMENTS.md", true};

// An experiment: a section that makes a change, with the blocks that show
// the change, the commands and the sessions, in order.
struct experiment {
    std::string title;
    std::vector<block> blocks;
};

std::vector<experiment> experiments_of(const guide &g)
{
    std::vector<experiment> found;
    for (const auto &b : markdown_blocks(g.path)) {
        if (found.empty() || found.back().title != b.heading) {
            if (b.info != "diff")
                continue;
            found.push_back({b.heading, {}});
        }
        found.back().blocks.push_back(b);
    }
    return found;
}

// "2. A second float" as a name: "a_second_float".
std::string slug(const std::string &title)
{
    std::string s;
    for (char c : title.substr(title.find(' ') + 1))
        s += std::isalnum(static_cast<unsigned char>(c)) != 0
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
    return s;
}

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
        std::vector<experiment> const es = experiments_of(g);
        for (std::size_t i = 0; i < es.size(); ++i)
            all.push_back({g, i, g.name + "_" + slug(es[i].title)});
    }
    return all;
}

// Where an experiment is made: for the source tree's document, the top of a
// tree whose every entry is the source tree's own, but main.cpp, a copy, and
// build/, where the document's commands build; for the installed one, a
// directory with a copy of main.cpp alone. The build trees of an earlier run
// are kept, to be built again.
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
            // which nothing here may change.
            if (n == "main.cpp" || n == "build" || n == ".git" ||
                fs::exists(entry.path() / "CMakeCache.txt"))
                continue;
            fs::create_symlink(entry.path(), dir / n);
        }
    }
    fs::copy_file(g.installed ? HEAPCELL_INSTALLED_MAIN_CPP : HEAPCELL_MAIN_CPP, dir / "main.cpp");
    return dir;
}

// A command run in the workspace as a learner's shell runs it, stdout and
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

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &line : lines)
        s += "  " + line + "\n";
    return s;
}

// The program that a session starts first, where it is a tool found on
// PATH: the first word that sets no variable, unless it names a file.
std::string tool_of(const std::string &command)
{
    std::istringstream words(command);
    for (std::string w; words >> w;)
        if (w.find('=') == std::string::npos)
            return w.find('/') == std::string::npos ? w : "";
    return "";
}

class experiments : public testing::TestWithParam<which> {};

TEST_P(experiments, show_what_the_document_says)
{
    which const w = GetParam();
    std::vector<experiment> const all = experiments_of(w.doc);
    ASSERT_LT(w.at, all.size()) << w.doc.path << " has lost its experiments since they were read";
    experiment const &e = all[w.at];
    SCOPED_TRACE(w.doc.path + ": " + e.title);
    std::string const dir = workspace(w.doc, w.name);

    int change = 0;
    for (const auto &b : e.blocks) {
        if (b.info == "diff") {
            ++change;
            std::string const diff = dir + "/../" + w.name + "-" + std::to_string(change) + ".diff";
            std::ofstream out(diff);
            for (const auto &line : b.lines)
                out << line << "\n";
            out.close();
            // patch finds a hunk elsewhere than it says, and says so; here
            // that is a failure, for the learner counts lines by it.
            result const r = in_workspace(
                dir, "patch -F0 --no-backup-if-mismatch main.cpp " + shell_quote(diff), 60);
            ASSERT_TRUE(r.code == 0 && r.out.find("succeeded at") == std::string::npos)
                << "change " << change << " does not apply to main.cpp as shown"
                << (r.code == 127 ? " (patch is needed: apt-get install patch)" : "") << ":\n"
                << r.out;
            continue;
        }
        if (typed(b)) {
            for (const auto &c : commands(b)) {
                result const r = in_workspace(dir, c, 600);
                ASSERT_TRUE(r.code == 0 && r.sig == 0 && !r.timedout)
                    << "'" << c << "' failed ("
                    << (r.timedout   ? "timed out"
                        : r.sig != 0 ? "killed by signal " + std::to_string(r.sig)
                                     : "exit status " + std::to_string(r.code))
                    << "), printing:\n"
                    << joined(lines_of(r.out));
            }
            continue;
        }
        for (const auto &s : sessions(b)) {
            std::string const tool = tool_of(s.command);
            if (!tool.empty())
                if (auto why = unseen(tool))
                    HEAPCELL_SKIP(why->first, why->second);
            result const r = in_workspace(dir, s.command, 120);
            EXPECT_TRUE(r.sig == 0 && !r.timedout) << describe(r);
            EXPECT_TRUE(shows(s.output, lines_of(r.out)))
                << "'" << s.command << "' did not print what the document shows.\nShown:\n"
                << joined(s.output) << "Printed:\n"
                << joined(lines_of(r.out));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(in, experiments, testing::ValuesIn(every_experiment()),
                         [](const testing::TestParamInfo<which> &i) { return i.param.name; });

// The documents hold experiments, each a change with something to see, so
// that the cases above are there to run.
TEST(experiments, each_document_has_changes_to_make_and_see)
{
    for (const auto &g : {source_guide, installed_guide}) {
        SCOPED_TRACE(g.path);
        std::vector<experiment> const es = experiments_of(g);
        EXPECT_GE(es.size(), 13U) << "fewer experiments than the document is written with";
        for (const auto &e : es)
            EXPECT_TRUE(std::any_of(e.blocks.begin(), e.blocks.end(),
                                    [](const block &b) { return !sessions(b).empty(); }))
                << e.title << ": nothing to see";
    }
}

} // namespace

#endif
