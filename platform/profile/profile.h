// Private profile files and WIN.INI: an INI store with the Windows rules. Section and key names
// match without regard to case, blanks around names and values are dropped, a value in matching
// quotes loses them; writes keep every other line, comment and the order, and replace the file
// atomically (temporary file in the same directory, fsync, rename); new files are created 0600.
// A bare file name ("zelvtovr.ini") lives in the Windows directory.
#pragma once
#include <string>

namespace zelvo::plat {

// Copies the value (or `def` when the file, section or key is missing) into `buffer`, cut to
// size - 1 characters and terminated; gives back the number of characters copied.
int GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer,
                            int size, const char *file);
// The value read as a decimal integer (leading digits; a value without digits gives 0), or
// `def` when the key is missing.
int GetPrivateProfileInt(const char *section, const char *key, int def, const char *file);
// Writes key = value. A null value deletes the key, a null key deletes the section, and all
// three null is the flush request (gives true: every write reaches the disk at once).
// Gives true on success, false when the file cannot be read or replaced.
bool WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file);

// The same on WIN.INI in the Windows directory.
int GetProfileString(const char *section, const char *key, const char *def, char *buffer, int size);
bool WriteProfileString(const char *section, const char *key, const char *value);

// WIN.INI without a [windows] "device" entry: GetProfileString answers that key from the
// system's default print queue, "name,driver,port" (defined in platform/print); false when the
// system has none.
bool default_printer_device(char *buffer, int size);

// The full path a profile file name stands for (a bare name goes into the Windows directory).
std::string profile_path(const char *file);

// Tests: the next write stops after its temporary file is written and synced, before the rename,
// as a crash at that moment would (the write then gives false).
void interrupt_next_profile_replace();

}  // namespace zelvo::plat
