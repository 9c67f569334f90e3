// zelvo-modem: a Hayes-compatible modem on a pseudo-terminal. It answers the AT command set on
// the pty, dials numbers through a phone book to TCP addresses, carries data at the pace of its
// line rate, escapes to command mode on "+++" with guard times, and produces faults to order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

const char USAGE[] =
    "Usage: zelvo-modem [options]\n"
    "\n"
    "A Hayes-compatible modem on a pseudo-terminal. It prints the terminal's path as the first\n"
    "line on standard output (\"zelvo-modem: line at /dev/pts/N\"); map a COM port to that path\n"
    "(WIN.INI [ports] COM1=/dev/pts/N) or open it with minicom or screen. Dialed numbers are\n"
    "looked up in the phone book and connected to TCP addresses; data then flows at the pace\n"
    "of the line rate.\n"
    "\n"
    "Commands: AT with A/, E, V, Q, X, M, L, H, O, Z, I, S, &F (and other & commands accepted),\n"
    "D with T or P, \",\" pauses and \";\"; \"+++\" with guard times escapes to command mode.\n"
    "\n"
    "Options:\n"
    "  --link PATH            also make PATH a symbolic link to the terminal (removed at exit);\n"
    "                         PATH must not exist, or be a link an earlier run left\n"
    "  --book NUMBER=HOST:PORT  a phone book entry; NUMBER matches the dialed digits' end\n"
    "                         (prefixes such as 9, stay out of the match); \"*\" matches any\n"
    "  --book-file FILE       phone book lines \"NUMBER HOST:PORT [FAULT]\" (# starts a comment)\n"
    "  --rate N               the line rate in bit/s, shown after CONNECT (default 9600)\n"
    "  --fault [NUMBER=]FAULT a fault for one number or for every call:\n"
    "                         busy, no-dial-tone, no-carrier (no answer), drop:N (carrier lost\n"
    "                         after N data bytes), noise:N (a random byte toward the service\n"
    "                         after every N bytes), noise-in:N (the same toward the terminal)\n"
    "  --telnet               open every call with telnet option negotiation, as serial-to-TCP\n"
    "                         bridges do, and skip the far side's negotiation at the start\n"
    "  --pause-ms N           length of a \",\" in the dial string (default 2000)\n"
    "  --connect-ms N         time from dialing to the answer (default 1000)\n"
    "  --seed N               seed of the noise bytes (default 1)\n"
    "  --verbose              log every command on standard error\n"
    "  --help                 this text\n"
    "\n"
    "Example:\n"
    "  zelvo-modem --link /tmp/zelvo-com1 --book 5551234=127.0.0.1:7414 --rate 2400\n";

volatile sig_atomic_t stopping = 0;
void on_signal(int) { stopping = 1; }

enum class FaultKind { None, Busy, NoDialTone, NoCarrier, Drop, Noise, NoiseIn };

struct Fault {
    FaultKind kind = FaultKind::None;
    long count = 0;
};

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
    long pause_ms = 2000;
    long connect_ms = 1000;
    unsigned seed = 1;
    bool verbose = false;
};

void log(const std::string &text) { std::cerr << "zelvo-modem: " << text << std::endl; }

std::optional<Fault> parse_fault(const std::string &text)
{
    Fault fault;
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    if (colon != std::string::npos) {
        char *end = nullptr;
        fault.count = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || fault.count < 1)
            return std::nullopt;
    }
    const bool counted = colon != std::string::npos;
    if (name == "busy" && !counted) fault.kind = FaultKind::Busy;
    else if (name == "no-dial-tone" && !counted) fault.kind = FaultKind::NoDialTone;
    else if (name == "no-carrier" && !counted) fault.kind = FaultKind::NoCarrier;
    else if (name == "drop" && counted) fault.kind = FaultKind::Drop;
    else if (name == "noise" && counted) fault.kind = FaultKind::Noise;
    else if (name == "noise-in" && counted) fault.kind = FaultKind::NoiseIn;
    else return std::nullopt;
    return fault;
}

std::string digits_of(const std::string &text)
{
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#')
            digits += c;
    return digits;
}

std::optional<Entry> parse_entry(const std::string &number, const std::string &address)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return std::nullopt;
    Entry entry;
    entry.digits = number == "*" ? "*" : digits_of(number);
    if (entry.digits.empty())
        return std::nullopt;
    entry.host = address.substr(0, colon);
    entry.port = address.substr(colon + 1);
    return entry;
}

// ---- the line: bytes paced at the line rate ---------------------------------------------------

struct PacedQueue {
    std::deque<uint8_t> bytes;
    // When the line has sent every byte given to it so far. A byte is delivered once its ten
    // bits have gone over the line, as on a real line.
    Clock::time_point line_free_at{};

    void push(uint8_t byte)
    {
        const auto now = Clock::now();
        if (bytes.empty() && line_free_at < now)
            line_free_at = now;
        bytes.push_back(byte);
    }
    static std::chrono::nanoseconds byte_time(long rate)
    {
        return std::chrono::nanoseconds(static_cast<int64_t>(1e10 / static_cast<double>(rate)));
    }
    // How many bytes have arrived at the far end by `now` at `rate` bit/s (10 bits a byte).
    size_t due(Clock::time_point now, long rate) const
    {
        if (bytes.empty() || now < line_free_at)
            return 0;
        const auto done = static_cast<size_t>((now - line_free_at) / byte_time(rate));
        return std::min(bytes.size(), done);
    }
    void sent(size_t n, long rate)
    {
        line_free_at += byte_time(rate) * static_cast<int64_t>(n);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(n));
    }
    int wait_ms(Clock::time_point now, long rate) const
    {
        if (bytes.empty())
            return -1;
        const auto next = line_free_at + byte_time(rate);
        if (now >= next)
            return 0;
        return static_cast<int>(std::chrono::duration_cast<Millis>(next - now).count()) + 1;
    }
};

// ---- the modem -------------------------------------------------------------------------------

enum class Mode { Command, Dialing, Data, OnlineCommand };

struct Modem {
    const Options &options;
    int master = -1;
    int tcp = -1;
    Mode mode = Mode::Command;

    // settings
    bool echo = true;
    bool verbose_codes = true;
    bool quiet = false;
    int x_level = 4;
    int s_registers[40] = {};

    // command line
    std::string line;
    std::string last_command;
    bool saw_a = false;

    // dialing
    Clock::time_point dial_due{};
    Entry dial_entry;
    bool dial_found = false;
    bool dial_stay = false;   // the dial string ended with ';': back to command mode, no call
    Fault dial_fault;
    std::string dial_number;

    // data mode
    PacedQueue to_line;       // toward the terminal
    PacedQueue to_service;    // toward TCP
    std::string from_tcp_pending;
    long data_bytes = 0;
    long since_noise_out = 0;
    long since_noise_in = 0;
    int telnet_state = 0;     // skipping the far side's negotiation; -1 when done
    Clock::time_point last_line_byte{};
    int pluses = 0;
    Clock::time_point plus_time{};
    std::mt19937 noise;

    explicit Modem(const Options &o) : options(o), noise(o.seed) { reset(); }

    void reset()
    {
        echo = true;
        verbose_codes = true;
        quiet = false;
        x_level = 4;
        std::fill(std::begin(s_registers), std::end(s_registers), 0);
        s_registers[2] = '+';
        s_registers[3] = '\r';
        s_registers[4] = '\n';
        s_registers[5] = 8;
        s_registers[7] = 50;
        s_registers[8] = static_cast<int>(options.pause_ms / 1000);
        s_registers[12] = 50;
    }

    void to_terminal(const std::string &text)
    {
        for (char c : text)
            to_line.push(static_cast<uint8_t>(c));
    }

    // Result codes in words (V1) or digits (V0), none when quiet.
    void result(const std::string &words, int number)
    {
        if (quiet)
            return;
        if (verbose_codes)
            to_terminal("\r\n" + words + "\r\n");
        else
            to_terminal(std::to_string(number) + "\r");
    }

    void connect_result()
    {
        if (x_level == 0) {
            result("CONNECT", 1);
            return;
        }
        static const std::map<long, int> codes = {{1200, 5}, {2400, 10}, {4800, 11}, {9600, 12},
                                                  {19200, 14}, {38400, 28}};
        const auto code = codes.find(options.rate);
        result("CONNECT " + std::to_string(options.rate), code != codes.end() ? code->second : 1);
    }

    Clock::duration guard_time() const { return Millis(s_registers[12] * 20); }

    void hang_up(const char *why)
    {
        if (tcp >= 0) {
            close(tcp);
            tcp = -1;
            log(std::string("hung up (") + why + "), " + std::to_string(data_bytes) + " data bytes");
        }
        to_service.bytes.clear();
        pluses = 0;
    }

    void carrier_lost(const char *why)
    {
        hang_up(why);
        mode = Mode::Command;
        result("NO CARRIER", 3);
    }

    // ---- commands ----

    void command_byte(uint8_t byte)
    {
        if (mode == Mode::Dialing) {
            // Any key ends a dial in progress.
            mode = Mode::Command;
            result("NO CARRIER", 3);
            return;
        }
        if (echo)
            to_terminal(std::string(1, static_cast<char>(byte)));
        const char c = static_cast<char>(byte);
        if (c == '/' && saw_a && line.size() == 1) {
            line.clear();
            saw_a = false;
            run_command_line(last_command);
            return;
        }
        if (byte == s_registers[3]) {
            const std::string text = line;
            line.clear();
            saw_a = false;
            if (text.size() >= 2 && std::toupper(static_cast<unsigned char>(text[0])) == 'A' &&
                std::toupper(static_cast<unsigned char>(text[1])) == 'T') {
                last_command = text;
                run_command_line(text);
            }
            return;
        }
        if (byte == s_registers[5] || byte == 0x7F) {
            if (!line.empty())
                line.pop_back();
            return;
        }
        if (byte == '\n' || byte < 0x20)
            return;
        if (line.empty() && std::toupper(static_cast<unsigned char>(c)) != 'A')
            return;            // text outside a command is ignored, as a modem does
        if (line.size() < 80)
            line += c;
        saw_a = line.size() == 1;
    }

    static bool read_number(const std::string &text, size_t &at, int &value)
    {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
            return false;
        value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000)
            value = value * 10 + (text[at++] - '0');
        return true;
    }

    void run_command_line(const std::string &text)
    {
        if (options.verbose)
            log("command " + text);
        if (text.size() > 60) {
            result("ERROR", 4);
            return;
        }
        size_t at = 2;
        while (at < text.size()) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
            if (c == 'D') {
                dial(text.substr(at));
                return;
            }
            int n = 0;
            const bool has_n = read_number(text, at, n);
            switch (c) {
            case ' ':
                break;
            case 'E': echo = has_n ? n != 0 : false; break;
            case 'V': verbose_codes = has_n ? n != 0 : false; break;
            case 'Q': quiet = has_n ? n != 0 : false; break;
            case 'X':
                if (n > 4) { result("ERROR", 4); return; }
                x_level = n;
                break;
            case 'M': case 'L': case 'B': case 'N': case 'W': break;
            case 'I':
                to_terminal("\r\nZelvo modem on a pseudo-terminal\r\n");
                break;
            case 'Z': reset(); hang_up("ATZ"); mode = Mode::Command; break;
            case 'H':
                hang_up("ATH");
                mode = Mode::Command;
                break;
            case 'O':
                if (tcp < 0) { result("NO CARRIER", 3); return; }
                mode = Mode::Data;
                connect_result();
                return;
            case 'A':
                result("NO CARRIER", 3);
                return;
            case 'S': {
                int reg = has_n ? n : 0;
                if (reg >= 40) { result("ERROR", 4); return; }
                if (at < text.size() && text[at] == '=') {
                    ++at;
                    int v = 0;
                    read_number(text, at, v);
                    s_registers[reg] = std::min(v, 255);
                } else if (at < text.size() && text[at] == '?') {
                    ++at;
                    char value[8];
                    std::snprintf(value, sizeof value, "%03d", s_registers[reg]);
                    to_terminal(std::string("\r\n") + value + "\r\n");
                }
                break;
            }
            case '&': {
                if (at >= text.size()) { result("ERROR", 4); return; }
                const char what = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
                int m = 0;
                read_number(text, at, m);
                if (what == 'F')
                    reset();
                break;
            }
            case '\\': case '%':
                if (at < text.size()) ++at;
                read_number(text, at, n);
                break;
            default:
                result("ERROR", 4);
                return;
            }
        }
        result("OK", 0);
    }

    void dial(const std::string &rest)
    {
        std::string number = rest;
        if (!number.empty() && (std::toupper(static_cast<unsigned char>(number[0])) == 'T' ||
                                std::toupper(static_cast<unsigned char>(number[0])) == 'P'))
            number.erase(0, 1);
        if (tcp >= 0) {
            result("ERROR", 4);
            return;
        }
        const bool stay = number.find(';') != std::string::npos;
        const long pauses = std::count(number.begin(), number.end(), ',');
        dial_number = digits_of(number);
        dial_stay = stay;
        if (stay && dial_number.empty()) {
            result("OK", 0);
            return;
        }
        // The longest phone book entry that ends the dialed digits.
        dial_found = false;
        size_t best = 0;
        for (const auto &entry : options.book) {
            const bool any = entry.digits == "*";
            const bool ends = dial_number.size() >= entry.digits.size() &&
                              dial_number.compare(dial_number.size() - entry.digits.size(),
                                                  entry.digits.size(), entry.digits) == 0;
            if ((any && !dial_found) || (!any && ends && entry.digits.size() > best)) {
                dial_entry = entry;
                dial_found = true;
                best = any ? 0 : entry.digits.size();
            }
        }
        dial_fault = options.all_fault;
        if (dial_found && dial_entry.fault.kind != FaultKind::None)
            dial_fault = dial_entry.fault;
        for (const auto &[digits, fault] : options.number_faults)
            if (dial_number.size() >= digits.size() &&
                dial_number.compare(dial_number.size() - digits.size(), digits.size(), digits) == 0)
                dial_fault = fault;
        long ms = pauses * (options.pause_ms >= 0 ? options.pause_ms : 2000) + options.connect_ms;
        if (dial_fault.kind == FaultKind::NoDialTone)
            ms = std::min(ms, 500L);
        dial_due = Clock::now() + Millis(ms);
        mode = Mode::Dialing;
        log("dialing " + dial_number);
    }

    void finish_dial()
    {
        mode = Mode::Command;
        switch (dial_fault.kind) {
        case FaultKind::Busy: log("busy"); result("BUSY", 7); return;
        case FaultKind::NoDialTone: log("no dial tone"); result("NO DIAL TONE", 6); return;
        case FaultKind::NoCarrier: log("no answer"); result("NO CARRIER", 3); return;
        default: break;
        }
        if (dial_stay) {
            // As a Hayes modem does after "ATD...;": the digits went out, no data call is made.
            log("dialed " + dial_number + ", staying in command mode");
            result("OK", 0);
            return;
        }
        if (!dial_found) {
            log("no phone book entry for " + dial_number);
            result("NO CARRIER", 3);
            return;
        }
        tcp = connect_to(dial_entry.host, dial_entry.port);
        if (tcp < 0) {
            log("no answer from " + dial_entry.host + ":" + dial_entry.port);
            result("NO CARRIER", 3);
            return;
        }
        log("connected to " + dial_entry.host + ":" + dial_entry.port + " at " + std::to_string(options.rate));
        data_bytes = 0;
        since_noise_in = since_noise_out = 0;
        telnet_state = options.telnet ? 0 : -1;
        pluses = 0;
        last_line_byte = Clock::now();
        if (options.telnet) {
            // IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY, IAC DO SGA
            static const uint8_t negotiation[] = {255, 251, 1, 255, 251, 3, 255, 251, 0,
                                                  255, 253, 0, 255, 253, 3};
            send_raw(negotiation, sizeof negotiation);
        }
        mode = Mode::Data;
        connect_result();
    }

    static int connect_to(const std::string &host, const std::string &port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
            return -1;
        int fd = -1;
        for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                close(fd);
                fd = -1;
            }
        }
        freeaddrinfo(found);
        if (fd >= 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        return fd;
    }

    void send_raw(const uint8_t *bytes, size_t n)
    {
        while (n > 0 && tcp >= 0) {
            const ssize_t w = send(tcp, bytes, n, MSG_NOSIGNAL);
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd p{tcp, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (w <= 0) {
                carrier_lost("write to the service failed");
                return;
            }
            bytes += w;
            n -= static_cast<size_t>(w);
        }
    }

    // ---- data ----

    bool count_data_byte()
    {
        ++data_bytes;
        if ((dial_fault.kind == FaultKind::Drop) && data_bytes >= dial_fault.count) {
            log("carrier lost after " + std::to_string(data_bytes) + " bytes (fault)");
            carrier_lost("fault");
            return false;
        }
        return true;
    }

    void flush_pluses()
    {
        for (; pluses > 0; --pluses)
            to_service.push(static_cast<uint8_t>(s_registers[2]));
    }

    // A byte from the terminal while connected: watched for the escape, then sent on.
    void data_byte_from_terminal(uint8_t byte, Clock::time_point now)
    {
        const bool quiet_before = now - last_line_byte >= guard_time();
        last_line_byte = now;
        if (byte == s_registers[2] && (pluses > 0 || quiet_before) && pluses < 3) {
            ++pluses;
            plus_time = now;
            return;
        }
        flush_pluses();
        to_service.push(byte);
    }

    void check_escape(Clock::time_point now)
    {
        if (mode != Mode::Data || pluses == 0 || now - plus_time < guard_time())
            return;
        if (pluses == 3) {
            pluses = 0;
            mode = Mode::OnlineCommand;
            log("escape to command mode");
            result("OK", 0);
        } else {
            flush_pluses();
        }
    }

    void bytes_from_service(const uint8_t *bytes, size_t n)
    {
        for (size_t i = 0; i < n && tcp >= 0; ++i) {
            const uint8_t b = bytes[i];
            if (telnet_state >= 0 && skip_telnet(b))
                continue;
            if (mode == Mode::Data || mode == Mode::OnlineCommand) {
                if (mode == Mode::OnlineCommand)
                    continue;     // the line is held while the terminal gives commands
                to_line.push(b);
                if (dial_fault.kind == FaultKind::NoiseIn && ++since_noise_in >= dial_fault.count) {
                    since_noise_in = 0;
                    to_line.push(static_cast<uint8_t>(noise() & 0xFF));
                }
            }
        }
    }

    // The far side's telnet negotiation at the start of a call; true when `b` belongs to it.
    bool skip_telnet(uint8_t b)
    {
        switch (telnet_state) {
        case 0:
            if (b == 255) { telnet_state = 1; return true; }
            telnet_state = -1;
            return false;
        case 1:
            telnet_state = (b >= 251 && b <= 254) ? 2 : b == 250 ? 3 : 0;
            return true;
        case 2: telnet_state = 0; return true;
        case 3: if (b == 255) telnet_state = 4; return true;
        default: telnet_state = b == 240 ? 0 : 3; return true;
        }
    }

    // Moves what is due on both directions of the line.
    void pump(Clock::time_point now)
    {
        if (size_t n = to_line.due(now, options.rate); n > 0) {
            std::vector<uint8_t> chunk(to_line.bytes.begin(), to_line.bytes.begin() + static_cast<long>(n));
            const ssize_t w = write(master, chunk.data(), chunk.size());
            if (w > 0)
                to_line.sent(static_cast<size_t>(w), options.rate);
        }
        if (tcp >= 0 && mode == Mode::Data) {
            size_t n = to_service.due(now, options.rate);
            for (size_t i = 0; i < n && tcp >= 0; ++i) {
                const uint8_t b = to_service.bytes.front();
                to_service.sent(1, options.rate);
                if (!count_data_byte())
                    return;
                send_raw(&b, 1);
                if (dial_fault.kind == FaultKind::Noise && ++since_noise_out >= dial_fault.count) {
                    since_noise_out = 0;
                    const uint8_t junk = static_cast<uint8_t>(noise() & 0xFF);
                    send_raw(&junk, 1);
                }
            }
        }
    }

    int next_wait_ms(Clock::time_point now) const
    {
        int wait = 200;
        auto shorter = [&](int ms) { if (ms >= 0) wait = std::min(wait, ms); };
        shorter(to_line.wait_ms(now, options.rate));
        if (mode == Mode::Data)
            shorter(to_service.wait_ms(now, options.rate));
        if (mode == Mode::Dialing)
            shorter(static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<Millis>(dial_due - now).count())) + 1);
        if (pluses > 0)
            shorter(static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<Millis>(plus_time + guard_time() - now).count())) + 1);
        return wait;
    }
};

// Where the symbolic link at `path` points; empty when it is no link.
std::string link_target(const std::string &path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : std::string();
}

int run(const Options &options)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::cerr << "zelvo-modem: cannot make a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string slave_path = ptsname(master);
    // Our own descriptor of the terminal keeps the master readable while no program has it open.
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::cerr << "zelvo-modem: cannot open " << slave_path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!options.link.empty()) {
        // Only a link to a pseudo-terminal (one a stopped run left) is replaced; anything else
        // at the path is someone's file and stays.
        struct stat info{};
        if (lstat(options.link.c_str(), &info) == 0) {
            if (link_target(options.link).rfind("/dev/pts/", 0) != 0) {
                std::cerr << "zelvo-modem: " << options.link
                          << " already exists and is not a link to a terminal; give --link a path"
                             " that does not exist\n";
                return 1;
            }
            unlink(options.link.c_str());
        }
        if (symlink(slave_path.c_str(), options.link.c_str()) != 0) {
            std::cerr << "zelvo-modem: cannot make the link " << options.link << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    std::cout << "zelvo-modem: line at " << slave_path << std::endl;

    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Modem modem(options);
    modem.master = master;
    uint8_t buffer[4096];
    while (!stopping) {
        auto now = Clock::now();
        // Bytes wait in the kernel's queue while the line is behind, as flow control would.
        const bool take_line = modem.to_service.bytes.size() < 65536 && modem.to_line.bytes.size() < 65536;
        pollfd fds[2] = {{master, static_cast<short>(take_line ? POLLIN : 0), 0}, {modem.tcp, POLLIN, 0}};
        // While the service's bytes wait for the line, read no more of them (the line paces).
        const bool take_tcp = modem.tcp >= 0 && modem.to_line.bytes.size() < 8192;
        const int n_fds = take_tcp ? 2 : 1;
        const int ready = poll(fds, n_fds, modem.next_wait_ms(now));
        if (ready < 0 && errno != EINTR)
            break;
        now = Clock::now();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (modem.mode == Mode::Data)
                    modem.data_byte_from_terminal(buffer[i], now);
                else
                    modem.command_byte(buffer[i]);
            }
        }
        if (ready > 0 && n_fds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(modem.tcp, buffer, sizeof buffer, 0);
            if (n > 0)
                modem.bytes_from_service(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                const bool online = modem.mode == Mode::Data || modem.mode == Mode::OnlineCommand;
                modem.hang_up("the service hung up");
                if (online) {
                    modem.mode = Mode::Command;
                    modem.result("NO CARRIER", 3);
                }
            }
        }
        if (modem.mode == Mode::Dialing && now >= modem.dial_due)
            modem.finish_dial();
        modem.check_escape(now);
        modem.pump(now);
    }
    modem.hang_up("stopped");
    if (!options.link.empty() && link_target(options.link) == slave_path)
        unlink(options.link.c_str());
    close(slave);
    close(master);
    return 0;
}

int fail_usage(const std::string &message)
{
    std::cerr << "zelvo-modem: " << message << "\nTry 'zelvo-modem --help'.\n";
    return 2;
}

bool parse_long(const std::string &text, long low, long high, long &value)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno || v < low || v > high)
        return false;
    value = v;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--telnet") {
            options.telnet = true;
        } else if (!has_value) {
            return fail_usage("unknown option or missing value: '" + arg + "'");
        } else if (arg == "--link") {
            options.link = args[++i];
        } else if (arg == "--book") {
            const std::string value = args[++i];
            const size_t eq = value.find('=');
            auto entry = eq == std::string::npos ? std::nullopt : parse_entry(value.substr(0, eq), value.substr(eq + 1));
            if (!entry)
                return fail_usage("--book needs NUMBER=HOST:PORT, not '" + value + "'");
            options.book.push_back(*entry);
        } else if (arg == "--book-file") {
            std::ifstream file(args[++i]);
            if (!file)
                return fail_usage("cannot read the phone book " + args[i]);
            std::string text;
            int line_number = 0;
            while (std::getline(file, text)) {
                ++line_number;
                if (const size_t hash = text.find('#'); hash != std::string::npos)
                    text.erase(hash);
                std::istringstream words(text);
                std::string number, address, fault;
                if (!(words >> number))
                    continue;
                words >> address >> fault;
                auto entry = parse_entry(number, address);
                if (!entry)
                    return fail_usage(args[i] + ":" + std::to_string(line_number) + ": needs NUMBER HOST:PORT [FAULT]");
                if (!fault.empty()) {
                    auto f = parse_fault(fault);
                    if (!f)
                        return fail_usage(args[i] + ":" + std::to_string(line_number) + ": unknown fault '" + fault + "'");
                    entry->fault = *f;
                }
                options.book.push_back(*entry);
            }
        } else if (arg == "--rate") {
            if (!parse_long(args[++i], 300, 1000000, options.rate))
                return fail_usage("--rate needs a rate in bit/s from 300 to 1000000");
        } else if (arg == "--fault") {
            const std::string value = args[++i];
            const size_t eq = value.find('=');
            auto fault = parse_fault(eq == std::string::npos ? value : value.substr(eq + 1));
            if (!fault)
                return fail_usage("unknown fault '" + value + "' (busy, no-dial-tone, no-carrier, drop:N, noise:N, noise-in:N)");
            if (eq == std::string::npos)
                options.all_fault = *fault;
            else if (const std::string digits = digits_of(value.substr(0, eq)); !digits.empty())
                options.number_faults[digits] = *fault;
            else
                return fail_usage("--fault NUMBER=FAULT needs a number, not '" + value + "'");
        } else if (arg == "--pause-ms") {
            if (!parse_long(args[++i], 0, 60000, options.pause_ms))
                return fail_usage("--pause-ms needs a number from 0 to 60000");
        } else if (arg == "--connect-ms") {
            if (!parse_long(args[++i], 0, 120000, options.connect_ms))
                return fail_usage("--connect-ms needs a number from 0 to 120000");
        } else if (arg == "--seed") {
            long seed = 0;
            if (!parse_long(args[++i], 0, 0x7FFFFFFF, seed))
                return fail_usage("--seed needs a number");
            options.seed = static_cast<unsigned>(seed);
        } else {
            return fail_usage("unknown option '" + arg + "'");
        }
    }
    return run(options);
}
