// Private profile files and WIN.INI: an INI store with the Windows rules. Section and key names
// match without regard to case, blanks around names and values are dropped, a value in matching
// quotes loses them; only the first section of a name is read, and "[NAME" without its closing
// bracket starts none. A write that changes nothing leaves the file alone; one that changes it
// keeps every other line, comment and the order, and replaces the file atomically under an
// exclusive lock of the file held for the whole read-modify-write (the new text goes to the
// fixed temporary name ".NAME.tmp" beside the file, is synced and renamed over it). A file
// reached through a symbolic link is replaced in its target's directory and keeps its mode;
// every other file written is made 0600. A bare file name ("zelvtovr.ini") lives in the Windows directory.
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
// three null is the flush request (writes what a ProfileWriteBatch holds for the file; without
// one every write has reached the disk already).
// Gives true on success, false when the file cannot be read or replaced.
bool WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file);

// Collects the writes to one profile file while it lives and applies them all in one
// read-modify-write when it ends (or at a flush request for the file): WritePrivateProfileString
// on the file then records the change, and reads of the file see it at once. When a batch is
// already open for the file, this one adds to it.
class ProfileWriteBatch {
public:
    explicit ProfileWriteBatch(const char *file);
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch &) = delete;
    ProfileWriteBatch &operator=(const ProfileWriteBatch &) = delete;
    // Applies what was collected so far (nothing to write when nothing changed); true on success.
    bool commit_batch();

private:
    std::string path_;   // empty: another batch collects for the file
};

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
// Tests: the number of profile files replaced by this process so far.
int profile_replace_count();

}  // namespace zelvo::plat
