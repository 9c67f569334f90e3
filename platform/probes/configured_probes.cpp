// The configured probe set: every probe answers with a value given by the caller (or read from
// an INI file), so the survey logic can be run against any machine.
#include <cstring>
#include "platform/probes/probes.h"

namespace zelvo::plat {

namespace {
// Drives count from 0 here, so 0 to 25 stand for A to Z. Check this before indexing
// values_.drives, as callers may pass a number outside it.
bool drive_in_range(int drive) { return drive >= 0 && drive < 26; }
}  // namespace

uint16_t ConfiguredProbes::equipment_word() { return values_.equipment_word; }
uint16_t ConfiguredProbes::base_memory_kb() { return values_.base_memory_kb; }
// The mask drops bit 7 and keeps the index within 0 to 127: 0x90 reads the same entry as 0x10.
uint8_t ConfiguredProbes::cmos_read(uint8_t reg) { return values_.cmos[reg & 0x7F]; }

// Copies exactly 8 bytes and adds no terminating zero.
void ConfiguredProbes::ems_device_name(char name[8]) { std::memcpy(name, values_.ems_name, 8); }

// The page count is stored whatever the status is, so the caller has to look at both.
uint8_t ConfiguredProbes::ems_page_count(uint16_t *pages) {
    *pages = values_.ems_pages;
    return values_.ems_status;
}

uint32_t ConfiguredProbes::mouse_vector(uint8_t *first_byte) {
    *first_byte = values_.mouse_vector_byte;
    return values_.mouse_vector;
}

void ConfiguredProbes::mouse_driver_info(uint8_t *type, uint8_t *irq) {
    *type = values_.mouse_type;
    *irq = values_.mouse_irq;
}

DrDosAnswer ConfiguredProbes::drdos_version() { return values_.drdos; }
uint8_t ConfiguredProbes::flags_high_nibble_after_clear() { return values_.flags_after_clear & 0xF; }
uint8_t ConfiguredProbes::flags_high_nibble_after_set() { return values_.flags_after_set & 0xF; }
bool ConfiguredProbes::can_toggle_alignment_check() { return values_.toggle_ac; }
bool ConfiguredProbes::can_toggle_id() { return values_.toggle_id; }

CpuidRegs ConfiguredProbes::cpuid(uint32_t leaf) {
    CpuidRegs regs;
    // Leaf 1 is answered only when the configured maximum reaches it; any other leaf leaves regs
    // as constructed.
    if (leaf == 0) {
        regs.eax = values_.cpuid_max_leaf;
        // The vendor text lies in EBX, EDX, ECX in that order.
        std::memcpy(&regs.ebx, values_.cpu_vendor, 4);
        std::memcpy(&regs.edx, values_.cpu_vendor + 4, 4);
        // Twelve bytes are used in all, with no terminator: "GenuineIntel" gives EBX "Genu", EDX
        // "ineI", ECX "ntel".
        std::memcpy(&regs.ecx, values_.cpu_vendor + 8, 4);
    } else if (leaf == 1 && values_.cpuid_max_leaf >= 1) {
        regs.eax = values_.cpuid_1_eax;
    }
    return regs;
}

bool ConfiguredProbes::drive_device_type(int drive_1based, uint8_t *device_type) {
    // Refused calls count too, since this comes before the range check.
    ++drive_param_calls_;
    int drive = drive_1based - 1;
    // A negative type means DOS refuses the drive. It is tested before the cast, which would turn
    // -1 into 255; *device_type stays untouched.
    if (!drive_in_range(drive) || values_.drives[drive].device_type < 0) return false;
    *device_type = static_cast<uint8_t>(values_.drives[drive].device_type);
    return true;
}

DiskSpace ConfiguredProbes::disk_space(int drive_1based) {
    int drive = drive_1based - 1;
    // Drive 0 becomes -1 and lands here: it is not taken as the current drive.
    if (!drive_in_range(drive)) return DiskSpace{};
    return values_.drives[drive].space;
}

void ConfiguredProbes::mscdex_drive_check(int drive, uint16_t *ax, uint16_t *bx) {
    // Without MSCDEX the registers come back as they went in.
    *bx = 0;
    *ax = 0x150B;
    // This drive number counts from 0, unlike the 1-based one of disk_space.
    if (drive_in_range(drive) && values_.drives[drive].cdrom) {
        *bx = 0xADAD;
        *ax = 1;
    }
}

DisplayCombination ConfiguredProbes::display_combination() { return values_.display; }
EgaInfo ConfiguredProbes::ega_info() { return values_.ega; }
uint8_t ConfiguredProbes::video_mode() { return values_.video_mode; }

uint8_t ConfiguredProbes::mda_status_port() {
    int count = values_.mda_status_count;
    // A count outside 1 to 8 falls back to the first entry alone, which also keeps the modulo from
    // dividing by zero.
    if (count < 1 || count > 8) count = 1;
    // Each read moves on one entry and wraps, so a count of 3 repeats entries 0, 1, 2 and a
    // changing status port can be played back.
    return values_.mda_status[mda_reads_++ % count];
}

uint32_t ConfiguredProbes::win_flags() { return values_.win_flags; }
int16_t ConfiguredProbes::mouse_present_metric() { return values_.mouse_present; }

uint16_t ConfiguredProbes::drive_type(int drive) {
    return drive_in_range(drive) ? values_.drives[drive].drive_type : 0;
}

uint32_t ConfiguredProbes::version() { return values_.version; }
std::string ConfiguredProbes::window_system_product_version() { return values_.product_version; }

}  // namespace zelvo::plat
