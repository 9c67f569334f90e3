// zelvo-host survey: every survey export's answer with its name, as a registration carries them;
// --probes FILE answers from a configured probe set instead of this machine.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include "include/zelvsys.h"
#include "platform/probes/probes.h"
#include "tools/common/cli.h"
#include "tools/zelvo-host/commands.h"

namespace zelvo::host {

namespace {

// Asks each survey export in turn and prints its raw answer beside a readable meaning. The answers
// are mostly bit codes, which name_of looks up in the tables here, and row lays out the columns.
// With --probes a configured probe set is installed before the first export is called and taken
// out after the last, so the same calls describe the file's machine instead of this one. An
// unreadable probe file ends the command before any row is printed.
struct BitName {
    uint16_t bit;
    const char *name;
};

// Bit 0x0001 is left out of this table because it marks the coprocessor, which survey_command
// tests by itself.
constexpr BitName kProcessors[] = {{0x0002, "not identified"}, {0x0008, "8086/8088"},
                                   {0x0010, "80286"},          {0x0020, "80386"},
                                   {0x0040, "80486"},          {0x0080, "Pentium"}};
constexpr BitName kDisplays[] = {{0x0001, "unknown"}, {0x0004, "CGA"},      {0x0008, "MCGA"},
                                 {0x0010, "EGA"},     {0x0020, "VGA"},      {0x0040, "Hercules"},
                                 {0x0080, "PGA"},     {0x0100, "MDA (monochrome)"}};
constexpr BitName kMice[] = {{0x0001, "no mouse driver"}, {0x0002, "mouse of another kind"},
                             {0x0004, "serial mouse"},    {0x0008, "bus mouse"},
                             {0x0010, "InPort mouse"},    {0x0020, "PS/2 mouse"},
                             {0x0040, "HP mouse"}};
constexpr BitName kDriveKinds[] = {
    {0x0001, "drive of no known kind"}, {0x0002, "no drive"},         {0x0004, "360 KB diskette"},
    {0x0008, "1.2 MB diskette"},        {0x0010, "720 KB diskette"},  {0x0020, "1.44 MB diskette"},
    {0x0040, "2.88 MB diskette"},       {0x0080, "fixed disk"},       {0x0100, "network drive"},
    {0x0400, "CD-ROM drive"},           {0x1000, "tape drive"}};

template <size_t N>
std::string name_of(const BitName (&table)[N], uint16_t code) {
    // The first entry with a bit in common wins, so table order decides when several bits are set.
    // For kMice 0x0024 gives "serial mouse", as 0x0004 stands before 0x0020. A code that matches
    // no entry, 0 included, gives "none".
    for (const BitName &entry : table)
        if (code & entry.bit) return entry.name;
    return "none";
}

std::string hex(uint16_t value) {
    // Four digits, the "h" and the terminating zero take six bytes; a 16-bit value cannot need
    // more.
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", value);
    return text;
}

void row(const std::string &call, const std::string &value, const std::string &meaning) {
    std::printf("%-24s %-10s %s\n", call.c_str(), value.c_str(), meaning.c_str());
}

}  // namespace

int survey_command(const std::vector<std::string> &args) {
    constexpr const char *kTool = "zelvo-host survey";
    enum { kProbes };
    constexpr cli::Option kTable[] = {{"probes", true, kProbes}};
    const auto parsed = cli::parse(kTool, kTable, args);
    if (!parsed) return 2;
    std::string probes_path;
    // Kept apart from the path, so that an empty value of --probes still counts as given and goes
    // to read_probe_set. Of repeated options the last one wins.
    bool probes_given = false;
    for (const auto &[id, value] : parsed->options) {
        if (id == cli::kHelp) {
            std::cout << "Usage: zelvo-host survey [--probes FILE]\n\n"
                         "Prints the answer of each survey export of zelvsys with its meaning. With\n"
                         "--probes, the answers come from the probe set in FILE (an INI file with a\n"
                         "[machine] section and [drive X] sections) instead of this machine.\n\n"
                         "Options (each as --option VALUE or --option=VALUE):\n"
                         "  --probes FILE  answer from the probe set in FILE\n"
                         "  --help         this text\n"
                         "  --version      the version\n\n"
                         "Example:\n  zelvo-host survey --probes office-pc.ini\n";
            return 0;
        }
        if (id == cli::kVersion) {
            cli::print_version("zelvo-host");
            return 0;
        }
        if (id == kProbes) {
            probes_path = value;
            probes_given = true;
        }
    }
    if (!parsed->operands.empty())
        return cli::fail_usage(kTool, "unexpected argument '" + parsed->operands.front() + "'");

    // Declared outside the block because set_probes gets a plain pointer: the object has to live
    // until the probes are reset at the end.
    std::unique_ptr<plat::ConfiguredProbes> configured;
    if (probes_given) {
        plat::ProbeValues values;
        std::string error;
        if (!plat::read_probe_set(probes_path.c_str(), &values, &error)) {
            std::cerr << kTool << ": " << error << "\n";
            return 1;
        }
        configured = std::make_unique<plat::ConfiguredProbes>(values);
        plat::set_probes(configured.get());
    }

    // The casts to an unsigned type keep a code with its top bit set from turning negative when it
    // is tested and printed.
    uint16_t cpu = static_cast<uint16_t>(ZELVO_CPUTYPE());
    // The processor and the coprocessor share one code: 0x0041 prints as 0041h with "80486, with
    // coprocessor".
    row("ZELVO_CPUTYPE", hex(cpu),
        name_of(kProcessors, cpu) + ((cpu & 0x0001) ? ", with coprocessor" : ", no coprocessor"));
    row("ZELVO_MEMORYDATA(1)", std::to_string(ZELVO_MEMORYDATA(1)), "KB conventional memory");
    row("ZELVO_MEMORYDATA(2)", std::to_string(ZELVO_MEMORYDATA(2)), "KB extended memory");
    row("ZELVO_MEMORYDATA(4)", std::to_string(ZELVO_MEMORYDATA(4)), "KB expanded memory (EMS)");
    uint16_t video = static_cast<uint16_t>(ZELVO_VIDEOTYPE());
    row("ZELVO_VIDEOTYPE", hex(video), name_of(kDisplays, video));
    uint16_t mouse = static_cast<uint16_t>(ZELVO_MOUSETYPE());
    row("ZELVO_MOUSETYPE", hex(mouse), name_of(kMice, mouse));
    row("ZELVO_MOUSEPRESENT", std::to_string(ZELVO_MOUSEPRESENT()),
        ZELVO_MOUSEPRESENT() ? "a mouse is installed" : "no mouse installed");
    row("ZELVO_PORTS(1)", std::to_string(ZELVO_PORTS(1)), "serial ports");
    row("ZELVO_PORTS(2)", std::to_string(ZELVO_PORTS(2)), "parallel ports");
    char text[81];
    // One byte less than the buffer is offered, and the last byte is then set to zero, so the text
    // ends inside the buffer whatever was written. It is shown only when the result is 0.
    int16_t printer = ZELVO_DEFAULTPRINTER(text, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    row("ZELVO_DEFAULTPRINTER", std::to_string(printer), printer == 0 ? text : "no printer set");
    // The buffer is used again for each version. That works because row has printed the text
    // before the next call overwrites it.
    row("ZELVO_OSVERSION(1)", ZELVO_OSVERSION(1, text, sizeof text) == 0 ? text : "-", "DOS version");
    row("ZELVO_OSVERSION(2)", ZELVO_OSVERSION(2, text, sizeof text) == 0 ? text : "-",
        "Windows version");
    // -1 both starts the search and ends it; each drive found is passed back to get the next.
    for (int16_t drive = ZELVO_GETNEXTDRIVE(-1); drive != -1; drive = ZELVO_GETNEXTDRIVE(drive)) {
        // Cleared for each drive, so an export that fills in nothing shows as 0000h and "none"
        // rather than as the drive before.
        uint16_t kind = 0, size = 0;
        ZELVO_DRIVEDATA(drive, &kind, &size);
        std::string meaning = name_of(kDriveKinds, kind);
        // The size is added for fixed disks alone: 251 gives "fixed disk, 251 MB", and 0 is taken
        // as unknown.
        if (kind & 0x0080) meaning += size ? ", " + std::to_string(size) + " MB" : ", size not given";
        row(std::string("ZELVO_DRIVEDATA(") + std::to_string(drive) + ") " +
                static_cast<char>('A' + drive) + ":",
            hex(kind), meaning);
    }
    // Takes the configured set out while it still exists; it is destroyed when the function
    // returns.
    plat::set_probes(nullptr);
    return 0;
}

}  // namespace zelvo::host
