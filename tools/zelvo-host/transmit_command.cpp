// zelvo-host transmit FILE --number N: one ZELVO_TRANSMIT with a progress callback that prints
// each status text, then the result code and its meaning.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include "include/zelvsys.h"
#include "tools/common/cli.h"
#include "tools/zelvo-host/commands.h"
#include "tools/zelvo-host/rig.h"

namespace zelvo::host {

namespace {

// Receives each status text as an integer wide enough for a pointer and casts it back, so the
// value must be the address of a NUL-terminated string. std::endl flushes, which shows the text at
// once instead of when the call ends.
int16_t print_status(intptr_t text) {
    std::cout << "  " << reinterpret_cast<const char *>(text) << std::endl;
    return 0;
}

constexpr const char *kTool = "zelvo-host transmit";

// These share one switch with cli::kHelp and cli::kVersion, so no value here may equal either of
// those.
enum Id { kNumber, kCustomer, kPort, kOnlyPort, kRate, kAttempts, kConnectSeconds, kBlockSize, kDetail,
          kPulse, kNoDialToneWait };

// The middle field tells whether an option takes a value. A new option needs a row here, an Id, a
// case in transmit_command and a line in kUsage.
constexpr cli::Option kTable[] = {
    {"number", true, kNumber},         {"customer", true, kCustomer},
    {"port", true, kPort},             {"only-port", false, kOnlyPort},
    {"rate", true, kRate},             {"attempts", true, kAttempts},
    {"connect-seconds", true, kConnectSeconds}, {"block-size", true, kBlockSize},
    {"detail", true, kDetail},         {"pulse", false, kPulse},
    {"no-dial-tone-wait", false, kNoDialToneWait},
};

// A numeric option's value and the range it must lie in, with the words for a wrong one.
struct Range {
    const char *option;
    // Points at a local of transmit_command, so a Range must not outlive that call.
    long *value;
    long low, high;
    const char *what;
};

// Defaults and ranges are written out by hand here and must follow the initial values and the
// Range cases in transmit_command.
constexpr char kUsage[] =
    "Usage: zelvo-host transmit FILE --number N [options]\n\n"
    "Sends FILE to the registration service by modem (ZELVO_TRANSMIT) and prints each status\n"
    "text, then the result code and its meaning.\n\n"
    "Options (each as --option VALUE or --option=VALUE):\n"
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
    "  --help              this text\n"
    "  --version           the version\n"
    "COM ports map to devices through WIN.INI [ports] (COM1=/dev/ttyUSB0) in the Windows\n"
    "directory ($ZELVO_WINDIR, else ~/.config/zelvo).\n\n"
    "Example:\n  zelvo-host transmit zelvtovr.txt --number 18005550136\n";

}  // namespace

int transmit_command(const std::vector<std::string> &args) {
    std::string number, customer = "ZELVO";
    long port = 1, rate = 2400, attempts = 2, seconds = 50, block = 200, detail = 2;
    int16_t flags = 0;
    const auto parsed = cli::parse(kTool, kTable, args);
    if (!parsed) return 2;
    // Options apply in the order given, so a repeated one keeps its last value. --help ends the
    // command before FILE and --number are required, but a bad value ahead of it is reported
    // first.
    for (const auto &[id, value] : parsed->options) {
        // Empty again for each option: text options and plain switches leave it so and skip the
        // number check below.
        std::optional<Range> range;
        switch (id) {
        case cli::kHelp:
            std::cout << kUsage;
            return 0;
        case cli::kVersion:
            cli::print_version("zelvo-host");
            return 0;
        case kNumber: number = value; break;
        case kCustomer: customer = value; break;
        case kPort: range = Range{"--port", &port, 1, 4, "a port from 1 to 4"}; break;
        // The upper bound is the largest int32_t, which keeps the cast in the ZELVO_TRANSMIT call
        // exact.
        case kRate: range = Range{"--rate", &rate, 1, 2147483647L, "a rate"}; break;
        case kAttempts: range = Range{"--attempts", &attempts, 1, 99, "1 to 99"}; break;
        case kConnectSeconds: range = Range{"--connect-seconds", &seconds, 1, 327, "1 to 327 seconds"}; break;
        case kBlockSize: range = Range{"--block-size", &block, 128, 2048, "128 to 2048"}; break;
        case kDetail: range = Range{"--detail", &detail, 0, 4, "0 to 4"}; break;
        // Switches gather as separate bits: --only-port with --pulse gives 0x0001 | 0x0004 =
        // 0x0005.
        case kOnlyPort: flags |= 0x0001; break;
        case kPulse: flags |= 0x0004; break;
        case kNoDialToneWait: flags |= 0x0008; break;
        }
        if (range) {
            // The target is written only after the value passes, so `--port 5` stops with the
            // usage error and port is never 5.
            const auto given = cli::parse_long(value, range->low, range->high);
            if (!given)
                return cli::fail_usage(kTool, std::string(range->option) + " needs " + range->what);
            *range->value = *given;
        }
    }
    if (parsed->operands.size() > 1)
        return cli::fail_usage(kTool, "one FILE only, not '" + parsed->operands[1] + "' too");
    // An empty value, as in --number "", is refused just like a missing option.
    if (parsed->operands.empty() || number.empty())
        return cli::fail_usage(kTool, "needs FILE and --number N");
    const std::string &file = parsed->operands.front();
    // The narrowing casts lose nothing, because the ranges above cap these values at 2048 or less.
    // The c_str() pointers stay valid throughout the call, since their strings live until this
    // function returns.
    int16_t result = ZELVO_TRANSMIT(nullptr, nullptr, print_status, static_cast<int16_t>(detail),
                                    file.c_str(), number.c_str(), customer.c_str(),
                                    static_cast<int16_t>(attempts), static_cast<int16_t>(seconds),
                                    static_cast<int16_t>(port), static_cast<int32_t>(rate), 2,
                                    static_cast<int16_t>(block), flags);
    std::cout << "result " << result << ": " << result_meaning(result) << std::endl;
    // The exit status folds every nonzero result into 1; the printed line is where the exact code
    // can be read. Arguments that cli::parse rejects give 2.
    return result == 0 ? 0 : 1;
}

}  // namespace zelvo::host
