// Transfer records for the statistics tests and benchmark: 42 TAB-separated fields as the card
// writes them, with a hardware summary or with the summary declined.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace service_stats {

// What a machine's summary puts into the record: the code characters of positions 2 to 11 (the
// send flag excepted) and the four texts.
struct Machine {
    char cpu = '3', coprocessor = '1', display = '6', hard_drives = '1', floppy_drives = '2';
    char parallel_ports = '1', serial_ports = '2', mouse = '4', cd_rom_drives = '0';
    std::string memory = "4096 KB", printer = "HP LaserJet III", dos = "6.22", windows = "3.10";
};

// A record of `product` (after the client code "136"); no machine: the summary was declined.
inline std::string transfer_record(const std::string &product, const std::string &first_name,
                                   const std::optional<Machine> &machine)
{
    std::vector<std::string> fields(42);
    fields[0] = "136" + product;
    fields[1] = first_name;
    fields[3] = "Tester";
    fields[7] = "Springfield";
    fields[30] = "X";
    fields[31] = "X";
    if (machine) {
        const Machine &m = *machine;
        fields[23] = m.memory;
        fields[24] = m.printer;
        fields[28] = m.dos;
        fields[29] = m.windows;
        const char codes[] = {m.cpu, m.coprocessor, m.display, m.hard_drives, m.floppy_drives,
                              m.parallel_ports, m.serial_ports, m.mouse, '1', m.cd_rom_drives};
        for (int i = 0; i < 10; ++i)
            fields[32 + i] = std::string(1, codes[i]);
    } else {
        for (int i = 32; i < 42; ++i)
            fields[i] = "X";
    }
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i)
        record += fields[i] + (i + 1 < fields.size() ? "\t" : "\r\n");
    return record;
}

}  // namespace service_stats
