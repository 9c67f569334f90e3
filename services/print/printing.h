// Card printing inside the services library: the printer device context (Print Setup or the
// WIN.INI printer) and the text printer that lays a file out on pages.
#pragma once
#include <cstdint>
#include "zelvo_types.h"

// The limit on a printed file: one of this many bytes or more is refused.
constexpr int32_t print_file_limit = 32758;

// The printer's device context: through the Print Setup dialog when `use_setup_dialog` is
// non-zero, else for the printer of WIN.INI [windows] device. Null when there is none.
HDC _GetPrinterDC(int16_t use_setup_dialog);

// Lays the text file out on pages of `dc`, between the caller's first StartPage and last EndPage.
// 0, 101 (the file cannot be opened, measured or read) or 105 (no memory, or the file too long).
int16_t _PrintTextFile(HDC dc, const char *path);

namespace zelvo::sys {

// WIN.INI's "device" entry split into its three fields; any of them may be empty.
struct PrinterEntry {
    char device[80];
    char driver[80];
    char port[80];
};
// Splits "device,driver,port" as the printer entry is read: the device name ends at a comma
// (leading commas skipped); the driver and the port each end at a comma or a blank (leading
// commas and blanks skipped). false when any of the three is missing.
bool split_printer_entry(const char *entry, PrinterEntry *out);

// The abort flag of the current (or last) job: 1 once "&Abort" was pressed.
int16_t print_abort_flag();
// The printing box of the current job, or null outside a job.
HWND printing_box();

}  // namespace zelvo::sys
