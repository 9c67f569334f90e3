// Files by path over POSIX descriptors: reading, private (0600, no symbolic link) creation,
// writes that reach the disk before close reports success, and an injectable full disk.
#include "platform/files/files.h"
#include "platform/memory/failure_countdown.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace zelvo::plat {

namespace {

// Wraps POSIX file calls so that failures come back as -1, HFILE_ERROR or false. One shared table,
// guarded by its lock, remembers which descriptors were created for writing and holds the two
// injected failures. create_private_file enters a descriptor there and close_file takes it out,
// syncing it to disk first, so files made here must be closed here. Reading, seeking and length
// queries don't touch the table.
struct FileTable {
    std::mutex lock;
    std::unordered_set<int> written;   // descriptors opened for writing (synced at close)
    FailureCountdown write_failure;
    FailureCountdown create_failure;
};

FileTable &table() {
    static FileTable instance;
    return instance;
}

bool injected_write_failure_due() {
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    return t.write_failure.due();
}

}  // namespace

// Each call uses up one step of the countdown: armed with 2, two creations pass and the third
// fails. Sets errno as a full disk would, so a creator should ask just once per file.
bool file_creation_failure_due() {
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    if (!t.create_failure.due())
        return false;
    errno = ENOSPC;
    return true;
}

void inject_creation_failure(int after) {
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    t.create_failure.arm(after);
}

bool creation_failure_pending() {
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    return t.create_failure.pending();
}

HFILE open_for_reading(const char *path) {
    if (!path || !*path)
        return HFILE_ERROR;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return HFILE_ERROR;
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be recognised and refused here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return HFILE_ERROR;
    }
    return fd;
}

HFILE create_private_file(const char *path) {
    if (!path || !*path || file_creation_failure_due())
        return HFILE_ERROR;
    int fd;
    do {
        // O_TRUNC is left out so that nothing is emptied before the checks below. O_NONBLOCK makes
        // a FIFO without a reader fail instead of hanging the open.
        fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return HFILE_ERROR;
    // Only a regular file is ours to truncate: a FIFO or device planted at the path is refused.
    struct stat st {};
    // The mode given to open applies to new files only, so fchmod closes an existing one to
    // others. Truncation comes last, once the file has passed the other checks.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return HFILE_ERROR;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode served just the open; write_file expects ordinary blocking writes.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    t.written.insert(fd);
    return fd;
}

// May return fewer bytes than asked for, and repeats a read that a signal interrupted.
int32_t read_file(HFILE file, void *buffer, int32_t count) {
    if (file < 0 || count < 0 || (!buffer && count > 0))
        return -1;
    ssize_t n;
    do {
        n = ::read(file, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

// Gives count or -1, never a partial count; after -1 some of the bytes may already be in the file.
// A call with count 0 also uses up a step of the injected failure.
int32_t write_file(HFILE file, const void *buffer, int32_t count) {
    if (file < 0 || count < 0 || (!buffer && count > 0))
        return -1;
    if (injected_write_failure_due()) {
        errno = ENOSPC;
        return -1;
    }
    const char *p = static_cast<const char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t file_length(HFILE file) {
    struct stat st {};
    // Lengths above 2147483647 don't fit the result and are reported as -1.
    if (file < 0 || ::fstat(file, &st) != 0 || st.st_size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(st.st_size);
}

int32_t seek_file(HFILE file, int32_t offset, int origin) {
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file < 0 || origin < 0 || origin > 2)
        return -1;
    off_t pos = ::lseek(file, offset, whence[origin]);
    if (pos < 0 || pos > INT32_MAX)
        return -1;
    return static_cast<int32_t>(pos);
}

int close_file(HFILE file) {
    if (file < 0)
        return -1;
    bool was_written;
    {
        FileTable &t = table();
        std::lock_guard guard(t.lock);
        // Removed before the close, since the number may be reused at once by another thread's
        // file, whose own entry would then be erased.
        was_written = t.written.erase(file) > 0;
    }
    // A failed sync still goes on to close the descriptor, but the result is -1.
    bool ok = !was_written || ::fsync(file) == 0;
    if (::close(file) != 0 && errno != EINTR)
        ok = false;
    return ok ? 0 : -1;
}

// Follows symbolic links, so a dangling link counts as missing; a directory counts as no file.
bool file_exists(const char *path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool delete_file(const char *path) {
    return path && *path && ::unlink(path) == 0;
}

void inject_write_failure(int after) {
    FileTable &t = table();
    std::lock_guard guard(t.lock);
    t.write_failure.arm(after);
}

}  // namespace zelvo::plat
