// The tools' shared command line: getopt_long over a table of long options.
#include "tools/common/cli.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace zelvo::cli {

std::optional<Parsed> parse(const char *tool, std::span<const Option> table,
                            const std::vector<std::string> &args)
{
    // getopt_long returns 1 for an operand and '?', ':' and 'h' for itself; the table's options
    // come back as kFirst + their index so that no id of a tool can be taken for one of those.
    constexpr int kFirst = 1000;
    std::vector<option> longs;
    for (const Option &o : table)
        longs.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr,
                         kFirst + static_cast<int>(&o - table.data())});
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({"version", no_argument, nullptr, kFirst - 1});
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt_long wants a mutable argv; the strings live in `words` for the whole parse.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back(tool);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    Parsed parsed;
    // "-" first: operands are returned in place (id 1), so their order among options is kept.
    // ":" next: getopt reports a missing value as ':' and prints nothing itself.
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    for (;;) {
        // The word this call reads: getopt_long moves optind past a word only once it has read
        // all of it, so within a word of short options ("-platform") optind stays on it.
        const int at = std::max(optind, 1);
        const int id = getopt_long(argc, argv.data(), "-:h", longs.data(), nullptr);
        if (id == -1)
            break;
        if (id == 1) {
            parsed.operands.emplace_back(optarg);
        } else if (id == 'h') {
            parsed.options.emplace_back(kHelp, "");
        } else if (id == '?' || id == ':') {
            const std::string word = at < argc ? argv[at] : "";
            const std::string name = word.substr(0, word.find('='));
            const bool flag_with_value = word.rfind("--", 0) == 0 && name != word &&
                std::any_of(table.begin(), table.end(), [&](const Option &o) {
                    return !o.takes_value && name == std::string("--") + o.name;
                });
            if (id == ':')
                fail_usage(tool, "'" + word + "' needs a value");
            else if (flag_with_value)
                fail_usage(tool, "'" + name + "' takes no value");
            else
                fail_usage(tool, "unknown option '" + word + "'");
            return std::nullopt;
        } else if (id == kFirst - 1) {
            parsed.options.emplace_back(kVersion, "");
        } else {
            parsed.options.emplace_back(table[static_cast<size_t>(id - kFirst)].id, optarg ? optarg : "");
        }
    }
    for (int i = optind; i < argc; ++i)
        parsed.operands.emplace_back(argv[i]);
    return parsed;
}

const char *version() { return ZELVO_VERSION; }

void print_version(const char *tool)
{
    std::cout << tool << " (Zelvo) " << version() << "\n";
}

int fail_usage(const char *tool, const std::string &message)
{
    std::cerr << tool << ": " << message << "\nTry '" << tool << " --help'.\n";
    return 2;
}

std::optional<long> parse_long(const std::string &text, long low, long high)
{
    // strtol would also take leading blanks and a plus sign; a value is digits, after a minus.
    const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first >= text.size() || text[first] < '0' || text[first] > '9')
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < low || v > high)
        return std::nullopt;
    return v;
}

}  // namespace zelvo::cli
