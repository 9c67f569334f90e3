// Files by path (OpenFile/_lread/_lwrite/_llseek/_lclose/delete): the only file access of the
// libraries. Files are created 0600 and never through a symbolic link.
#pragma once
#include <cstdint>

namespace zelvo::plat {

using HFILE = int;
constexpr HFILE HFILE_ERROR = -1;

HFILE open_for_reading(const char *path);
// Creates or truncates `path` for writing, mode 0600, refusing a symbolic link at the path.
HFILE create_private_file(const char *path);
// Bytes read (0 at the end of the file), or -1 on an error.
int32_t read_file(HFILE file, void *buffer, int32_t count);
// Bytes written, or -1 on an error.
int32_t write_file(HFILE file, const void *buffer, int32_t count);
// The file's length, or -1.
int32_t file_length(HFILE file);
// Moves the position (origin 0 start, 1 current, 2 end); gives the new position or -1.
int32_t seek_file(HFILE file, int32_t offset, int origin);
// 0 when closed (after the data reached the disk), -1 on an error.
int close_file(HFILE file);
bool file_exists(const char *path);
bool delete_file(const char *path);

// Tests: make the write `after` calls from now fail as a full disk would (-1 turns it off).
void inject_write_failure(int after);
// Tests: make the file creation `after` creations from now fail (the private files, temporary
// file names and the profile's replacement files); -1 turns it off. The failure is spent once it
// has struck; pending tells whether it is still to come.
void inject_creation_failure(int after);
bool creation_failure_pending();
// The platform's file creators ask this before creating a file: true when the injected failure
// strikes now.
bool file_creation_failure_due();

}  // namespace zelvo::plat
