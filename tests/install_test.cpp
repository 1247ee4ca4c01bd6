// What cmake --install puts in place, as the installed documents and the
// manual page name it: this build tree installed into a directory of its
// own (DESTDIR), and looked at there.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// This build tree, installed under a fresh directory, once for the cases of
// a run, and removed after them.
struct installed {
    std::string root = tempdir();
    installed()
    {
        setup s;
        s.argv = {HEAPCELL_CMAKE, "--install", HEAPCELL_BUILD_DIR};
        s.env = std::vector<std::string>{"PATH=" + search_path(), "DESTDIR=" + root};
        s.limit = 120;
        result const r = run(s);
        if (r.code != 0)
            throw std::runtime_error("cmake --install failed: " + describe(r));
    }
    installed(const installed &) = delete;
    installed &operator=(const installed &) = delete;
    ~installed()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

std::string const &installed_root()
{
    static installed const tree;
    return tree.root;
}

// The paths that the installed manual page's FILES names.
std::vector<std::string> files_named(const std::string &page)
{
    std::vector<std::string> found;
    bool inside = false;
    for (const auto &line : lines_of(page)) {
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH FILES";
        else if (inside && line.rfind(".I ", 0) == 0)
            found.push_back(line.substr(3));
    }
    return found;
}

// The first placeholder that a text keeps, as configure_file's @ONLY and
// cmake/release.cmake fill them in, or nothing: a name between two @, of
// the letters, digits and "/_.+-" that CMake reads as one
// ("@HEAPCELL_EXAMPLES@", "@PROJECT_VERSION@"). No "@@", as a diff's hunk
// begins, nor an address ("devel@heapcell.invalid") nor "a4@entry=0", as
// gdb shows an argument.
std::optional<std::string> placeholder_in(const std::string &text)
{
    static std::regex const placeholder(R"(@[A-Za-z0-9/_.+-]+@)");
    std::smatch m;
    if (std::regex_search(text, m, placeholder))
        return m.str();
    return std::nullopt;
}

TEST(install, a_placeholder_is_a_name_between_two_ats)
{
    struct row {
        std::string text;
        std::optional<std::string> kept;
    };
    std::vector<row> const rows = {
        {"cp @HEAPCELL_EXAMPLES@/main.cpp .", "@HEAPCELL_EXAMPLES@"},
        {"installed as `@HEAPCELL_PROGRAM@`: run", "@HEAPCELL_PROGRAM@"},
        {".TH HEAPCELL 1 @HEAPCELL_DATE@", "@HEAPCELL_DATE@"},
        {"heapcell @PROJECT_VERSION@", "@PROJECT_VERSION@"},
        {"@CMAKE_INSTALL_FULL_DOCDIR@", "@CMAKE_INSTALL_FULL_DOCDIR@"},
        {"@HEAPCELL2@ and @X@", "@HEAPCELL2@"},
        {"@2@", "@2@"},
        {"@heapcell_program@", "@heapcell_program@"},
        {"@Mixed_Case9@", "@Mixed_Case9@"},
        {"@_LEADING@", "@_LEADING@"},
        {"@CMAKE_INSTALL_PREFIX@/bin", "@CMAKE_INSTALL_PREFIX@"},
        {"line one\nsee @HEAPCELL_EXAMPLES@\n", "@HEAPCELL_EXAMPLES@"},
        // Refused.
        {"@@ -17,3 +18,3 @@", std::nullopt},
        {"A line such as `@@ -17,3 +18,3 @@` says where", std::nullopt},
        {"Maintainer: heapcell developers <devel@heapcell.invalid>", std::nullopt},
        {"a4=a4@entry=0, a5=a5@entry=0, a6=a6@entry=0", std::nullopt},
        {"@", std::nullopt},
        {"@@", std::nullopt},
        {"@HEAPCELL PROGRAM@", std::nullopt},
        {"@HEAPCELL_EXAMPLES\n@", std::nullopt},
        {"HEAPCELL_EXAMPLES", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(placeholder_in(r.text), r.kept) << quote(r.text);
}

std::string manual_page(const std::string &root)
{
    result const r = run({"gzip", "-dc", root + HEAPCELL_MANDIR "/man1/heapcell.1.gz"});
    EXPECT_EQ(r.code, 0) << "the installed manual page does not unpack: " << describe(r);
    return r.out;
}

TEST(install, puts_every_file_that_the_manual_page_names_where_it_names_it)
{
    std::string const root = installed_root();
    std::vector<std::string> const named = files_named(manual_page(root));
    EXPECT_GE(named.size(), 4U) << "the manual page's FILES names too few";
    for (const auto &path : named) {
        fs::path const at = root + path;
        EXPECT_TRUE(fs::is_regular_file(at)) << path << " is not installed as it is named";
    }
    struct stat st {};
    ASSERT_EQ(stat((root + HEAPCELL_PROGRAM).c_str(), &st), 0)
        << HEAPCELL_PROGRAM << ", which the documents run, is not installed";
    EXPECT_NE(st.st_mode & S_IXUSR, 0U) << HEAPCELL_PROGRAM << " cannot be run";
}

TEST(install, installs_the_documents_as_made_with_nothing_left_to_fill_in)
{
    std::string const root = installed_root();
    std::string const docs = root + HEAPCELL_DOCDIR;
    // The documents as made for installing, and main.cpp among the examples.
    for (const auto &doc : learner_documents())
        EXPECT_TRUE(fs::exists(docs + "/" + doc) &&
                    slurp(docs + "/" + doc) ==
                        slurp(std::string(HEAPCELL_BUILD_DIR) + "/doc/" + doc))
            << doc << " is not installed as it was made";
    EXPECT_TRUE(slurp(docs + "/examples/main.cpp") == slurp(HEAPCELL_MAIN_CPP))
        << "the examples' main.cpp is not heapcell's";

    // No placeholder, and every path to the program the installed one.
    static std::regex const program(R"([^ `'"()]*bin/heapcell\b(?!-gdb\.py))");
    std::vector<std::pair<std::string, std::string>> texts{{"the manual page", manual_page(root)}};
    for (const auto &doc : learner_documents())
        texts.emplace_back(doc, slurp(docs + "/" + doc));
    for (const auto &[name, text] : texts) {
        std::optional<std::string> const kept = placeholder_in(text);
        EXPECT_FALSE(kept) << name << " keeps " << kept.value_or("");
        std::set<std::string> paths;
        for (std::sregex_iterator it(text.begin(), text.end(), program), end; it != end; ++it)
            paths.insert(it->str());
        for (const auto &p : paths)
            EXPECT_EQ(p, HEAPCELL_PROGRAM) << name << " runs " << p;
    }
}

// The gdb command picture, installed where gdb itself says it looks for a
// script of the installed heapcell's: under its data directory's
// auto-load, at the program's path with -gdb.py after it, and on its safe
// path. Where that data directory is another than this tree installs into,
// the installed tour loads the command by hand.
TEST(install, puts_the_gdb_command_where_gdb_loads_it_for_the_installed_heapcell)
{
    std::string const root = installed_root();
    std::string const placed = root + HEAPCELL_DATADIR "/gdb/auto-load" HEAPCELL_PROGRAM "-gdb.py";
    ASSERT_TRUE(fs::exists(placed)) << placed << " is not installed";
    EXPECT_TRUE(slurp(placed) == slurp(HEAPCELL_PICTURE)) << placed << " is not gdb/picture.py";
    EXPECT_EQ(HEAPCELL_GDB_SCRIPT,
              std::string(HEAPCELL_DATADIR "/gdb/auto-load" HEAPCELL_PROGRAM "-gdb.py"));

    if (auto why = unseen("gdb"))
        HEAPCELL_SKIP(why->first, why->second);
    setup s;
    s.argv = {"gdb", "-nx",
              "-q",  "-batch",
              "-ex", "show data-directory",
              "-ex", "show auto-load scripts-directory",
              "-ex", "show auto-load safe-path"};
    s.limit = 60;
    result const r = run(s);
    SCOPED_TRACE(describe(r));
    ASSERT_EQ(r.code, 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex(R"re(GDB's data directory is "([^"]+)")re")));
    std::string const datadir = m[1];
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex(R"re(auto-loaded scripts is "?([^"\n]*?)"?\.?\n)re")));
    std::string const dirs = ":" + m[1].str() + ":";
    EXPECT_NE(dirs.find(":$datadir/auto-load:"), std::string::npos)
        << "gdb loads no scripts from its data directory";
    ASSERT_TRUE(std::regex_search(
        r.out, m, std::regex(R"re(safe to auto-load files is "?([^"\n]*?)"?\.?\n)re")));
    EXPECT_NE((":" + m[1].str() + ":").find(":$datadir/auto-load:"), std::string::npos)
        << "gdb's safe path leaves out its auto-load directory";
    std::string const toured = slurp(root + HEAPCELL_DOCDIR "/TOUR.md");
    bool const by_hand = toured.find("-x " HEAPCELL_GDB_SCRIPT) != std::string::npos;
#ifdef HEAPCELL_GDB_AUTOLOAD
    EXPECT_EQ(datadir, HEAPCELL_DATADIR "/gdb")
        << "gdb does not look where the command is installed";
    EXPECT_FALSE(by_hand) << "the installed tour loads by hand what gdb loads by itself";
#else
    EXPECT_NE(datadir, HEAPCELL_DATADIR "/gdb");
    EXPECT_TRUE(by_hand)
        << "the installed tour does not load the command, which gdb does not load for "
        << HEAPCELL_PROGRAM;
#endif
}

} // namespace
