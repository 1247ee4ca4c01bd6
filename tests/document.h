// What the tests, and CI through heapcell_commands, read of heapcell's
// documents: the code blocks of a Markdown file or the examples of a manual
// page's source, the commands and output in them, and whether a run printed
// what a block shows.

#pragma once

#include <cstdint>
#include <optional>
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

// The program that a command starts first: its first word that sets no
// variable, up to the shell's ; | & < or > ("valgrind" of
// "ASAN_OPTIONS=1 valgrind ./heapcell", "heapcell" of "heapcell; echo $?").
std::string program_of(const std::string &command);

// Whether the lines a run printed are those shown, all of them, in order.
// In what is shown, "..." alone stands for any lines, none included, and
// "..." within a line for any text; a process number, such as valgrind's
// "==366==" or gdb's "process 378", stands for any, and so does a hex
// number, an address that differs from run to run and from one system to
// another, or for any that begins so where "..." follows it ("0x7ff...").
// Blanks at either end of a line, and blank lines at the end, are not
// compared, and a run of blanks and tabs is as one blank.
bool shows(const std::vector<std::string> &shown, const std::vector<std::string> &printed);
// Where they are not: the first line shown, counted from 0, that the lines
// printed do not go on with, or the number of lines shown where the run
// printed more after them; std::string::npos where the lines are those shown.
std::size_t first_unshown(const std::vector<std::string> &shown,
                          const std::vector<std::string> &printed);

// What a document says another suite prints in place of lines that it
// shows: a diff block whose first lines name the suites, "--- Debian 13"
// for the one its outputs are from and "+++ Debian 12" for the other; each
// run of "-" lines, with the "+" lines that follow it, is a change.
struct variant {
    std::string from;                 // "Debian 13"
    std::string to;                   // "Debian 12", or "Debian 14 and unstable"
    std::vector<std::string> shown;   // the lines shown, as the document shows them
    std::vector<std::string> instead; // what that suite prints instead
};
// A diff block so headed whose other lines are not changes is refused,
// with std::runtime_error.
std::vector<variant> variants(const std::vector<block> &blocks);

// The lines shown as a suite prints them: each run of lines that a change
// for it names, replaced by its lines, the changes in order. A suite is
// named as os-release names a Debian system, "Debian 12", or, for one with
// no version yet, "unstable"; a change is for each suite that its "+++"
// line names.
std::vector<std::string> as_on(const std::vector<std::string> &shown,
                               const std::vector<variant> &changes, const std::string &suite);
// The suite of a system, as an os-release file's text names it: "Debian 12"
// for a Debian with a VERSION_ID, "unstable" for one with none (testing
// and unstable, which have no version yet), and NAME VERSION_ID for any
// other system.
std::string suite_of(const std::string &os_release);
// Whether a "+++" or "---" line's text names the suite.
bool names_suite(const std::string &text, const std::string &suite);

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

// A document of experiments (EXPERIMENTS.md), as a learner makes them: its
// setup, the blocks of commands to type before its first experiment (in
// "Before you start"), run once in the learner's directory before any
// change; and its experiments, each a section that makes a change, from
// the section's first block of "diff" on, its blocks in order: the changes,
// the commands and the sessions. A section without a diff is no
// experiment, and what comes in one before its first diff is no part of it.
struct experiment {
    std::string title; // the section's heading, "3. A second float"
    std::vector<block> blocks;
};
struct lab {
    std::vector<block> setup;
    std::vector<experiment> experiments;
};
lab lab_of(const std::string &path);

// An experiment's title as a name, its number left out: "3. A second
// float" as "a_second_float".
std::string slug(const std::string &title);
// Text as a name: each letter and digit in lower case, any other character
// as "_" ("TOUR" as "tour", "ASAN_OPTIONS=1" as "asan_options_1").
std::string as_name(const std::string &text);

// A picture of a process's memory as gdb's command picture draws it, read
// back: its boxes, each a stretch of addresses with the label written in it;
// the marks in them, each an address and what is written there; the notes
// below it; and its arrows, each from a mark or a note to a mark. A line of
// another form, a mark outside its box, addresses that go down, or an
// arrow's end with no other end is refused with std::invalid_argument.
struct picture {
    struct box {
        std::uintptr_t start;
        std::uintptr_t end;
        std::string label;
    };
    struct mark {
        std::uintptr_t at;
        std::string text;
        std::size_t box;
    };
    struct arrow {
        std::optional<std::size_t> mark; // the mark it starts from, or
        std::optional<std::size_t> note; // the note
        std::size_t to;                  // the mark it points at
    };
    std::vector<box> boxes;
    std::vector<mark> marks;
    std::vector<std::string> notes;
    std::vector<arrow> arrows;
};
picture picture_of(const std::vector<std::string> &lines);
