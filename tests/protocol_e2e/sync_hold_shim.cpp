// Preloaded into zelvo-service by a test (LD_PRELOAD): an fdatasync of a write-ahead log (a
// file whose name ends in "-wal") is held while the file $ZELVO_SYNC_HOLD exists, and fails
// with EIO while $ZELVO_SYNC_FAIL exists. Each held or failed sync appends the log's name to
// $ZELVO_SYNC_SEEN. Every other sync goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool exists(const char *variable)
{
    const char *path = std::getenv(variable);
    return path != nullptr && access(path, F_OK) == 0;
}

void seen(const char *what, const char *log)
{
    const char *path = std::getenv("ZELVO_SYNC_SEEN");
    if (path == nullptr)
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[4200];
    const int n = std::snprintf(line, sizeof line, "%s %s\n", what, log);
    [[maybe_unused]] ssize_t written = write(fd, line, static_cast<size_t>(n));
    close(fd);
}

}  // namespace

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    char link[64];
    char name[4096] = "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n > 4 && std::strcmp(name + n - 4, "-wal") == 0) {
        if (exists("ZELVO_SYNC_HOLD")) {
            seen("held", name);
            // Held for at most 20 s, so that a test that fails cannot hang the service.
            for (int i = 0; i < 20000 && exists("ZELVO_SYNC_HOLD"); ++i)
                usleep(1000);
        }
        if (exists("ZELVO_SYNC_FAIL")) {
            seen("failed", name);
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}
