// The survey primitives over the platform probes: the processor class steps, the drive-parameter
// cache, drive classes, the 16-bit capacity rule, the video code with its fallback, the mouse.
#include "services/survey/primitives.h"
#include <cstring>
#include "platform/probes/probes.h"

using zelvo::plat::machine_probes;

namespace {

// State kept as the library's data.
uint8_t cpu_class = 0;
char cpu_vendor_text[12] = {};
constexpr char kIntelVendor[12] = {'G', 'e', 'n', 'u', 'i', 'n', 'e', 'I', 'n', 't', 'e', 'l'};
uint8_t device_type_byte = 0;     // the one byte of the parameter block that is read
int16_t last_drive = -1;          // 1-based drive of the last successful query
uint16_t video_code = 0;

// Display combination code 00h..0Ch -> video code; F0h: no usable answer.
constexpr uint8_t kDisplayCombination[13] = {0xF0, 0xE0, 0x00, 0xF0, 0x20, 0x21, 0x50,
                                             0x30, 0x31, 0xF0, 0x10, 0x11, 0x12};
constexpr uint8_t kNoAnswer = 0xF0;

constexpr char kEmsName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

struct DriveClassRow {
    uint8_t device_type;
    int16_t drive_class;
};
//                                         DOS device type  class
constexpr DriveClassRow kDriveClasses[] = {{0, 1},    // 320/360 KB 5.25-inch
                                           {1, 2},    // 1.2 MB 5.25-inch
                                           {2, 3},    // 720 KB 3.5-inch
                                           {7, 4},    // 1.44 MB 3.5-inch or other
                                           {9, 5},    // 2.88 MB 3.5-inch
                                           {5, 6},    // fixed disk
                                           {6, 7},    // tape
                                           {8, 9}};   // read/write optical
constexpr int16_t kUnknownDriveClass = 20;

constexpr uint8_t kMonochromeTextMode = 7;

// The video fallback for a BIOS without a usable display combination.
uint16_t fallback_video_code() {
    auto &probes = machine_probes();
    uint16_t code = 0x20;   // EGA
    zelvo::plat::EgaInfo ega = probes.ega_info();
    uint8_t mode = probes.video_mode();
    if (ega.cx != 0xFFFF && (ega.bh == 0 || ega.bh == 1)) {
        if ((ega.bh == 1 && mode == kMonochromeTextMode) ||
            (ega.bh == 0 && mode != kMonochromeTextMode))
            return code;
    }
    code = 0x00;   // CGA
    if (mode != kMonochromeTextMode) return code;
    code = 0xE0;   // MDA, unless a Hercules card shows its vertical retrace bit moving
    if ((_GetEquipmentWord() & 0x0030) != 0x0030) return code;
    uint8_t first = probes.mda_status_port();
    for (int read = 0; read < 32768; ++read) {
        uint8_t status = probes.mda_status_port();
        if ((status ^ first) & 0x80) {
            uint8_t model = (status >> 4) & 0x07;
            return static_cast<uint16_t>(0x40 + (model == 0 ? 1 : model == 1 ? 2 : 3));
        }
    }
    return code;
}

}  // namespace

uint16_t _GetEquipmentWord() { return machine_probes().equipment_word(); }

uint16_t _GetBaseMemoryKB() { return machine_probes().base_memory_kb(); }

uint32_t _GetExtMemoryKB() {
    auto &probes = machine_probes();
    uint8_t low = probes.cmos_read(0x30);
    uint8_t high = probes.cmos_read(0x31);
    return static_cast<uint32_t>(high) << 8 | low;
}

uint32_t _GetEmsMemoryKB() {
    auto &probes = machine_probes();
    char name[8];
    probes.ems_device_name(name);
    if (std::memcmp(name, kEmsName, 8) != 0) return 0;
    uint16_t pages = 0;
    if (probes.ems_page_count(&pages) != 0) return 0;
    return static_cast<uint32_t>(pages) * 16;
}

uint8_t _GetFloppyTypes() { return machine_probes().cmos_read(0x10); }

int16_t _MouseDriverPresent() {
    uint8_t first_byte = 0;
    uint32_t vector = machine_probes().mouse_vector(&first_byte);
    constexpr uint8_t kIret = 0xCF;
    return vector != 0 && first_byte != kIret ? 1 : 0;
}

uint16_t _GetMouseInfo() {
    uint8_t type = 0, irq = 0;
    machine_probes().mouse_driver_info(&type, &irq);
    constexpr uint8_t kPs2 = 4;
    if (type == kPs2) irq = 12;   // PS/2 drivers report IRQ 0
    return static_cast<uint16_t>(type << 8 | irq);
}

uint8_t _GetDrDosCode() {
    zelvo::plat::DrDosAnswer answer = machine_probes().drdos_version();
    if (answer.carry || answer.ah != 0x10) return 0;
    return answer.al;
}

uint8_t _GetCpuClass() {
    auto &probes = machine_probes();
    cpu_class = [&]() -> uint8_t {
        if (probes.flags_high_nibble_after_clear() == 0xF) return 1;
        if (probes.flags_high_nibble_after_set() == 0x0) return 2;
        if (!probes.can_toggle_alignment_check()) return 3;
        if (!probes.can_toggle_id()) return 4;
        zelvo::plat::CpuidRegs vendor = probes.cpuid(0);
        std::memcpy(cpu_vendor_text, &vendor.ebx, 4);
        std::memcpy(cpu_vendor_text + 4, &vendor.edx, 4);
        std::memcpy(cpu_vendor_text + 8, &vendor.ecx, 4);
        if (std::memcmp(cpu_vendor_text, kIntelVendor, 12) != 0) return 4;
        if (vendor.eax < 1) return 4;
        return static_cast<uint8_t>((probes.cpuid(1).eax >> 8) & 0x0F);
    }();
    return cpu_class;
}

int16_t _QueryDriveParams(int16_t drive) {
    int16_t dos_drive = static_cast<int16_t>(drive + 1);
    if (dos_drive == last_drive) return 0;
    last_drive = dos_drive;
    if (machine_probes().drive_device_type(dos_drive, &device_type_byte)) return 0;
    last_drive = -1;
    return 1;
}

int16_t _GetDriveClass(int16_t drive) {
    if (_QueryDriveParams(drive) != 0) return 0;
    for (const DriveClassRow &row : kDriveClasses)
        if (row.device_type == device_type_byte) return row.drive_class;
    return kUnknownDriveClass;
}

uint16_t _GetDriveSizeMB(int16_t drive) {
    zelvo::plat::DiskSpace space = machine_probes().disk_space(drive + 1);
    if (space.sectors_per_cluster == 0xFFFF) return 0xFFFF;
    return zelvo::sys::drive_size_mb(space.sectors_per_cluster, space.bytes_per_sector,
                                     space.total_clusters);
}

int16_t _IsCdRomDrive(int16_t drive) {
    uint16_t ax = 0, bx = 0;
    machine_probes().mscdex_drive_check(drive, &ax, &bx);
    return bx == 0xADAD && ax != 0 ? 1 : 0;
}

uint16_t _GetVideoCode() {
    zelvo::plat::DisplayCombination answer = machine_probes().display_combination();
    if (answer.al == 0x1A && answer.active <= 0x0C &&
        kDisplayCombination[answer.active] != kNoAnswer)
        video_code = kDisplayCombination[answer.active];
    else
        video_code = fallback_video_code();
    return video_code;
}

namespace zelvo::sys {

uint16_t drive_size_mb(uint16_t sectors_per_cluster, uint16_t bytes_per_sector,
                       uint16_t total_clusters) {
    // Divide the product by 2^20 through right shifts, never forming the 32-bit product.
    uint16_t values[3] = {sectors_per_cluster, bytes_per_sector, total_clusters};
    int budget = 20;
    for (uint16_t &value : values) {
        while (budget > 0 && value > 1) {
            value >>= 1;
            --budget;
        }
        if (budget == 0) break;
    }
    if (budget > 0) return 0xFFFF;   // less than 1 MB
    uint32_t product = static_cast<uint32_t>(values[0]) * values[1];
    if (product > 0xFFFF) return 0xFFFF;
    product *= values[2];
    if (product > 0xFFFF) return 0xFFFF;
    // The product plus one may reach 65536, which no 16-bit answer holds.
    if (product + 1 > 0xFFFF) return 0xFFFF;
    return static_cast<uint16_t>(product + 1);
}

void reset_survey_state() {
    cpu_class = 0;
    std::memset(cpu_vendor_text, 0, sizeof cpu_vendor_text);
    device_type_byte = 0;
    last_drive = -1;
    video_code = 0;
}

int16_t last_queried_drive() { return last_drive; }
const char *cpu_vendor() { return cpu_vendor_text; }

}  // namespace zelvo::sys
