// What the tests, and CI through heapcell_commands, read of heapcell's
// documents: the code blocks of a Markdown file or the examples of a manual
// page's source, the commands and output in them, and whether a run printed
// what a block shows.

#pragma once

#include <string>
#include <vector>

struct block {
    std::string heading; // the "## " heading the block is under, or ""
    std::string info;    // what follows the opening ``` ("diff", say), or ""
    std::vector<std::string> lines;
};

// A Markdown file's fenced code blocks, in order, but those in an HTML
// comment, which the reader does not see; or, of a manual page's
// source, its examples (.EX to .EE), each line as the reader sees it, with
// the comment just before one (.\" sh) as its info string.
std::vector<block> markdown_blocks(const std::string &path);
std::vector<block> roff_blocks(const std::string &path);

// A command that a block shows after "$ ", as the reader would type it,
// with the lines that its backslashes continue; and the lines it printed,
// up to the next command.
struct session {
    std::string command;
    std::vector<std::string> output;
};
std::vector<session> sessions(const block &b);

// Whether a block holds commands for the reader to type, one after
// another: its info string is "sh". Output, and sessions of "$ " commands
// with their output, are in plain blocks.
bool typed(const block &b);

// The commands of such a block: each line, with the lines that its
// backslashes continue, but blank ones.
std::vector<std::string> commands(const block &b);

// Whether the lines a run printed are those shown, all of them, in order.
// In what is shown, "..." alone stands for any lines, none included, and
// "..." within a line for any text; a process number, such as valgrind's
// "==366==", stands for any. Trailing blanks, and blank lines at the end,
// are not compared.
bool shows(const std::vector<std::string> &shown, const std::vector<std::string> &printed);

// What a Markdown file's explanations quote: each code span in the lead of
// a list item whose text begins with one, the lead being the text up to the
// first colon, outside a code span, that ends the text or comes before a
// blank. An item is a line that begins, after at most 3 blanks, with "- "
// or a number and ". ", and the lines that continue it, indented as far as
// its text, joined with one blank. What markdown_blocks passes over, in a
// code block or an HTML comment, this passes over too.
struct quotation {
    std::string heading; // the "## " heading the item is under, or ""
    std::string text;    // of a ``double`` span, less a blank at each end
    int line;            // where the item begins, counted from 1
};
std::vector<quotation> quotations(const std::string &path);

// Whether some line holds the text quoted, with runs of blanks and tabs as
// one blank, trailing ones left out, and "..." and process numbers as in
// shows().
bool quoted_in(const std::string &text, const std::vector<std::string> &lines);
