// The modem's state: its settings (E, V, Q, X, S registers), the command line being typed, a
// dial in progress, and while connected the two paced directions of the line.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "tools/zelvo-modem/options.h"
#include "tools/zelvo-modem/paced_line.h"
#include "tools/zelvo-modem/phone_book.h"
#include "tools/zelvo-modem/telnet.h"

namespace zelvo::modem {

enum class Mode { Command, Dialing, Data, OnlineCommand };

void log(const std::string &text);

struct Modem {
    const Options &options;
    int master = -1;          // the pty master: the terminal's side of the line
    int tcp = -1;             // the call, while connected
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
    Dialed dial_target;
    bool dial_stay = false;   // the dial string ended with ';': back to command mode, no call
    std::string dial_number;

    // data mode
    PacedQueue to_line;       // toward the terminal
    PacedQueue to_service;    // toward TCP
    long data_bytes = 0;
    long since_noise_out = 0;
    long since_noise_in = 0;
    TelnetSkipper telnet;
    Clock::time_point last_line_byte{};
    int pluses = 0;
    Clock::time_point plus_time{};
    std::mt19937 noise;

    explicit Modem(const Options &o) : options(o), noise(o.seed) { reset(); }

    // Settings back to the factory's (ATZ, AT&F).
    void reset();
    void to_terminal(const std::string &text);
    // A result code in words (V1) or digits (V0), none when quiet.
    void result(const std::string &words, int number);
    void connect_result();
    Clock::duration guard_time() const { return Millis(s_registers[12] * 20); }
    void hang_up(const char *why);
    void carrier_lost(const char *why);

    // Command mode (commands.cpp).
    void command_byte(uint8_t byte);
    void run_command_line(const std::string &text);
    void dial(const std::string &rest);
    void finish_dial();

    // Data mode (data.cpp).
    void send_raw(const uint8_t *bytes, size_t n);
    bool count_data_byte();
    void flush_pluses();
    void data_byte_from_terminal(uint8_t byte, Clock::time_point now);
    void check_escape(Clock::time_point now);
    void bytes_from_service(const uint8_t *bytes, size_t n);
    // Moves what is due on both directions of the line.
    void pump(Clock::time_point now);
    // How long the main loop may sleep before something is due.
    int next_wait_ms(Clock::time_point now) const;
};

}  // namespace zelvo::modem
