// zelvo-modem's settings: the phone book, the faults to produce, the line rate and the timings,
// as the command line and a phone book file give them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::modem {

enum class FaultKind { None, Busy, NoDialTone, NoCarrier, Drop, Noise, NoiseIn };

struct Fault {
    FaultKind kind = FaultKind::None;
    long count = 0;
};

// One phone book entry: the end of a dialed number and the TCP address it reaches.
struct Entry {
    std::string digits;       // "*" for any number
    std::string host;
    std::string port;
    Fault fault;
};

struct Options {
    std::string link;
    std::vector<Entry> book;
    std::map<std::string, Fault> number_faults;
    Fault all_fault;
    long rate = 9600;
    bool telnet = false;
    bool echo_escape = false;
    long pause_ms = 2000;
    long connect_ms = 1000;
    unsigned seed = 1;
    bool verbose = false;
};

// "busy", "no-dial-tone", "no-carrier", "drop:N", "noise:N", "noise-in:N".
std::optional<Fault> parse_fault(const std::string &text);

// The digits of a dial string ('*' and '#' count as digits, as on a keypad).
std::string digits_of(const std::string &text);

// A phone book entry from "NUMBER" and "HOST:PORT".
std::optional<Entry> parse_entry(const std::string &number, const std::string &address);

// The options of the command line, or the exit status when the run ends here (--help, --version
// or a usage error, which has then been printed).
struct ParsedOptions {
    std::optional<Options> options;
    int exit_status = 0;
};
ParsedOptions parse_options(const std::vector<std::string> &args);

}  // namespace zelvo::modem
