// The commands of zelvo-host, one function each: argv after the command name, the exit status.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::host {
int survey_command(const std::vector<std::string> &args);
int transmit_command(const std::vector<std::string> &args);
int demo_transmit_command(const std::vector<std::string> &args);
// No command (options only): the host application's window, the card and the demonstration.
int window_command(const std::vector<std::string> &args);
extern const char *const window_summary;
// zelvo-host's whole usage: the window's options and the list of commands.
void print_usage(std::ostream &out);
}
