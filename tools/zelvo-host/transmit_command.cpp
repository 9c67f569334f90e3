// zelvo-host transmit FILE --number N: one ZELVO_TRANSMIT with a progress callback that prints
// each status text, then the result code and its meaning.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include "include/zelvsys.h"
#include "tools/zelvo-host/commands.h"
#include "tools/zelvo-host/rig.h"

namespace zelvo::host {

namespace {

int16_t print_status(intptr_t text) {
    std::cout << "  " << reinterpret_cast<const char *>(text) << std::endl;
    return 0;
}

bool number_arg(const std::string &text, long low, long high, long *out) {
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

constexpr char kUsage[] =
    "Usage: zelvo-host transmit FILE --number N [options]\n\n"
    "Sends FILE to the registration service by modem (ZELVO_TRANSMIT) and prints each status\n"
    "text, then the result code and its meaning.\n\n"
    "Options:\n"
    "  --number N          the number to dial (required)\n"
    "  --customer CODE     the customer code of the login (default ZELVO)\n"
    "  --port P            the first COM port to search, 1 to 4 (default 1)\n"
    "  --only-port         search only that port\n"
    "  --rate R            the rate to start at (default 2400)\n"
    "  --attempts N        dial attempts (default 2)\n"
    "  --connect-seconds S time for the answer to a dial (default 50)\n"
    "  --block-size B      block size of the frames (default 200)\n"
    "  --detail L          status detail level 0 to 4 (default 2)\n"
    "  --pulse             pulse dialing\n"
    "  --no-dial-tone-wait dial without waiting for the dial tone\n"
    "COM ports map to devices through WIN.INI [ports] (COM1=/dev/ttyUSB0) in the Windows\n"
    "directory ($ZELVO_WINDIR, else ~/.config/zelvo).\n\n"
    "Example:\n  zelvo-host transmit zelvtovr.txt --number 18005550136\n";

}  // namespace

int transmit_command(const std::vector<std::string> &args) {
    std::string file, number, customer = "ZELVO";
    long port = 1, rate = 2400, attempts = 2, seconds = 50, block = 200, detail = 2;
    int16_t flags = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        auto bad = [&](const char *what) {
            std::cerr << "zelvo-host transmit: " << arg << " needs " << what << "\n";
            return 2;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--number" && has_value) {
            number = args[++i];
        } else if (arg == "--customer" && has_value) {
            customer = args[++i];
        } else if (arg == "--port") {
            if (!has_value || !number_arg(args[++i], 1, 4, &port)) return bad("a port from 1 to 4");
        } else if (arg == "--rate") {
            if (!has_value || !number_arg(args[++i], 1, 2147483647L, &rate)) return bad("a rate");
        } else if (arg == "--attempts") {
            if (!has_value || !number_arg(args[++i], 1, 99, &attempts)) return bad("1 to 99");
        } else if (arg == "--connect-seconds") {
            if (!has_value || !number_arg(args[++i], 1, 327, &seconds)) return bad("1 to 327 seconds");
        } else if (arg == "--block-size") {
            if (!has_value || !number_arg(args[++i], 128, 2048, &block)) return bad("128 to 2048");
        } else if (arg == "--detail") {
            if (!has_value || !number_arg(args[++i], 0, 4, &detail)) return bad("0 to 4");
        } else if (arg == "--only-port") {
            flags |= 0x0001;
        } else if (arg == "--pulse") {
            flags |= 0x0004;
        } else if (arg == "--no-dial-tone-wait") {
            flags |= 0x0008;
        } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
            file = arg;
        } else {
            std::cerr << "zelvo-host transmit: unknown option or missing value '" << arg << "'\n";
            return 2;
        }
    }
    if (file.empty() || number.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    int16_t result = ZELVO_TRANSMIT(nullptr, nullptr, print_status, static_cast<int16_t>(detail),
                                    file.c_str(), number.c_str(), customer.c_str(),
                                    static_cast<int16_t>(attempts), static_cast<int16_t>(seconds),
                                    static_cast<int16_t>(port), static_cast<int32_t>(rate), 2,
                                    static_cast<int16_t>(block), flags);
    std::cout << "result " << result << ": " << result_meaning(result) << std::endl;
    return result == 0 ? 0 : 1;
}

}  // namespace zelvo::host
