// zelvo-host: a small host of the registration card's libraries; each command is one file.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include "tools/zelvo-host/commands.h"

namespace zelvo::host {

namespace {

struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &args);
    const char *summary;
};

constexpr Command kCommands[] = {
    {"survey", survey_command,
     "survey [--probes FILE]    print the hardware summary a registration would carry"},
    {"transmit", transmit_command,
     "transmit FILE --number N [options]  send FILE by modem through ZELVO_TRANSMIT"},
    {"demo-transmit", demo_transmit_command,
     "demo-transmit             send a sample registration to a local service and modem"},
};

}  // namespace

void print_usage(std::ostream &out) {
    out << "Usage: zelvo-host [--demo] [options]\n       zelvo-host COMMAND [options]\n\n"
        << window_summary << "\nCommands:\n";
    for (const Command &command : kCommands) out << "  " << command.summary << "\n";
    out << "\n'zelvo-host COMMAND --help' describes a command's options.\n";
}

}  // namespace zelvo::host

int main(int argc, char **argv) {
    // Without a display the libraries' windows go to Qt's offscreen platform, unless another
    // platform is named (an empty name names none: Qt would try the display and give up).
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!(x && *x) && !(wayland && *wayland) && !(platform && *platform))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string name = argc < 2 ? "" : argv[1];
    if (name == "help") {
        zelvo::host::print_usage(std::cout);
        return 0;
    }
    for (const auto &command : zelvo::host::kCommands)
        if (name == command.name) return command.run({argv + 2, argv + argc});
    // No command: the host application itself, whose parser also answers --help and --version
    // and refuses a word that names no command.
    return zelvo::host::window_command({argv + 1, argv + argc});
}
