// The machine probes answered from Linux: CPUID on x86, /proc and /sys for memory, ports, mice and
// diskettes, the mount table and statvfs for the drives. Nothing here opens a device or asks a
// network file system anything, so no probe can block.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cerrno>
#include <QtGlobal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>
#include "platform/probes/probes.h"
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zelvo::plat {

namespace {

std::string read_text_file(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool path_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Names in a directory that start with `prefix`.
std::vector<std::string> entries_with_prefix(const char *dir, const char *prefix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int read_diskette_count() {
    int count = 0;
    while (count < 2 && path_exists("/sys/block/fd" + std::to_string(count))) ++count;
    return count;
}

int read_serial_port_count() {
    int count = 0;
    // One listing of the lines: a ttyS line whose type is 0 has no UART behind it; USB and ACM
    // lines are ports.
    for (const std::string &name : entries_with_prefix("/sys/class/tty", "tty")) {
        if (name.compare(0, 4, "ttyS") == 0) {
            std::string type = read_text_file(("/sys/class/tty/" + name + "/type").c_str());
            if (!type.empty() && std::atoi(type.c_str()) != 0) ++count;
        } else if (name.compare(0, 6, "ttyUSB") == 0 || name.compare(0, 6, "ttyACM") == 0) {
            ++count;
        }
    }
    return count > 7 ? 7 : count;
}

int parallel_port_count() {
    size_t count = entries_with_prefix("/sys/class/lp", "lp").size();
    size_t parports = entries_with_prefix("/dev", "parport").size();
    if (parports > count) count = parports;
    return count > 3 ? 3 : static_cast<int>(count);
}

bool display_exists() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland) || !entries_with_prefix("/sys/class/drm", "card").empty() ||
           path_exists("/dev/fb0");
}

// True for a handler name "mouse" followed by its number ("mouse0", "mouse12").
bool is_mouse_handler(const std::string &handler) {
    if (handler.size() <= 5 || handler.compare(0, 5, "mouse") != 0) return false;
    for (size_t i = 5; i < handler.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(handler[i]))) return false;
    return true;
}

MouseFacts read_mouse_facts() {
    return mouse_facts_from_devices(read_text_file("/proc/bus/input/devices"));
}

uint16_t read_extended_memory_kb() {
    std::istringstream lines(read_text_file("/proc/meminfo"));
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kb) == 1) {
            // The CMOS registers hold 16 bits: memory above 64 MB reads as the most they hold.
            unsigned long long above = kb > 1024 ? kb - 1024 : 0;
            return above > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(above);
        }
    }
    return 0;
}

// The sources read on this thread, and what the open snapshot (if any) kept of them.
struct SourceCache {
    int snapshots = 0;
    ProbeSourceReads reads;
    std::optional<int> serial_ports;
    std::optional<MouseFacts> mouse;
    std::optional<uint16_t> extended_memory_kb;
    std::optional<int> diskettes;
};
thread_local SourceCache source_cache;

// The answer from the snapshot, or read now (and kept while a snapshot is open).
template <typename T, typename Read>
T from_source(std::optional<T> &kept, int &reads, Read read) {
    if (kept) return *kept;
    ++reads;
    T value = read();
    if (source_cache.snapshots > 0) kept = value;
    return value;
}

int serial_port_count() {
    return from_source(source_cache.serial_ports, source_cache.reads.serial_ports,
                       read_serial_port_count);
}

MouseFacts mouse_facts() {
    return from_source(source_cache.mouse, source_cache.reads.input_devices, read_mouse_facts);
}

uint16_t extended_memory_kb() {
    return from_source(source_cache.extended_memory_kb, source_cache.reads.memory,
                       read_extended_memory_kb);
}

// Asked by every drive letter of a survey, and by the equipment word and the CMOS.
int diskette_count() {
    return from_source(source_cache.diskettes, source_cache.reads.diskettes, read_diskette_count);
}

// The diskette type nibble of the CMOS for a drive present: a 1.44 MB 3.5-inch drive.
constexpr uint8_t kDisketteCmosType = 4;

// CMOS diskette type -> DOS device type.
constexpr int kDisketteDeviceType[6] = {-1, 0, 1, 2, 7, 9};

bool is_network_fs(const std::string &type) {
    static const char *const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                         "ceph", "glusterfs", "9p", "fuse.sshfs", "fuse.rclone",
                                         "davfs", "fuse.davfs2", "lustre", "gfs2", "ocfs2"};
    for (const char *t : kTypes)
        if (type == t) return true;
    return false;
}

// statfs magic numbers of the network file systems (NFS, SMB, CIFS, SMB2, 9P, Ceph, AFS).
bool is_network_magic(unsigned long magic) {
    static const unsigned long kMagics[] = {0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x01021997,
                                            0x00C36400, 0x5346414F};
    for (unsigned long m : kMagics)
        if (magic == m) return true;
    return false;
}

bool is_optical_fs(const std::string &type) { return type == "iso9660" || type == "udf"; }

bool is_disk_fs(const std::string &type) {
    static const char *const kTypes[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "msdos",
                                         "exfat", "ntfs", "ntfs3", "f2fs", "jfs", "reiserfs",
                                         "hfsplus", "hfs", "fuseblk", "zfs", "bcachefs", "nilfs2"};
    for (const char *t : kTypes)
        if (type == t) return true;
    return false;
}

// Mount table fields escape blanks and backslashes as octal.
std::string unescape(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    std::string device;   // major:minor
    std::string root;
    std::string point;
    std::string type;
    std::string source;
};

std::vector<Mount> parse_mountinfo(const std::string &text) {
    std::vector<Mount> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field) f.push_back(field);
        size_t dash = 0;
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (f.size() < 7 || dash == 0 || dash + 2 >= f.size()) continue;
        mounts.push_back({f[2], unescape(f[3]), unescape(f[4]), f[dash + 1], unescape(f[dash + 2])});
    }
    return mounts;
}

}  // namespace

// Each device is a block of lines ended by a blank line; a device with a mouse handler on the
// i8042 auxiliary port (or named PS/2) is a PS/2 mouse.
MouseFacts mouse_facts_from_devices(const std::string &devices) {
    MouseFacts facts;
    std::istringstream lines(devices);
    std::string line, name, phys;
    while (std::getline(lines, line)) {
        if (line.rfind("N: ", 0) == 0) {
            name = line;
        } else if (line.rfind("P: ", 0) == 0) {
            phys = line;
        } else if (line.rfind("H: Handlers=", 0) == 0) {
            std::istringstream handlers(line.substr(12));
            bool mouse = false;
            for (std::string handler; handlers >> handler;) mouse = mouse || is_mouse_handler(handler);
            if (!mouse) continue;
            facts.present = true;
            if (phys.find("serio1") != std::string::npos || name.find("PS/2") != std::string::npos)
                facts.ps2 = true;
        } else if (line.empty()) {
            name.clear();
            phys.clear();
        }
    }
    return facts;
}

std::vector<LinuxDrive> drives_from_mountinfo(const std::string &mountinfo, int diskettes,
                                              const RootFileSystem &root_fs) {
    std::vector<LinuxDrive> letters(26);
    for (int drive = 0; drive < diskettes && drive < 2; ++drive)
        letters[drive] = {LinuxDrive::Diskette, "", "", "/dev/fd" + std::to_string(drive)};
    std::vector<Mount> mounts = parse_mountinfo(mountinfo);
    std::vector<std::string> devices;
    size_t next = 2;
    auto kind_of = [](const Mount &m) {
        if (is_network_fs(m.type)) return LinuxDrive::Network;
        if (is_optical_fs(m.type)) return LinuxDrive::Optical;
        return LinuxDrive::Fixed;
    };
    // C: is the root file system, whatever it is (the last mount on "/" is the one seen). Inside
    // a chroot or with no /proc the table does not list "/": the file system holding "/" is C:.
    const Mount *root = nullptr;
    for (const Mount &m : mounts)
        if (m.point == "/") root = &m;
    if (root) {
        letters[next++] = {kind_of(*root), root->point, root->type, root->source};
        devices.push_back(root->device);
    } else {
        letters[next++] = {root_fs.kind, "/", "", ""};   // its type and source are not known
        if (!root_fs.device.empty()) devices.push_back(root_fs.device);
    }
    // Then the local disks, the optical drives and the network file systems, each once: a file
    // system mounted again, or only a part of it bound elsewhere, gets no letter of its own.
    const LinuxDrive::Kind order[3] = {LinuxDrive::Fixed, LinuxDrive::Optical, LinuxDrive::Network};
    for (LinuxDrive::Kind kind : order) {
        for (const Mount &m : mounts) {
            if (next == letters.size()) return letters;
            if (m.root != "/" || m.point == "/") continue;
            bool wanted = kind == LinuxDrive::Network   ? is_network_fs(m.type)
                          : kind == LinuxDrive::Optical ? is_optical_fs(m.type)
                                                        : is_disk_fs(m.type) &&
                                                              m.source.rfind("/dev/loop", 0) != 0;
            if (!wanted) continue;
            bool seen = false;
            for (const std::string &d : devices) seen = seen || d == m.device;
            if (seen) continue;
            devices.push_back(m.device);
            letters[next++] = {kind, m.point, m.type, m.source};
        }
    }
    return letters;
}

LinuxDrive drive_from_mountinfo(const std::string &mountinfo, int diskettes, int drive,
                                const RootFileSystem &root_fs) {
    if (drive < 0 || drive > 25) return {};
    return drives_from_mountinfo(mountinfo, diskettes, root_fs)[static_cast<size_t>(drive)];
}

RootFileSystem root_file_system() {
    RootFileSystem root;
    struct stat st;
    if (stat("/", &st) == 0) root.device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    struct statfs fs;
    if (statfs("/", &fs) == 0 && is_network_magic(static_cast<unsigned long>(fs.f_type)))
        root.kind = LinuxDrive::Network;
    return root;
}

namespace {

// The drive letters of this process's mount table. The table is read once and again only after
// it changed: the kernel marks an open /proc/self/mountinfo with POLLPRI at every mount and
// unmount, so a survey that asks about each of the 26 letters reads it once.
class DriveLetters {
public:
    ~DriveLetters() {
        if (fd_ >= 0) close(fd_);
    }

    const LinuxDrive &drive(int drive) {
        int diskettes = diskette_count();
        if (table_changed() || diskettes != diskettes_ || letters_.empty()) {
            diskettes_ = diskettes;
            letters_ = drives_from_mountinfo(text_, diskettes_, root_file_system());
        }
        return letters_[static_cast<size_t>(drive)];
    }

private:
    // Reads the table again when it is not open yet (or was opened by the parent of a forked
    // process) or the kernel marked it changed; true when it was read.
    bool table_changed() {
        if (fd_ >= 0 && pid_ == getpid()) {
            pollfd p{fd_, POLLPRI, 0};
            if (poll(&p, 1, 0) == 0) return false;
            if (lseek(fd_, 0, SEEK_SET) != 0) {
                close(fd_);
                fd_ = -1;
            }
        } else if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) {
            fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            pid_ = getpid();
        }
        text_.clear();
        if (fd_ < 0) return true;   // no /proc: C: alone, from the root file system
        char buffer[8192];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    int fd_ = -1;
    pid_t pid_ = 0;
    int diskettes_ = -1;
    std::string text_;
    std::vector<LinuxDrive> letters_;
};

}  // namespace

LinuxDrive linux_drive(int drive) {
    if (drive < 0 || drive > 25) return {};
    static DriveLetters letters;
    return letters.drive(drive);
}

namespace {

class LinuxProbes : public MachineProbes {
public:
    uint16_t equipment_word() override {
        int diskettes = diskette_count();
        uint16_t word = 0;
        if (diskettes > 0) word |= 0x0001 | static_cast<uint16_t>((diskettes - 1) << 6);
        word |= 0x0002;                                   // a numeric coprocessor
        if (mouse_facts().ps2) word |= 0x0004;
        if (display_exists()) word |= 0x0020;             // 80x25 colour
        word |= static_cast<uint16_t>(serial_port_count() << 9);
        word |= static_cast<uint16_t>(parallel_port_count() << 14);
        return word;
    }

    uint16_t base_memory_kb() override { return 640; }

    uint8_t cmos_read(uint8_t reg) override {
        switch (reg & 0x7F) {
        case 0x10: {
            int diskettes = diskette_count();
            uint8_t a = diskettes > 0 ? kDisketteCmosType : 0;
            uint8_t b = diskettes > 1 ? kDisketteCmosType : 0;
            return static_cast<uint8_t>(a << 4 | b);
        }
        case 0x30: return static_cast<uint8_t>(extended_memory_kb() & 0xFF);
        case 0x31: return static_cast<uint8_t>(extended_memory_kb() >> 8);
        default: return 0;
        }
    }

    void ems_device_name(char name[8]) override { std::memset(name, 0, 8); }
    uint8_t ems_page_count(uint16_t *pages) override {
        *pages = 0;
        return 0x80;   // no EMS driver
    }

    uint32_t mouse_vector(uint8_t *first_byte) override {
        if (!mouse_facts().present) {
            *first_byte = 0;
            return 0;
        }
        *first_byte = 0xEA;   // a jump into the driver
        return 0xC8000000u;
    }

    void mouse_driver_info(uint8_t *type, uint8_t *irq) override {
        MouseFacts facts = mouse_facts();
        // A PS/2 mouse's driver reports IRQ 0; any other mouse is one of no DOS driver type.
        *type = facts.ps2 ? 4 : 0;
        *irq = 0;
    }

    DrDosAnswer drdos_version() override { return DrDosAnswer{}; }

    // The flag-register steps answered as a processor that has CPUID (on x86), or as one whose
    // ID bit cannot be toggled (class 4) elsewhere.
    uint8_t flags_high_nibble_after_clear() override { return 0x0; }
    uint8_t flags_high_nibble_after_set() override { return 0x7; }
    bool can_toggle_alignment_check() override { return true; }
    bool can_toggle_id() override {
#if defined(__i386__) || defined(__x86_64__)
        return true;
#else
        return false;
#endif
    }

    CpuidRegs cpuid(uint32_t leaf) override {
        CpuidRegs regs;
#if defined(__i386__) || defined(__x86_64__)
        __cpuid(leaf, regs.eax, regs.ebx, regs.ecx, regs.edx);
#else
        (void)leaf;
#endif
        return regs;
    }

    bool drive_device_type(int drive_1based, uint8_t *device_type) override {
        LinuxDrive d = linux_drive(drive_1based - 1);
        if (d.kind == LinuxDrive::Diskette) {
            *device_type = static_cast<uint8_t>(kDisketteDeviceType[kDisketteCmosType]);
            return true;
        }
        if (d.kind == LinuxDrive::Fixed) {
            *device_type = 5;
            return true;
        }
        // Optical drives belong to MSCDEX and network drives to their redirector: DOS refuses.
        return false;
    }

    DiskSpace disk_space(int drive_1based) override {
        DiskSpace space;
        LinuxDrive d = linux_drive(drive_1based - 1);
        // Only local disks are asked: a diskette would need its medium read, and a network file
        // system may hang.
        if (d.kind != LinuxDrive::Fixed) return space;
        struct statvfs fs;
        if (statvfs(d.mount_point.c_str(), &fs) != 0) return space;
        unsigned long long sectors =
            static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize / 512;
        unsigned long long free_sectors =
            static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / 512;
        // DOS gives 16-bit values: the smallest power-of-two cluster that fits the disk into
        // 65535 clusters, and at most that many clusters beyond it.
        unsigned long long per_cluster = 1;
        while (per_cluster < 0x8000 && sectors / per_cluster > 0xFFFF) per_cluster *= 2;
        unsigned long long clusters = sectors / per_cluster;
        unsigned long long free_clusters = free_sectors / per_cluster;
        space.sectors_per_cluster = static_cast<uint16_t>(per_cluster);
        space.bytes_per_sector = 512;
        space.total_clusters = static_cast<uint16_t>(clusters > 0xFFFF ? 0xFFFF : clusters);
        space.free_clusters = static_cast<uint16_t>(free_clusters > 0xFFFF ? 0xFFFF : free_clusters);
        return space;
    }

    void mscdex_drive_check(int drive, uint16_t *ax, uint16_t *bx) override {
        *ax = 0x150B;
        *bx = 0;
        if (linux_drive(drive).kind == LinuxDrive::Optical) {
            *ax = 1;
            *bx = 0xADAD;
        }
    }

    DisplayCombination display_combination() override {
        DisplayCombination answer;
        if (display_exists()) {
            answer.al = 0x1A;
            answer.active = 0x08;   // VGA with analog colour display
        }
        return answer;
    }

    EgaInfo ega_info() override { return EgaInfo{}; }   // no EGA BIOS answers
    uint8_t video_mode() override { return 3; }
    uint8_t mda_status_port() override { return 0; }

    uint32_t win_flags() override { return 0x0400 | 0x0020 | 0x0001; }  // 80x87, enhanced, pmode
    int16_t mouse_present_metric() override { return mouse_facts().present ? 1 : 0; }

    uint16_t drive_type(int drive) override {
        switch (linux_drive(drive).kind) {
        case LinuxDrive::Diskette: return 2;
        case LinuxDrive::Fixed: return 3;
        case LinuxDrive::Optical:   // MSCDEX drives show as remote
        case LinuxDrive::Network: return 4;
        default: return 0;
        }
    }

    uint32_t version() override {
        // The kernel's version as the DOS version, Qt's as the window system's.
        struct utsname name;
        unsigned kernel_major = 0, kernel_minor = 0;
        if (uname(&name) == 0) std::sscanf(name.release, "%u.%u", &kernel_major, &kernel_minor);
        unsigned qt_major = 0, qt_minor = 0;
        std::sscanf(qVersion(), "%u.%u", &qt_major, &qt_minor);
        uint32_t dos = (kernel_major & 0xFF) << 8 | (kernel_minor & 0xFF);
        uint32_t windows = (qt_minor & 0xFF) << 8 | (qt_major & 0xFF);
        return dos << 16 | windows;
    }

    std::string window_system_product_version() override { return qVersion(); }
};

}  // namespace

ProbeSnapshot::ProbeSnapshot() { ++source_cache.snapshots; }

ProbeSnapshot::~ProbeSnapshot() {
    if (--source_cache.snapshots > 0) return;
    source_cache.serial_ports.reset();
    source_cache.mouse.reset();
    source_cache.extended_memory_kb.reset();
    source_cache.diskettes.reset();
}

ProbeSourceReads linux_probe_source_reads() { return source_cache.reads; }

MachineProbes &linux_probes() {
    static LinuxProbes probes;
    return probes;
}

}  // namespace zelvo::plat
