// The modem's command mode: the AT command interpreter, result codes, and dialing through the
// phone book to a TCP address.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>

#include "tools/zelvo-modem/modem.h"

namespace zelvo::modem {

namespace {

// Reads digits from `at` and leaves `at` after the last one used. Without a digit it returns false
// and touches neither `at` nor `value`, so callers preset their default.
bool read_number(const std::string &text, size_t &at, int &value)
{
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return false;
    value = 0;
    // Stopping once value reaches 1000 keeps it at 9999 or less, so it can't overflow. From
    // "12345" it takes 1234 and leaves the 5 for the caller.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000)
        value = value * 10 + (text[at++] - '0');
    return true;
}

// Tries each address the name resolves to, in order, and returns the first connected socket, or -1
// when the name or every address fails. The caller owns the descriptor.
int connect_to(const std::string &host, const std::string &port)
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
        // pump() sends the data one byte at a time at the line's pace; without TCP_NODELAY the
        // kernel could hold those small writes back to join them.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Set only after connect(), which therefore blocks until its outcome is known. From here
        // on a full socket gives EAGAIN, which send_raw() waits out.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

}  // namespace

// Goes to standard error, leaving standard output to the line that names the terminal.
void log(const std::string &text) { std::cerr << "zelvo-modem: " << text << std::endl; }

// Restores settings only. The call and the mode stay as they are, which is why ATZ also hangs up
// while AT&F keeps the call. The constructor runs it too, after `options` is bound.
void Modem::reset()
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
    // Whole seconds, rounded down: a pause of 2500 ms shows as 2. dial() computes with
    // options.pause_ms.
    s_registers[8] = static_cast<int>(options.pause_ms / 1000);
    // guard_time() counts this in units of 20 ms, so 50 means one second of silence around "+++".
    s_registers[12] = 50;
}

// Only queues the text. pump() writes it out at the line rate, so echo, result codes and call data
// reach the terminal in the order they were queued.
void Modem::to_terminal(const std::string &text)
{
    for (char c : text)
        to_line.push(static_cast<uint8_t>(c));
}

void Modem::result(const std::string &words, int number)
{
    if (quiet)
        return;
    if (verbose_codes)
        to_terminal("\r\n" + words + "\r\n");
    else
        to_terminal(std::to_string(number) + "\r");
}

void Modem::connect_result()
{
    if (x_level == 0) {
        result("CONNECT", 1);
        return;
    }
    // Rates without a code of their own fall back to 1 in digit form, while the words still show
    // the rate: 2400 gives "CONNECT 2400" or 10, 300 gives "CONNECT 300" or 1.
    static const std::map<long, int> codes = {{1200, 5}, {2400, 10}, {4800, 11}, {9600, 12},
                                              {19200, 14}, {38400, 28}};
    const auto code = codes.find(options.rate);
    result("CONNECT " + std::to_string(options.rate), code != codes.end() ? code->second : 1);
}

// Can be called with no call open; then it only clears the leftovers. It leaves `mode` and the
// result code to the caller, and keeps to_line so that text already queued still reaches the
// terminal.
void Modem::hang_up(const char *why)
{
    if (tcp >= 0) {
        close(tcp);
        tcp = -1;
        log(std::string("hung up (") + why + "), " + std::to_string(data_bytes) + " data bytes");
    }
    to_service.bytes.clear();
    pluses = 0;
}

void Modem::carrier_lost(const char *why)
{
    hang_up(why);
    mode = Mode::Command;
    result("NO CARRIER", 3);
}

void Modem::command_byte(uint8_t byte)
{
    // The byte is used up by ending the dial and does not start a command. Leaving Dialing is
    // enough to cancel, since the main loop calls finish_dial() only in that mode.
    if (mode == Mode::Dialing) {
        // Any key ends a dial in progress.
        mode = Mode::Command;
        result("NO CARRIER", 3);
        return;
    }
    if (echo)
        to_terminal(std::string(1, static_cast<char>(byte)));
    const char c = static_cast<char>(byte);
    // "A/" repeats the last command at once, without waiting for a carriage return. It counts only
    // when the A is the whole line so far.
    if (c == '/' && saw_a && line.size() == 1) {
        line.clear();
        saw_a = false;
        run_command_line(last_command);
        return;
    }
    // Must come before the control character test below, which would otherwise swallow the
    // carriage return. The terminator follows register S3.
    if (byte == s_registers[3]) {
        // Copied because `line` is cleared before the command runs.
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
    // The cap is above the 60 characters run_command_line() accepts, so an overlong line is still
    // seen as too long and gets ERROR while memory stays bounded.
    if (line.size() < 80)
        line += c;
    saw_a = line.size() == 1;
}

// Runs the commands after "AT" from left to right, with one OK at the end. A command that reports
// its own result returns early, dropping the rest of the line. Settings act on that final result
// too: ATV0 answers "0", and ATQ1 answers nothing.
void Modem::run_command_line(const std::string &text)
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
        // D takes the whole rest of the line as its dial string, so nothing can follow it. Its
        // result comes later, from finish_dial(), unless dial() answers at once.
        if (c == 'D') {
            dial(text.substr(at));
            return;
        }
        int n = 0;
        const bool has_n = read_number(text, at, n);
        switch (c) {
        case ' ':
            break;
        // A missing number counts as 0, so ATE means ATE0.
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
            // s_registers has 40 entries, 0 to 39; the check guards both the write and the read
            // below.
            if (reg >= 40) { result("ERROR", 4); return; }
            if (at < text.size() && text[at] == '=') {
                ++at;
                int v = 0;
                read_number(text, at, v);
                // S7=300 stores 255, and "S7=" without digits stores 0.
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
        // Skips the letter and its number, so a command such as \N3 is accepted with no effect.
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

// Prepares the dial and sets its deadline without waiting, so the main loop keeps running and a
// key can still cancel it. finish_dial() does the rest once dial_due has passed.
void Modem::dial(const std::string &rest)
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
    dial_target = look_up(options, dial_number);
    // Each comma adds one pause: "9,5551234" with a pause of 2000 and a connect time of 1000 is
    // due after 3000 ms.
    long ms = pauses * (options.pause_ms >= 0 ? options.pause_ms : 2000) + options.connect_ms;
    if (dial_target.fault.kind == FaultKind::NoDialTone)
        ms = std::min(ms, 500L);
    dial_due = Clock::now() + Millis(ms);
    mode = Mode::Dialing;
    log("dialing " + dial_number);
}

void Modem::finish_dial()
{
    // Set first so that each early return below leaves the modem ready for commands.
    mode = Mode::Command;
    // These faults refuse the call before any connection is tried. Drop and the noise faults pass
    // through and act later, in data mode.
    switch (dial_target.fault.kind) {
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
    if (!dial_target.found) {
        log("no phone book entry for " + dial_number);
        result("NO CARRIER", 3);
        return;
    }
    const Entry &entry = dial_target.entry;
    tcp = connect_to(entry.host, entry.port);
    if (tcp < 0) {
        log("no answer from " + entry.host + ":" + entry.port);
        result("NO CARRIER", 3);
        return;
    }
    log("connected to " + entry.host + ":" + entry.port + " at " + std::to_string(options.rate));
    // The drop and noise faults count from the start of each call.
    data_bytes = 0;
    since_noise_in = since_noise_out = 0;
    telnet.start(options.telnet);
    pluses = 0;
    // Starts the guard time at the connection, so a "+" sent right after CONNECT is data and not
    // the start of an escape.
    last_line_byte = Clock::now();
    if (options.telnet)
        send_raw(kTelnetNegotiation, sizeof kTelnetNegotiation);
    mode = Mode::Data;
    connect_result();
}

}  // namespace zelvo::modem
