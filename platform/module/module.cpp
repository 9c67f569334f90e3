// Modules and directories: an instance handle is the load address of a shared object (dladdr),
// libraries load by DLL name through dlopen, and the Windows and private temporary directories
// are made safe (0700, ours, no link) before use.
#include "platform/module/module.h"

#include "platform/files/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_set>

namespace zelvo::plat {

namespace {

struct Loaded {
    void *handle;
    int count;
};

struct LoaderTable {
    std::mutex lock;
    std::map<HINSTANCE, Loaded> libraries;   // by instance: libraries LoadLibrary opened
};

LoaderTable &loader() {
    static LoaderTable instance;
    return instance;
}

int copy_cut(const std::string &text, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

std::string module_path(HINSTANCE module) {
    if (!module)
        return {};
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(module), &info) || !info.dli_fname)
        return {};
    // The main program appears under the name it was started by; ask the kernel instead.
    if (!*info.dli_fname || !std::strchr(info.dli_fname, '/')) {
        char exe[4096];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return {};
        return std::string(exe, static_cast<size_t>(n));
    }
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

// "CTL3DV2.DLL" -> "libctl3dv2.so"; a name with a directory part is not a DLL name.
std::string shared_object_name(const char *dll_name) {
    std::string name(dll_name);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 4 && lower.ends_with(".dll"))
        lower.resize(lower.size() - 4);
    return "lib" + lower + ".so";
}

HINSTANCE instance_of_handle(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return module_instance_of(map->l_ld);
}

// Makes `path` a directory of ours with mode 0700: created when missing, refused when it is a
// link, someone else's, or not a directory.
bool make_private_directory(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// Creates every missing directory of `path` (mode 0700), like mkdir -p.
bool make_directories(const std::string &path) {
    if (path.empty())
        return false;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return true;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a directory once per process: a directory made before is only looked at, so that
// every access to a file in it does not create it again. One that went missing since (or, for
// a private one, is no longer ours and closed) is made again.
bool made_once(const std::string &dir, bool (*make)(const std::string &), bool must_be_private) {
    static std::mutex lock;
    static std::unordered_set<std::string> made;
    std::lock_guard guard(lock);
    if (made.contains(dir)) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (!must_be_private || (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)))
            return true;
        made.erase(dir);
    }
    if (!make(dir))
        return false;
    made.insert(dir);
    return true;
}

std::string home_directory() {
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    struct passwd *pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

HINSTANCE module_instance_of(const void *address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fbase)
        return nullptr;
    return reinterpret_cast<HINSTANCE>(info.dli_fbase);
}

int GetModuleFileName(HINSTANCE module, char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    std::string path = module_path(module);
    if (path.empty())
        return 0;
    return copy_cut(path, buffer, size);
}

HINSTANCE LoadLibrary(const char *dll_name, HINSTANCE near) {
    if (!dll_name)
        return nullptr;
    const std::string so = shared_object_name(dll_name);
    if (so.empty())
        return nullptr;
    void *handle = nullptr;
    if (near) {
        std::string beside = module_path(near);
        const size_t slash = beside.rfind('/');
        if (slash != std::string::npos) {
            beside = beside.substr(0, slash + 1) + so;
            handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (!handle)
        handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    HINSTANCE instance = instance_of_handle(handle);
    if (!instance) {
        dlclose(handle);
        return nullptr;
    }
    LoaderTable &t = loader();
    std::lock_guard guard(t.lock);
    auto [it, fresh] = t.libraries.try_emplace(instance, Loaded{handle, 0});
    if (!fresh)
        dlclose(handle);   // dlopen counted it again; one open handle per library is enough
    ++it->second.count;
    return instance;
}

void *GetProcAddress(HINSTANCE library, const char *name) {
    if (!library || !name)
        return nullptr;
    {
        LoaderTable &t = loader();
        std::lock_guard guard(t.lock);
        auto it = t.libraries.find(library);
        if (it != t.libraries.end())
            return dlsym(it->second.handle, name);
    }
    // A module loaded by other means (a library of ours, the program): find its handle by name.
    std::string path = module_path(library);
    if (path.empty())
        return nullptr;
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void *symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

void FreeLibrary(HINSTANCE library) {
    LoaderTable &t = loader();
    std::lock_guard guard(t.lock);
    auto it = t.libraries.find(library);
    if (it == t.libraries.end())
        return;
    if (--it->second.count == 0) {
        dlclose(it->second.handle);
        t.libraries.erase(it);
    }
}

std::string windows_directory() {
    std::string dir;
    if (const char *windir = std::getenv("ZELVO_WINDIR"); windir && *windir) {
        dir = windir;
    } else if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        dir = std::string(config) + "/zelvo";
    } else {
        std::string home = home_directory();
        if (home.empty())
            return {};
        dir = home + "/.config/zelvo";
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!made_once(dir, make_directories, false))
        return {};
    return dir;
}

std::string private_temp_directory() {
    std::string base = "/tmp";
    if (const char *tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/')
        base = tmpdir;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string dir = base + "/zelvo-" + std::to_string(::geteuid());
    if (!made_once(dir, make_private_directory, true))
        return {};
    return dir + "/";
}

unsigned GetTempFileName(const char *prefix, char *buffer) {
    if (!buffer)
        return 0;
    buffer[0] = '\0';
    const std::string dir = private_temp_directory();
    if (dir.empty())
        return 0;
    // Only letters and digits of the prefix go into the name, so it cannot leave the directory.
    std::string stem;
    for (const char *p = prefix; p && *p && stem.size() < 3; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            stem += *p;
    static std::atomic<unsigned> counter{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                          static_cast<unsigned>(now.tv_nsec);
    for (int attempt = 0; attempt < 4096; ++attempt) {
        unsigned unique = (seed + counter.fetch_add(1)) & 0xFFFF;
        if (unique == 0)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%04x.tmp", unique);
        std::string path = dir + stem + name;
        if (path.size() >= 260)
            return 0;
        if (file_creation_failure_due())
            return 0;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return 0;
        }
        ::close(fd);
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return unique;
    }
    return 0;
}

}  // namespace zelvo::plat
