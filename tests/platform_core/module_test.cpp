// Modules and directories: instance handles and file names, loading by DLL name, the Windows
// directory's choice of place, the private temporary directory and its file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/module/module.h"

using namespace zelvo::plat;

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
struct EnvGuard {
    std::string name;
    // An empty optional means the variable was not set. That differs from a variable set to an
    // empty string, and the destructor restores each in its own way.
    std::optional<std::string> old;
    // A null value removes the variable for the life of the guard. The name is copied because the
    // destructor needs it again.
    EnvGuard(const char *n, const char *value) : name(n) {
        if (const char *v = std::getenv(n))
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct Scratch {
    std::string path;
    Scratch() {
        // mkdtemp changes the X's in place, so the pattern has to be an array of its own.
        char pattern[] = "/tmp/zelvo-module-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)std::system(cmd.c_str());
    }
};

// lstat reports a link itself, so a link can't pass for the directory or file it points to. A
// missing path gives 0, which matches none of the modes the tests ask for. The address of this
// function also serves the module tests as a place known to be in the program.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Module, FileNameOfTheLibraryHoldingAnAddress) {
    // The tests hold the platform in the program itself; Qt's core library is a shared object
    // that is surely loaded (the address the dynamic linker has, not the program's stub).
    HINSTANCE platform = module_instance_of(dlsym(RTLD_DEFAULT, "qVersion"));
    HINSTANCE program = module_instance_of(reinterpret_cast<const void *>(&mode_of));
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(platform, program);
    char name[4096];
    int n = GetModuleFileName(platform, name, sizeof name);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n, static_cast<int>(std::strlen(name)));
    EXPECT_NE(std::string(name).find("libQt6Core.so"), std::string::npos) << name;
    EXPECT_EQ(name[0], '/');
    n = GetModuleFileName(program, name, sizeof name);
    EXPECT_NE(std::string(name, static_cast<size_t>(n)).find("test_platform_core"), std::string::npos) << name;
    char small[6];
    // Six bytes hold five characters and the NUL. The name is cut to fit, and the result is the
    // length of what was stored, not of the full name.
    EXPECT_EQ(GetModuleFileName(platform, small, sizeof small), 5);
    EXPECT_EQ(std::strlen(small), 5u);
    // A null instance gives 0 and also empties the buffer, so the name from the call before does
    // not remain in it.
    EXPECT_EQ(GetModuleFileName(nullptr, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

TEST(Module, LoadsLibraryByDllNameBesideTheLoadingModule) {
    HINSTANCE program = module_instance_of(reinterpret_cast<const void *>(&mode_of));
    // The DLL name is mapped to a shared object: "ZELVOPROBE.DLL" becomes libzelvoprobe.so, as the
    // file name checked below shows. The second argument names the module beside which it is
    // looked for.
    HINSTANCE probe = LoadLibrary("ZELVOPROBE.DLL", program);
    ASSERT_NE(probe, nullptr);
    auto answer = reinterpret_cast<int (*)(int)>(GetProcAddress(probe, "zelvo_probe_answer"));
    ASSERT_NE(answer, nullptr);
    // The probe doubles its argument and adds one, so 20 gives 41. The right number shows that the
    // symbol found is the real function.
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(GetProcAddress(probe, "no_such_function"), nullptr);
    char name[4096];
    GetModuleFileName(probe, name, sizeof name);
    EXPECT_NE(std::string(name).find("libzelvoprobe.so"), std::string::npos) << name;
    // A second load gives the same instance; it stays usable until the last FreeLibrary.
    HINSTANCE again = LoadLibrary("zelvoprobe.dll", program);
    EXPECT_EQ(again, probe);
    // Loads are counted. This takes back the second load, and the first still keeps the library in
    // place for the lookup below.
    FreeLibrary(again);
    EXPECT_NE(GetProcAddress(probe, "zelvo_probe_answer"), nullptr);
    FreeLibrary(probe);
}

TEST(Module, RefusesMissingLibrariesAndPaths) {
    EXPECT_EQ(LoadLibrary("NOSUCHLIB.DLL"), nullptr);
    // This names the library that loads by its bare name above, but a name with a path in it is
    // refused.
    EXPECT_EQ(LoadLibrary("../zelvoprobe.dll"), nullptr);
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
}

TEST(WindowsDirectory, ZelvoWindirComesFirstAndIsCreated) {
    Scratch dir;
    // Neither "win" nor "dir" exists yet, so both levels have to be made.
    const std::string windir = dir.path + "/win/dir";
    EnvGuard w("ZELVO_WINDIR", windir.c_str());
    // Both variables are set, so the result shows which one is asked first.
    EnvGuard x("XDG_CONFIG_HOME", (dir.path + "/xdg").c_str());
    EXPECT_EQ(windows_directory(), windir);
    EXPECT_EQ(mode_of(windir), 0700u);
}

TEST(WindowsDirectory, ThenXdgConfigHomeThenHome) {
    Scratch dir;
    EnvGuard w("ZELVO_WINDIR", nullptr);
    {
        // This guard ends with the inner block, and the one below then removes the variable, so
        // HOME is left to decide. "zelvo" is added to the XDG directory, and ".config/zelvo" to
        // the home directory.
        EnvGuard x("XDG_CONFIG_HOME", (dir.path + "/xdg").c_str());
        EXPECT_EQ(windows_directory(), dir.path + "/xdg/zelvo");
    }
    EnvGuard x("XDG_CONFIG_HOME", nullptr);
    EnvGuard h("HOME", (dir.path + "/home").c_str());
    EXPECT_EQ(windows_directory(), dir.path + "/home/.config/zelvo");
    struct stat st {};
    EXPECT_EQ(stat((dir.path + "/home/.config/zelvo").c_str(), &st), 0);
}

TEST(WindowsDirectory, EmptyWhenItCannotBeMade) {
    Scratch dir;
    const std::string file = dir.path + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    fclose(f);
    // The path leads through an ordinary file, so no directory can be made there, whatever the
    // user's rights. The answer is an empty string and not the next choice in the order.
    EnvGuard w("ZELVO_WINDIR", (file + "/below").c_str());
    EXPECT_EQ(windows_directory(), "");
}

TEST(PrivateTemp, DirectoryIsOursAndClosed) {
    Scratch dir;
    EnvGuard t("TMPDIR", dir.path.c_str());
    const std::string temp = private_temp_directory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    // rfind with position 0 looks at the start alone, so a result of 0 means that the text begins
    // this way.
    EXPECT_EQ(temp.rfind(dir.path + "/zelvo-", 0), 0u);
    EXPECT_EQ(mode_of(temp), 0700u);
    // The directory is opened to everyone between the calls. The second call must give the same
    // path and set the mode back to 0700.
    chmod(temp.c_str(), 0777);
    EXPECT_EQ(private_temp_directory(), temp);   // reused, closed again
    EXPECT_EQ(mode_of(temp), 0700u);
}

TEST(PrivateTemp, PlantedLinkIsRefused) {
    Scratch dir;
    const std::string elsewhere = dir.path + "/elsewhere";
    mkdir(elsewhere.c_str(), 0777);
    // This is the name the private directory would take: "zelvo-" and the effective user number. A
    // link is put there first, to a directory that does exist.
    const std::string planted = dir.path + "/zelvo-" + std::to_string(geteuid());
    ASSERT_EQ(symlink(elsewhere.c_str(), planted.c_str()), 0);
    EnvGuard t("TMPDIR", dir.path.c_str());
    EXPECT_EQ(private_temp_directory(), "");
    char buffer[260];
    // Without a private directory there is no temporary file either: the call gives 0 and doesn't
    // fall back to another place.
    EXPECT_EQ(GetTempFileName("zlv", buffer), 0u);
}

TEST(PrivateTemp, TempFileNamesAreNewPrivateFilesInside) {
    Scratch dir;
    EnvGuard t("TMPDIR", dir.path.c_str());
    const std::string temp = private_temp_directory();
    char first[260], second[260];
    unsigned a = GetTempFileName("zelvo", first);
    // Three characters of the prefix are used, so "zelvo" gives "zel". The path part of this one
    // is dropped before the cut, which leaves "evi" and keeps the file inside the private
    // directory.
    unsigned b = GetTempFileName("../../evil", second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(std::string(first), std::string(second));
    EXPECT_EQ(std::string(first).rfind(temp + "zel", 0), 0u) << first;
    EXPECT_EQ(std::string(second).rfind(temp + "evi", 0), 0u) << second;
    EXPECT_EQ(std::string(second).find('/', temp.size()), std::string::npos);
    EXPECT_EQ(mode_of(first), 0600u);
    struct stat st {};
    // The file already exists when the call returns, empty and with mode 0600, so the name is
    // taken and not just proposed.
    ASSERT_EQ(stat(first, &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

}  // namespace
