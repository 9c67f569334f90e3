// The INI store behind the private profile and WIN.INI functions: the file is read whole into
// its lines, looked up with the Windows matching rules, changed line by line so that everything
// else stays as it was, and written back by an atomic replace (temporary file, fsync, rename).
#include "platform/profile/profile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/module/module.h"

namespace zelvo::plat {

namespace {

// A file larger than this is not a profile file: it reads as missing and is never rewritten.
constexpr off_t MAX_PROFILE_BYTES = 16 * 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

// One line of the file as it was read, without its '\n' (a '\r' before it stays in `raw`).
struct Line {
    std::string raw;
};

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name;    // section or key name, trimmed
    std::string_view value;   // key value, trimmed, quotes removed
};

// A value as it reads back: blanks around it dropped, then a pair of matching quotes.
std::string_view stored_value(std::string_view text) {
    std::string_view value = trim(text);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

Parsed parse_line(const std::string &raw) {
    Parsed p;
    std::string_view text = trim(raw);
    if (text.empty() || text.front() == ';')
        return p;
    if (text.front() == '[') {
        // Without its closing bracket the line is no header: the section above goes on.
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return p;
        p.kind = LineKind::Section;
        p.name = trim(text.substr(1, close - 1));
        return p;
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return p;
    p.kind = LineKind::Key;
    p.name = trim(text.substr(0, eq));
    p.value = stored_value(text.substr(eq + 1));
    return p;
}

enum class Load { Missing, Loaded, Refused };

// Which version of a file was read: a writer replaces the file (a new inode), an editor that
// writes in place changes its size or time.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    bool operator==(const FileVersion &o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileVersion version_of(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

struct IniFile {
    std::vector<Line> lines;
    bool crlf = false;   // the file ends its lines with CR LF; new lines follow suit
    std::optional<FileVersion> version;   // of the file read; none when it was missing
};

// Reads the whole file. A missing file is empty; a directory, an unreadable file, a file too
// large, or one holding NUL bytes (not text, so not a profile) is refused.
Load load(const std::string &path, IniFile &ini) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Load::Missing : Load::Refused;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_PROFILE_BYTES) {
        ::close(fd);
        return Load::Refused;
    }
    ini.version = version_of(st);
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return Load::Refused;
        }
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
        if (static_cast<off_t>(data.size()) > MAX_PROFILE_BYTES) {
            ::close(fd);
            return Load::Refused;
        }
    }
    ::close(fd);
    if (data.find('\0') != std::string::npos)
        return Load::Refused;
    ini.lines.reserve(static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        ini.lines.push_back({data.substr(start, end - start)});
        start = end + 1;
    }
    ini.crlf = !ini.lines.empty() && !ini.lines.front().raw.empty() &&
               ini.lines.front().raw.back() == '\r';
    return Load::Loaded;
}

// Tests: the next replace stops after the temporary file is written and synced.
bool g_interrupt_next_replace = false;
// Tests: the replaces done so far.
std::atomic<int> g_replace_count{0};

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The one temporary name of an INI file, beside it: ".NAME.tmp". Only the holder of the file's
// lock writes it, so a file found there while holding the lock is left over from a writer that
// was killed before its rename.
std::string temporary_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory_of(path) + "." + base + ".tmp";
}

// A writer holds the lock for one read-modify-write (milliseconds); the wait for it is bounded
// so that a writer that hangs cannot stop the card.
constexpr long LOCK_WAIT_NS = 5'000'000'000L;
constexpr int LOCK_ATTEMPTS = 64;

long elapsed_ns(const timespec &since) {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1'000'000'000L + (now.tv_nsec - since.tv_nsec);
}

bool wait_for_lock(int fd) {
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_us = 100;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || elapsed_ns(start) > LOCK_WAIT_NS)
            return false;
        ::usleep(static_cast<useconds_t>(pause_us));
        pause_us = std::min(pause_us * 2, 1000L);
    }
}

// The INI file held for one read-modify-write: an exclusive lock on the file the name leads to
// (through a symbolic link, its target), kept until the new text has been renamed over it.
struct LockedFile {
    int fd = -1;
    std::string target;   // the file that is replaced: the path itself, or a link's target
    mode_t mode = 0600;   // the mode the new text gets: a link target's own, else 0600
    FileVersion version;  // of the file locked, as the lock was taken
    LockedFile() = default;
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    ~LockedFile() {
        if (fd >= 0)
            ::close(fd);   // gives the lock back
    }
};

// Locks the file at `path`, creating it (empty, 0600) when missing. A writer that held the lock
// before may have renamed a new file over the one just locked: then the new one is locked.
bool lock_file(const std::string &path, LockedFile &locked) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        struct stat seen {};
        const bool existed = ::stat(path.c_str(), &seen) == 0;
        if (!existed && file_creation_failure_due())
            return false;
        int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !wait_for_lock(fd)) {
            ::close(fd);
            return false;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        // A symbolic link is written through: its target is replaced in the target's directory
        // and keeps its mode. A file of our own, which may hold answers, is kept private.
        struct stat link {};
        std::string target = path;
        mode_t mode = 0600;
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char *resolved = ::realpath(path.c_str(), nullptr);
            if (!resolved) {
                ::close(fd);
                return false;
            }
            target = resolved;
            std::free(resolved);
            if (existed)
                mode = st.st_mode & 07777;
        }
        locked.fd = fd;
        locked.target = std::move(target);
        locked.mode = mode;
        locked.version = version_of(now);   // as it is once the lock is held
        return true;
    }
    return false;
}

// Writes the lines to the file's temporary name, syncs it, and renames it over the locked file,
// so that the file on disk is always either the old one or the new one.
bool replace(const LockedFile &locked, const IniFile &ini) {
    const std::string &path = locked.target;
    const std::string temp = temporary_name(path);
    // Left over from a writer killed before its rename: removed (a link planted there too).
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return false;
    if (file_creation_failure_due())
        return false;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string data;
    for (const Line &line : ini.lines) {
        data += line.raw;
        data += '\n';
    }
    bool ok = ::fchmod(fd, locked.mode) == 0;
    ok = ok && data.size() <= INT32_MAX &&
         write_file(fd, data.data(), static_cast<int32_t>(data.size())) ==
             static_cast<int32_t>(data.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && g_interrupt_next_replace) {
        g_interrupt_next_replace = false;
        return false;   // as a crash right here would: the temporary file stays behind
    }
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    ++g_replace_count;
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// The span of one section: its header line and the lines up to the next header.
struct SectionSpan {
    size_t header;
    size_t end;   // one past the last line of the section
};

// Every section of that name, in file order.
std::vector<SectionSpan> find_sections(const IniFile &ini, std::string_view name) {
    std::vector<SectionSpan> spans;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        Parsed p = parse_line(ini.lines[i].raw);
        if (p.kind != LineKind::Section)
            continue;
        if (!spans.empty() && spans.back().end == SIZE_MAX)
            spans.back().end = i;
        if (same_name(p.name, name))
            spans.push_back({i, SIZE_MAX});
    }
    if (!spans.empty() && spans.back().end == SIZE_MAX)
        spans.back().end = ini.lines.size();
    return spans;
}

// The section that is read: a later section of the same name is not.
std::optional<SectionSpan> find_section(const IniFile &ini, std::string_view name) {
    std::optional<SectionSpan> found;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        // Only a line that starts with '[' (after blanks) can be a header.
        const std::string &raw = ini.lines[i].raw;
        const size_t first = raw.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || raw[first] != '[')
            continue;
        Parsed p = parse_line(raw);
        if (p.kind != LineKind::Section)
            continue;
        if (found) {
            found->end = i;
            return found;
        }
        if (same_name(p.name, name))
            found = SectionSpan{i, ini.lines.size()};
    }
    return found;
}

// The line of the key in the section that is read.
std::optional<size_t> find_key(const IniFile &ini, std::string_view section, std::string_view key) {
    std::optional<SectionSpan> s = find_section(ini, section);
    if (!s)
        return std::nullopt;
    for (size_t i = s->header + 1; i < s->end; ++i) {
        Parsed p = parse_line(ini.lines[i].raw);
        if (p.kind == LineKind::Key && same_name(p.name, key))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> find_value(const IniFile &ini, std::string_view section,
                                      std::string_view key) {
    std::optional<size_t> line = find_key(ini, section, key);
    if (!line)
        return std::nullopt;
    return std::string(parse_line(ini.lines[*line].raw).value);
}

// Copies one text, cut to size - 1, and terminates it.
int copy_value(std::string_view text, char *buffer, int size) {
    const int n = std::min<int>(static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), size - 1);
    if (n > 0)
        std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

// Copies a list of names, each terminated, the list ending in a second NUL; when it does not fit
// the last name is cut and the result is size - 2, as Windows does.
int copy_list(const std::vector<std::string> &names, char *buffer, int size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    int pos = 0;
    for (const std::string &name : names) {
        for (char c : name) {
            if (pos >= size - 2) {
                buffer[size - 2] = '\0';
                buffer[size - 1] = '\0';
                return size - 2;
            }
            buffer[pos++] = c;
        }
        if (pos >= size - 1) {
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        buffer[pos++] = '\0';
    }
    buffer[pos] = '\0';
    return pos;
}

std::vector<std::string> section_names(const IniFile &ini) {
    std::vector<std::string> names;
    for (const Line &line : ini.lines) {
        Parsed p = parse_line(line.raw);
        if (p.kind == LineKind::Section)
            names.emplace_back(p.name);
    }
    return names;
}

std::vector<std::string> key_names(const IniFile &ini, std::string_view section) {
    std::vector<std::string> names;
    if (std::optional<SectionSpan> s = find_section(ini, section))
        for (size_t i = s->header + 1; i < s->end; ++i) {
            Parsed p = parse_line(ini.lines[i].raw);
            if (p.kind == LineKind::Key)
                names.emplace_back(p.name);
        }
    return names;
}

std::string make_line(const IniFile &ini, std::string text) {
    if (ini.crlf)
        text += '\r';
    return text;
}

bool is_blank_line(const Line &line) { return trim(line.raw).empty(); }

// Sets key = value in the section that is read (where the key stands, or a new line after its
// last non-blank line, or a new section at the end of the file). A value that reads back as the
// stored one changes nothing; gives true when a line changed.
bool set_value(IniFile &ini, std::string_view section, std::string_view key, std::string_view value) {
    const std::optional<SectionSpan> s = find_section(ini, section);
    if (s)
        for (size_t i = s->header + 1; i < s->end; ++i) {
            std::string &raw = ini.lines[i].raw;
            // A line that does not start with the key's name cannot hold it.
            const size_t first = raw.find_first_not_of(" \t\r\v\f");
            if (first == std::string::npos || raw.size() - first <= key.size() ||
                !same_name(std::string_view(raw).substr(first, key.size()), key))
                continue;
            Parsed p = parse_line(raw);
            if (p.kind != LineKind::Key || !same_name(p.name, key))
                continue;
            if (p.value == stored_value(value))
                return false;
            // The key keeps its own spelling and indentation; only the value changes.
            raw = make_line(ini, raw.substr(0, raw.find('=') + 1) + std::string(value));
            return true;
        }
    std::string entry = make_line(ini, std::string(key) + "=" + std::string(value));
    if (s) {
        size_t at = s->end;
        while (at > s->header + 1 && is_blank_line(ini.lines[at - 1]))
            --at;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{entry});
        return true;
    }
    if (!ini.lines.empty() && !is_blank_line(ini.lines.back()))
        ini.lines.push_back({make_line(ini, "")});
    std::string header = "[";
    header.append(section).append("]");
    ini.lines.push_back({make_line(ini, std::move(header))});
    ini.lines.push_back({entry});
    return true;
}

// Removes every line of the key in the sections of that name; true when something was removed.
bool delete_key(IniFile &ini, std::string_view section, std::string_view key) {
    bool removed = false;
    std::vector<SectionSpan> spans = find_sections(ini, section);
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
        for (size_t i = s->end; i-- > s->header + 1;) {
            Parsed p = parse_line(ini.lines[i].raw);
            if (p.kind == LineKind::Key && same_name(p.name, key)) {
                ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    return removed;
}

// Removes every section of that name with all its lines (so that no later one comes to be read);
// true when something was removed.
bool delete_section(IniFile &ini, std::string_view section) {
    std::vector<SectionSpan> spans = find_sections(ini, section);
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(s->header),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(s->end));
    return !spans.empty();
}

// One write of the profile functions: key = value, a key deleted (no value) or a section
// deleted (no key).
struct Change {
    std::string section;
    std::optional<std::string> key;
    std::optional<std::string> value;
};

bool apply(IniFile &ini, const Change &change) {
    if (!change.key)
        return delete_section(ini, change.section);
    if (!change.value)
        return delete_key(ini, change.section, *change.key);
    return set_value(ini, change.section, *change.key, *change.value);
}

// Applies the changes in order; true when the text differs from what it was (writes that undo
// each other change nothing).
bool apply_all(IniFile &ini, const std::vector<Change> &changes) {
    if (changes.size() == 1)
        return apply(ini, changes.front());
    const std::vector<Line> before = ini.lines;
    bool changed = false;
    for (const Change &change : changes)
        changed = apply(ini, change) || changed;
    if (!changed)
        return false;
    return !std::equal(before.begin(), before.end(), ini.lines.begin(), ini.lines.end(),
                       [](const Line &a, const Line &b) { return a.raw == b.raw; });
}

// Applies the changes to the file in one read-modify-write under the file's lock. When they
// change nothing the file is not touched (no lock, no write).
bool commit(const std::string &path, const std::vector<Change> &changes) {
    IniFile preview;
    if (load(path, preview) == Load::Refused)
        return false;
    if (!apply_all(preview, changes))
        return true;
    LockedFile locked;
    if (!lock_file(path, locked))
        return false;
    // The file as it is now, so that the keys of a writer that went first are kept: read again
    // unless it is still the version read above.
    if (preview.version && *preview.version == locked.version)
        return replace(locked, preview);
    IniFile current;
    if (load(locked.target, current) == Load::Refused)
        return false;
    if (!apply_all(current, changes))
        return true;
    return replace(locked, current);
}

// Writes collected by a ProfileWriteBatch, by the path of their file.
struct Pending {
    std::string path;
    std::vector<Change> changes;
};

std::mutex g_pending_lock;
std::vector<Pending> g_pending;

std::vector<Pending>::iterator pending_for(const std::string &path) {
    return std::find_if(g_pending.begin(), g_pending.end(),
                        [&](const Pending &p) { return p.path == path; });
}

// The changes a batch collected for the file (none without a batch).
std::vector<Change> pending_changes(const std::string &path) {
    std::lock_guard guard(g_pending_lock);
    auto it = pending_for(path);
    return it == g_pending.end() ? std::vector<Change>{} : it->changes;
}

// Takes the collected changes out of the batch, for a commit.
std::optional<std::vector<Change>> take_pending(const std::string &path) {
    std::lock_guard guard(g_pending_lock);
    auto it = pending_for(path);
    if (it == g_pending.end())
        return std::nullopt;
    return std::exchange(it->changes, {});
}

// Collects the change when a batch is open for the file; false when there is none.
bool collect(const std::string &path, Change change) {
    std::lock_guard guard(g_pending_lock);
    auto it = pending_for(path);
    if (it == g_pending.end())
        return false;
    it->changes.push_back(std::move(change));
    return true;
}

}  // namespace

std::string profile_path(const char *file) {
    if (!file || !*file)
        return {};
    if (std::strchr(file, '/'))
        return file;
    std::string dir = windows_directory();
    if (dir.empty())
        return {};
    return dir + "/" + file;
}

int GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer,
                            int size, const char *file) {
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    IniFile ini;
    const std::string path = profile_path(file);
    bool loaded = !path.empty() && load(path, ini) == Load::Loaded;
    // The writes a batch still holds read as if they were in the file.
    if (!path.empty()) {
        const std::vector<Change> pending = pending_changes(path);
        apply_all(ini, pending);
        loaded = loaded || !pending.empty();
    }
    if (!section)
        return copy_list(loaded ? section_names(ini) : std::vector<std::string>{}, buffer, size);
    if (!key)
        return copy_list(loaded ? key_names(ini, trim(section)) : std::vector<std::string>{},
                         buffer, size);
    std::optional<std::string> value;
    if (loaded)
        value = find_value(ini, trim(section), trim(key));
    if (value)
        return copy_value(*value, buffer, size);
    return copy_value(def ? trim(def) : std::string_view{}, buffer, size);
}

int GetPrivateProfileInt(const char *section, const char *key, int def, const char *file) {
    char text[64];
    if (!section || !key || GetPrivateProfileString(section, key, "", text, sizeof text, file) == 0)
        return def;
    long long value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

bool WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file) {
    const std::string path = profile_path(file);
    if (path.empty())
        return false;
    // The flush request writes what a batch holds for the file; other writes are on disk already.
    if (!section && !key && !value) {
        std::optional<std::vector<Change>> pending = take_pending(path);
        return !pending || commit(path, *pending);
    }
    if (!section)
        return false;
    const std::string_view name = trim(section);
    if (name.empty() || name.find_first_of("]\r\n") != std::string_view::npos)
        return false;
    // A key that would read back as something else (a header, a comment, another key) is refused.
    if (key) {
        const std::string_view k = trim(key);
        if (k.empty() || k.front() == '[' || k.front() == ';' ||
            k.find_first_of("=\r\n") != std::string_view::npos)
            return false;
    }
    if (value && std::string_view(value).find_first_of("\r\n") != std::string_view::npos)
        return false;
    Change change{std::string(name), std::nullopt, std::nullopt};
    if (key)
        change.key = std::string(trim(key));
    if (key && value)
        change.value = std::string(value);
    if (collect(path, change))
        return true;
    return commit(path, {change});
}

ProfileWriteBatch::ProfileWriteBatch(const char *file) : path_(profile_path(file)) {
    if (path_.empty())
        return;
    std::lock_guard guard(g_pending_lock);
    if (pending_for(path_) != g_pending.end()) {
        path_.clear();   // the batch already open for the file collects these writes too
        return;
    }
    g_pending.push_back({path_, {}});
}

ProfileWriteBatch::~ProfileWriteBatch() {
    if (path_.empty())
        return;
    commit_batch();
    std::lock_guard guard(g_pending_lock);
    g_pending.erase(pending_for(path_));
}

bool ProfileWriteBatch::commit_batch() {
    if (path_.empty())
        return true;
    std::optional<std::vector<Change>> pending = take_pending(path_);
    return !pending || pending->empty() || commit(path_, *pending);
}

int GetProfileString(const char *section, const char *key, const char *def, char *buffer, int size) {
    // WIN.INI without a printer entry: the system's default print queue answers for it.
    if (section && key && buffer && size > 0 && same_name(trim(section), "windows") &&
        same_name(trim(key), "device")) {
        char probe[4];
        const bool missing =
            GetPrivateProfileString(section, key, "\x01\x02", probe, sizeof probe, "win.ini") == 2 &&
            std::strcmp(probe, "\x01\x02") == 0;
        if (missing && default_printer_device(buffer, size))
            return static_cast<int>(std::strlen(buffer));
    }
    return GetPrivateProfileString(section, key, def, buffer, size, "win.ini");
}

bool WriteProfileString(const char *section, const char *key, const char *value) {
    return WritePrivateProfileString(section, key, value, "win.ini");
}

void interrupt_next_profile_replace() { g_interrupt_next_replace = true; }

int profile_replace_count() { return g_replace_count; }

}  // namespace zelvo::plat
