// zelvo-host: a small host of the registration card's libraries; each command is one file.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>
#include "tools/zelvo-host/commands.h"

namespace {

struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &args);
    const char *summary;
};

constexpr Command kCommands[] = {
    {"survey", zelvo::host::survey_command,
     "survey [--probes FILE]    print the hardware summary a registration would carry"},
    {"transmit", zelvo::host::transmit_command,
     "transmit FILE --number N [options]  send FILE by modem through ZELVO_TRANSMIT"},
    {"demo-transmit", zelvo::host::demo_transmit_command,
     "demo-transmit             send a sample registration to a local service and modem"},
};

int usage(std::ostream &out, int status) {
    out << "Usage: zelvo-host [--demo] [options]\n       zelvo-host COMMAND [options]\n\n"
        << zelvo::host::window_summary << "\nCommands:\n";
    for (const Command &command : kCommands) out << "  " << command.summary << "\n";
    out << "\n'zelvo-host COMMAND --help' describes a command's options.\n";
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // Without a display the libraries' windows go to Qt's offscreen platform, unless another
    // platform is named (an empty name names none: Qt would try the display and give up).
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!(x && *x) && !(wayland && *wayland) && !(platform && *platform))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string name = argc < 2 ? "" : argv[1];
    if (name == "--help" || name == "-h" || name == "help") return usage(std::cout, 0);
    // No command: the host application itself.
    if (name.empty() || name[0] == '-') return zelvo::host::window_command({argv + 1, argv + argc});
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command &command : kCommands)
        if (name == command.name) return command.run(args);
    std::cerr << "zelvo-host: unknown command '" << name << "'\n";
    return usage(std::cerr, 2);
}
