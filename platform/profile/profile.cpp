// The INI store behind the private profile and WIN.INI functions: the file is read whole into
// its lines, looked up with the Windows matching rules, changed line by line so that everything
// else stays as it was, and written back by an atomic replace (temporary file, fsync, rename).
#include "platform/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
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

Parsed parse_line(const std::string &raw) {
    Parsed p;
    std::string_view text = trim(raw);
    if (text.empty() || text.front() == ';')
        return p;
    if (text.front() == '[') {
        text.remove_prefix(1);
        size_t close = text.find(']');
        p.kind = LineKind::Section;
        p.name = trim(close == std::string_view::npos ? text : text.substr(0, close));
        return p;
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return p;
    p.kind = LineKind::Key;
    p.name = trim(text.substr(0, eq));
    std::string_view value = trim(text.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    p.value = value;
    return p;
}

enum class Load { Missing, Loaded, Refused };

struct IniFile {
    std::vector<Line> lines;
    bool crlf = false;   // the file ends its lines with CR LF; new lines follow suit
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

// Writes the lines to a temporary file beside `path`, syncs it, and renames it over `path`, so
// that the file on disk is always either the old one or the new one.
bool replace(const std::string &path, const IniFile &ini) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a regular file (or nothing) is replaced; a directory or device at the path stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;
    std::string temp = dir + "." + base + ".XXXXXX";
    int fd = ::mkstemp(temp.data());   // created 0600, never through a link
    if (fd < 0)
        return false;
    std::string data;
    for (const Line &line : ini.lines) {
        data += line.raw;
        data += '\n';
    }
    bool ok = data.size() <= INT32_MAX &&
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
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

std::optional<std::string> find_value(const IniFile &ini, std::string_view section,
                                      std::string_view key) {
    for (const SectionSpan &s : find_sections(ini, section))
        for (size_t i = s.header + 1; i < s.end; ++i) {
            Parsed p = parse_line(ini.lines[i].raw);
            if (p.kind == LineKind::Key && same_name(p.name, key))
                return std::string(p.value);
        }
    return std::nullopt;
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
    for (const SectionSpan &s : find_sections(ini, section))
        for (size_t i = s.header + 1; i < s.end; ++i) {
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

// Sets key = value in the section (the first occurrence of the key, or a new line after the last
// non-blank line of the first such section, or a new section at the end of the file).
void set_value(IniFile &ini, std::string_view section, std::string_view key, std::string_view value) {
    std::string entry = make_line(ini, std::string(key) + "=" + std::string(value));
    std::vector<SectionSpan> spans = find_sections(ini, section);
    for (const SectionSpan &s : spans)
        for (size_t i = s.header + 1; i < s.end; ++i) {
            Parsed p = parse_line(ini.lines[i].raw);
            if (p.kind == LineKind::Key && same_name(p.name, key)) {
                // The key keeps its own spelling and indentation; only the value changes.
                std::string &raw = ini.lines[i].raw;
                raw = make_line(ini, raw.substr(0, raw.find('=') + 1) + std::string(value));
                return;
            }
        }
    if (!spans.empty()) {
        size_t at = spans.front().end;
        while (at > spans.front().header + 1 && is_blank_line(ini.lines[at - 1]))
            --at;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{entry});
        return;
    }
    if (!ini.lines.empty() && !is_blank_line(ini.lines.back()))
        ini.lines.push_back({make_line(ini, "")});
    std::string header = "[";
    header.append(section).append("]");
    ini.lines.push_back({make_line(ini, std::move(header))});
    ini.lines.push_back({entry});
}

// Removes every line of the key in the section; true when something was removed.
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

// Removes every section of that name with all its lines; true when something was removed.
bool delete_section(IniFile &ini, std::string_view section) {
    std::vector<SectionSpan> spans = find_sections(ini, section);
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(s->header),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(s->end));
    return !spans.empty();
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
    const bool loaded = !path.empty() && load(path, ini) == Load::Loaded;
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
    // Every write goes to disk at once, so the flush request has nothing left to do.
    if (!section && !key && !value)
        return true;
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
    IniFile ini;
    const Load state = load(path, ini);
    if (state == Load::Refused)
        return false;
    if (!key) {
        if (!delete_section(ini, name))
            return true;   // nothing to delete: the file stays as it is
    } else if (!value) {
        if (!delete_key(ini, name, trim(key)))
            return true;   // nothing to delete: the file stays as it is
    } else {
        set_value(ini, name, trim(key), value);
    }
    return replace(path, ini);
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

}  // namespace zelvo::plat
