// heapcell_commands FILE...: the commands that the documents (Markdown, or a
// manual page's source, FILE.1 or FILE.1.in) give the reader to type, in the
// blocks that hold them, in order, each ended by a NUL: the
// tests' own reading of the documents (document.h), for CI's scripts, which
// run them in bare systems and read nothing else of the documents.

#include "document.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: heapcell_commands FILE...\n", stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!std::ifstream(argv[i])) {
            std::fprintf(stderr, "heapcell_commands: cannot read %s\n", argv[i]);
            return 1;
        }
        std::string const path = argv[i];
        auto ends = [&path](std::string const &s) {
            return path.size() >= s.size() &&
                   path.compare(path.size() - s.size(), s.size(), s) == 0;
        };
        bool const roff = ends(".1") || ends(".1.in");
        for (const auto &b : roff ? roff_blocks(path) : markdown_blocks(path))
            if (typed(b))
                for (const auto &c : commands(b))
                    std::fwrite(c.c_str(), 1, c.size() + 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
