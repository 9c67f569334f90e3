// The machine probes: the raw answers of the BIOS, CMOS, DOS, mouse, EMS and MSCDEX services and
// of the processor, with the window system's version, drive-type and mouse facts, behind one
// interface. The Linux machine is the default; a configured probe set (an INI file) stands in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::plat {

// Registers of one CPUID leaf.
struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// DOS free-disk-space answer (INT 21h AH=36h): sectors per cluster is FFFFh for an invalid drive.
struct DiskSpace {
    uint16_t sectors_per_cluster = 0xFFFF;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
    uint16_t free_clusters = 0;
};

// Display-combination answer (INT 10h AX=1A00h): AL = 1Ah when the call is supported.
struct DisplayCombination {
    uint8_t al = 0;
    uint8_t active = 0;      // BL
    uint8_t alternate = 0;   // BH
};

// EGA information answer (INT 10h AH=12h BL=10h) with BH preset to FFh and CX to FFFFh.
struct EgaInfo {
    uint8_t bh = 0xFF;
    uint16_t cx = 0xFFFF;
};

// DR-DOS version call answer (INT 21h AX=4452h, carry set before the call).
struct DrDosAnswer {
    bool carry = true;
    uint8_t ah = 0;
    uint8_t al = 0;
};

// Each function is one service call with its raw answer; none blocks and none allocates.
class MachineProbes {
public:
    virtual ~MachineProbes() = default;
    virtual uint16_t equipment_word() = 0;            // INT 11h
    virtual uint16_t base_memory_kb() = 0;            // INT 12h
    virtual uint8_t cmos_read(uint8_t reg) = 0;       // port 71h after selecting reg (< 80h)
    // The 8 bytes at offset 0Ah of the INT 67h vector's segment (the EMS device name field).
    virtual void ems_device_name(char name[8]) = 0;
    // INT 67h AH=42h: gives AH (0 = success) and the total 16 KB pages in `pages`.
    virtual uint8_t ems_page_count(uint16_t *pages) = 0;
    // The INT 33h vector (0 = null) and the first byte it points at.
    virtual uint32_t mouse_vector(uint8_t *first_byte) = 0;
    // INT 33h AX=0024h: the type byte (CH) and the IRQ byte (CL) as the driver reports them.
    virtual void mouse_driver_info(uint8_t *type, uint8_t *irq) = 0;
    virtual DrDosAnswer drdos_version() = 0;
    // The flag-register steps: bits 12-15 read back after writing them cleared, then set; whether
    // the alignment-check bit (18) and the ID bit (21) can be toggled.
    virtual uint8_t flags_high_nibble_after_clear() = 0;
    virtual uint8_t flags_high_nibble_after_set() = 0;
    virtual bool can_toggle_alignment_check() = 0;
    virtual bool can_toggle_id() = 0;
    virtual CpuidRegs cpuid(uint32_t leaf) = 0;
    // INT 21h AX=440Dh CX=0860h for the 1-based drive: true with the device-type byte, false
    // when DOS refuses.
    virtual bool drive_device_type(int drive_1based, uint8_t *device_type) = 0;
    virtual DiskSpace disk_space(int drive_1based) = 0;  // INT 21h AH=36h
    // INT 2Fh AX=150Bh BX=0 CX=drive (0-based): the AX and BX that come back.
    virtual void mscdex_drive_check(int drive, uint16_t *ax, uint16_t *bx) = 0;
    virtual DisplayCombination display_combination() = 0;
    virtual EgaInfo ega_info() = 0;
    virtual uint8_t video_mode() = 0;                 // the current BIOS video mode
    virtual uint8_t mda_status_port() = 0;            // one read of port 3BAh

    // Window-system answers.
    virtual uint32_t win_flags() = 0;                 // GetWinFlags (0400h: an 80x87 is present)
    virtual int16_t mouse_present_metric() = 0;       // GetSystemMetrics(SM_MOUSEPRESENT)
    // GetDriveType for the 0-based drive: 0 undetermined, 2 removable, 3 fixed, 4 remote.
    virtual uint16_t drive_type(int drive) = 0;
    // GetVersion: low word Windows (low byte major, high byte minor), high word DOS (high byte
    // major, low byte minor).
    virtual uint32_t version() = 0;
    // The ProductVersion value of the window system's version resource; empty when it has none.
    virtual std::string window_system_product_version() = 0;
};

// The probes in use (the Linux machine unless another set was installed).
MachineProbes &machine_probes();
// Installs `probes` (null puts the Linux machine back). The caller keeps ownership.
void set_probes(MachineProbes *probes);

// The machine as Linux sees it: CPUID on x86, /proc and /sys, the mount table, statvfs.
MachineProbes &linux_probes();

// While one is alive, the Linux probes on this thread read each of their sources (the serial
// ports, the input devices, the memory figures) once and answer every later question from that
// reading, so that one survey sees one state of the machine. Outside, each question reads anew.
// Snapshots may nest; the outermost one ends the reading.
class ProbeSnapshot {
public:
    ProbeSnapshot();
    ~ProbeSnapshot();
    ProbeSnapshot(const ProbeSnapshot &) = delete;
    ProbeSnapshot &operator=(const ProbeSnapshot &) = delete;
};
// How many times this thread's Linux probes have read the serial ports, the input devices and
// the memory figures so far.
struct ProbeSourceReads {
    int serial_ports = 0;
    int input_devices = 0;
    int memory = 0;
    int diskettes = 0;
};
ProbeSourceReads linux_probe_source_reads();

// One drive letter as the Linux probes give it out.
struct LinuxDrive {
    enum Kind { None, Diskette, Fixed, Optical, Network } kind = None;
    std::string mount_point;  // empty for a diskette drive
    std::string fs_type;
    std::string source;
};
// The mice of /proc/bus/input/devices: whether a device with a mouse handler ("mouseN" in its
// "H: Handlers=" list) is there, and whether one of them sits on the PS/2 (i8042 serio) port.
struct MouseFacts {
    bool present = false;
    bool ps2 = false;
};
MouseFacts mouse_facts_from_devices(const std::string &devices);

// The file system holding "/" as stat and statfs see it, for a mount table that does not list
// "/" (inside a chroot, or with no /proc): its device as "major:minor" and its kind.
struct RootFileSystem {
    std::string device;
    LinuxDrive::Kind kind = LinuxDrive::Fixed;
};
RootFileSystem root_file_system();
// The drive behind a 0-based drive number (A: 0 .. Z: 25) on this machine: A: and B: the diskette
// drives present, C: the root file system, then the other local disks, the optical drives and the
// network file systems in mount order. The mount table is read again only after it changed.
LinuxDrive linux_drive(int drive);
// The same mapping from a mount table in /proc/self/mountinfo form, the diskette count, and the
// file system that stands for C: when the table does not list "/": all 26 letters, or one.
std::vector<LinuxDrive> drives_from_mountinfo(const std::string &mountinfo, int diskettes,
                                              const RootFileSystem &root_fs);
LinuxDrive drive_from_mountinfo(const std::string &mountinfo, int diskettes, int drive,
                                const RootFileSystem &root_fs = {});

// Raw answers of a configured probe set.
struct ConfiguredDrive {
    uint16_t drive_type = 0;          // GetDriveType
    int device_type = -1;             // IOCTL device-type byte; -1: the query fails
    DiskSpace space;                  // free-space answer (invalid drive by default)
    bool cdrom = false;               // MSCDEX claims the drive
};

struct ProbeValues {
    uint16_t equipment_word = 0;
    uint16_t base_memory_kb = 640;
    uint8_t cmos[128] = {};
    char ems_name[8] = {};
    uint8_t ems_status = 0x84;
    uint16_t ems_pages = 0;
    uint32_t mouse_vector = 0;
    uint8_t mouse_vector_byte = 0xCF;
    uint8_t mouse_type = 0;
    uint8_t mouse_irq = 0;
    DrDosAnswer drdos;
    uint8_t flags_after_clear = 0x0;   // a processor newer than the 8086
    uint8_t flags_after_set = 0x7;     // a processor newer than the 80286
    bool toggle_ac = true;
    bool toggle_id = true;
    char cpu_vendor[13] = "GenuineIntel";
    uint32_t cpuid_max_leaf = 1;
    uint32_t cpuid_1_eax = 0x0543;     // family 5
    ConfiguredDrive drives[26];
    DisplayCombination display;
    EgaInfo ega;
    uint8_t video_mode = 3;
    uint8_t mda_status[8] = {};        // successive reads of port 3BAh, repeated
    int mda_status_count = 1;
    uint32_t win_flags = 0x0400;
    int16_t mouse_present = 0;
    uint32_t version = 0x06160A03;     // DOS 6.22, Windows 3.10
    std::string product_version;
};

// A probe set that answers from `values`, counting the DOS drive-parameter calls.
class ConfiguredProbes : public MachineProbes {
public:
    explicit ConfiguredProbes(const ProbeValues &values) : values_(values) {}
    ProbeValues &values() { return values_; }
    int drive_param_calls() const { return drive_param_calls_; }

    uint16_t equipment_word() override;
    uint16_t base_memory_kb() override;
    uint8_t cmos_read(uint8_t reg) override;
    void ems_device_name(char name[8]) override;
    uint8_t ems_page_count(uint16_t *pages) override;
    uint32_t mouse_vector(uint8_t *first_byte) override;
    void mouse_driver_info(uint8_t *type, uint8_t *irq) override;
    DrDosAnswer drdos_version() override;
    uint8_t flags_high_nibble_after_clear() override;
    uint8_t flags_high_nibble_after_set() override;
    bool can_toggle_alignment_check() override;
    bool can_toggle_id() override;
    CpuidRegs cpuid(uint32_t leaf) override;
    bool drive_device_type(int drive_1based, uint8_t *device_type) override;
    DiskSpace disk_space(int drive_1based) override;
    void mscdex_drive_check(int drive, uint16_t *ax, uint16_t *bx) override;
    DisplayCombination display_combination() override;
    EgaInfo ega_info() override;
    uint8_t video_mode() override;
    uint8_t mda_status_port() override;
    uint32_t win_flags() override;
    int16_t mouse_present_metric() override;
    uint16_t drive_type(int drive) override;
    uint32_t version() override;
    std::string window_system_product_version() override;

private:
    ProbeValues values_;
    int drive_param_calls_ = 0;
    int mda_reads_ = 0;
};

// Reads a probe set from an INI file: section [machine] with one key per raw answer (numbers in
// decimal or 0x hexadecimal), and sections [drive A] .. [drive Z]. Keys not given keep the values
// of `values`; values out of range for their width are refused. Gives false with a message in
// `error` when the file cannot be read or a value is bad.
//   [machine] equipment_word, base_memory_kb, cmos_00 .. cmos_7f, ems_name, ems_status, ems_pages,
//             mouse_vector, mouse_vector_byte, mouse_type, mouse_irq, drdos_carry, drdos_ah,
//             drdos_al, flags_after_clear, flags_after_set, toggle_ac, toggle_id, cpu_vendor,
//             cpuid_max_leaf, cpuid_1_eax, display_al, display_active, display_alternate, ega_bh,
//             ega_cx, video_mode, mda_status (up to 8 reads, comma-separated), win_flags,
//             mouse_present, version, product_version
//   [drive X] drive_type, device_type (-1: refused), sectors_per_cluster, bytes_per_sector,
//             total_clusters, free_clusters, cdrom
bool read_probe_set(const char *path, ProbeValues *values, std::string *error);

// The window-system calls of the survey, answered by the probes in use.
constexpr uint32_t WF_80x87 = 0x0400;
constexpr int16_t SM_MOUSEPRESENT = 19;
uint32_t GetWinFlags();
int16_t GetSystemMetricsMousePresent();            // GetSystemMetrics(SM_MOUSEPRESENT)
uint16_t GetDriveType(int drive);                   // 0-based drive
uint32_t GetVersion();
// The version resource of a window-system module ("user.exe"): its size in bytes (0 when it has
// none), the resource itself into `data`, and a value looked up by its path
// ("StringFileInfo\040904E4\ProductVersion").
uint32_t GetFileVersionInfoSize(const char *module, uint32_t *handle);
bool GetFileVersionInfo(const char *module, uint32_t handle, uint32_t size, void *data);
bool VerQueryValue(const void *block, const char *sub_block, void **value, uint16_t *length);

}  // namespace zelvo::plat
