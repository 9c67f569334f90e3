// The pieces of zelvo-service's command line that serve, list, stats and report share.
#include "tools/zelvo-service/options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <regex>

namespace zelvo::service {

const char TOOL[] = "zelvo-service";

// An empty variable is treated like a missing one. With neither variable set, the path is relative
// to the working directory: ./zelvo/registrations.db.
std::string default_db_path()
{
    std::string base;
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data)
        base = data;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return base + "/zelvo/registrations.db";
}

// Creates the directories above the file, outermost first: /a/b/c.db gives /a, then /a/b. The
// search starts at 1 to skip the root slash. For a directory that exists mkdir fails and changes
// nothing, its mode included.
void make_parent(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

// Returns an empty string for a usable time, else the message to show.
std::string since_error(const std::string &text)
{
    static const std::regex pattern(R"(\d{4}-(\d{2})-(\d{2})(T(\d{2}):(\d{2})(:(\d{2}))?Z?)?)");
    std::smatch parts;
    bool valid = std::regex_match(text, parts, pattern);
    // A month, day or time of day that no clock shows matches nothing stored; say so instead.
    auto in = [&](int group, int low, int high) {
        return !parts[group].matched || (std::stoi(parts[group]) >= low && std::stoi(parts[group]) <= high);
    };
    // The pattern must match first, since stoi needs the digits it guarantees. Groups left out,
    // such as the time in 2026-12-01, pass; 2026-13-01 fits the pattern but fails on month 13.
    valid = valid && in(1, 1, 12) && in(2, 1, 31) && in(4, 0, 23) && in(5, 0, 59) && in(7, 0, 60);
    if (valid)
        return {};
    return "--since needs a UTC time as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not '" + text + "'";
}

// Makes 2026-12-01T08:30Z and 2026-12-01T08:30 the same filter.
Filter store_filter(Filter filter)
{
    if (!filter.since.empty() && filter.since.back() == 'Z')
        filter.since.pop_back();
    return filter;
}

bool open_existing(const std::string &db, Store &store)
{
    struct stat info{};
    if (!Store::is_postgresql(db) && stat(db.c_str(), &info) != 0) {
        std::cerr << TOOL << ": no database at " << db << "\nGive the database the service writes with --db.\n";
        return false;
    }
    std::string error;
    if (!store.open(db, false, error)) {
        std::cerr << TOOL << ": " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace zelvo::service
