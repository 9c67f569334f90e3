// zelvo-host demo-transmit: a whole transmission on a fresh machine. The service and the modem
// start on loopback and a pseudo-terminal, COM1 is mapped to it in a private Windows directory,
// a sample transfer record is sent, and the record as the service stored it is shown.
#include <cstdint>
#include <iostream>
#include <string>
#include "include/zelvsys.h"
#include "tools/common/cli.h"
#include "tools/zelvo-host/commands.h"
#include "tools/zelvo-host/rig.h"

namespace zelvo::host {

namespace {
// Plays one transmission from start to end against a service and modem of its own, then shows what
// arrived. Options are settled before anything is started, so help, version and usage errors leave
// no process or directory behind. After that a Rig brings up both tools, the sample record goes
// into the rig's directory, and ZELVO_TRANSMIT sends it, handing its status texts to the callback
// here as pointers carried in an integer. The rig has to stay up until the stored record is
// listed, since the database lies in its directory.
int16_t print_status(intptr_t text) {
    std::cout << "  " << reinterpret_cast<const char *>(text) << std::endl;
    return 0;
}
}  // namespace

int demo_transmit_command(const std::vector<std::string> &args) {
    constexpr const char *kTool = "zelvo-host demo-transmit";
    enum { kTools };
    constexpr cli::Option kTable[] = {{"tools", true, kTools}};
    const auto parsed = cli::parse(kTool, kTable, args);
    if (!parsed) return 2;
    RigOptions options;
    for (const auto &[id, value] : parsed->options) {
        if (id == cli::kHelp) {
            std::cout << "Usage: zelvo-host demo-transmit [--tools DIR]\n\n"
                         "Starts zelvo-service (loopback, a fresh database) and zelvo-modem (a\n"
                         "pseudo-terminal at 2400 bit/s) from beside zelvo-host or from DIR, maps\n"
                         "COM1 to the modem in a private Windows directory, sends a sample\n"
                         "registration with ZELVO_TRANSMIT, prints the status texts and the record\n"
                         "the service stored, and removes everything it made.\n\n"
                         "Options (each as --option VALUE or --option=VALUE):\n"
                         "  --tools DIR  where zelvo-service and zelvo-modem are\n"
                         "  --help       this text\n"
                         "  --version    the version\n\n"
                         "Example:\n  zelvo-host demo-transmit --tools build/tools\n";
            return 0;
        }
        if (id == cli::kVersion) {
            cli::print_version("zelvo-host");
            return 0;
        }
        if (id == kTools) options.tools_dir = value;
    }
    if (!parsed->operands.empty())
        return cli::fail_usage(kTool, "unexpected argument '" + parsed->operands.front() + "'");
    // A local object, so each return below runs its destructor, which stops both tools, removes
    // the directory and restores ZELVO_WINDIR.
    Rig rig;
    std::string error;
    if (!rig.start(options, &error)) {
        std::cerr << "zelvo-host demo-transmit: " << error << "\n";
        return 1;
    }
    std::cout << "Service and modem started; COM1 is " << rig.line_path() << "\n";
    // The name is one of those remove_tree unlinks; a file under another name would keep rmdir
    // from removing the directory.
    std::string path = rig.dir() + "/zelvtovr.txt";
    if (!write_file(path, transfer_record(sample_fields()))) {
        std::cerr << "zelvo-host demo-transmit: cannot write " << path << "\n";
        return 1;
    }
    std::cout << "Sending the sample registration to " << options.number << ":\n";
    // The number is the one the rig put in the modem's phone book, so dialing it leads to the
    // rig's service.
    int16_t result = ZELVO_TRANSMIT(nullptr, nullptr, print_status, 2, path.c_str(),
                                    options.number.c_str(), "ZELVO", 2, 50, 1, 2400, 2, 200, 0);
    std::cout << "result " << result << ": " << result_meaning(result) << "\n\n";
    std::cout << "The service stored:\n" << rig.list({"--format", "table"}) << "\n"
              << rig.list({"--format", "json"}) << std::flush;
    if (result != 0) std::cerr << rig.logs();
    // Any code but 0 counts as failure, even 109, where the record was sent but the phone did not
    // hang up.
    return result == 0 ? 0 : 1;
}

}  // namespace zelvo::host
