// The command line of the Zelvo tools: long options through getopt_long (so "--name=value" and
// "--name value" both work), --help and --version answered the same way by every tool, and one
// form for a usage error ("TOOL: message", then "Try 'TOOL --help'.", exit status 2).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::cli {

// One long option of a tool. `id` is what the parsed list carries for it.
struct Option {
    const char *name;
    bool takes_value;
    int id;
};

// What the command line said, in its order: each option with its value ("" for a flag), and the
// words that are not options.
struct Parsed {
    std::vector<std::pair<int, std::string>> options;
    std::vector<std::string> operands;
};

// The ids of the two options every tool answers; parse() adds them to every table.
constexpr int kHelp = -100;
constexpr int kVersion = -101;

// Parses args (without the program name). An unknown option or a missing value prints the usage
// error and gives nothing. Operands may stand between options; "--" ends the options.
std::optional<Parsed> parse(const char *tool, std::span<const Option> table,
                            const std::vector<std::string> &args);

// "TOOL (Zelvo) VERSION", on standard output.
void print_version(const char *tool);

// The project's version, as the build gives it.
const char *version();

// Prints the usage error and gives the exit status for it (2).
int fail_usage(const char *tool, const std::string &message);

// A decimal number within [low, high]; nothing for anything else.
std::optional<long> parse_long(const std::string &text, long low, long high);

}  // namespace zelvo::cli
