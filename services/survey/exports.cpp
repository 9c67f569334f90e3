// The survey exports: processor, memory, display, drives, mouse, ports, default printer and the
// DOS and Windows versions, each turned from the primitives' answers into its small code.
#include <cstdio>
#include <cstring>
#include "include/zelvsys.h"
#include "platform/memory/global_memory.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"
#include "services/survey/primitives.h"

namespace plat = zelvo::plat;

namespace {

//                                    class: 1       2       3       4       5
constexpr uint16_t kProcessorBits[6] = {0, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080};
// Joined to the class bit with OR: class 3 with a coprocessor gives 0x0020 | 0x0001 = 0x0021.
constexpr uint16_t kCoprocessorBit = 0x0001;
constexpr uint16_t kProcessorUnknown = 0x0002;

struct VideoRow {
    uint16_t code;
    uint16_t bit;
};
constexpr VideoRow kVideoBits[] = {
    {0x00, 0x0004},                                   // CGA
    {0x10, 0x0008}, {0x11, 0x0008}, {0x12, 0x0008},   // MCGA
    {0x20, 0x0010}, {0x21, 0x0010},                   // EGA
    {0x30, 0x0020}, {0x31, 0x0020},                   // VGA
    {0x40, 0x0040}, {0x41, 0x0040}, {0x42, 0x0040},   // Hercules
    {0x50, 0x0080},                                   // PGA
    {0xE0, 0x0100},                                   // MDA
};
constexpr uint16_t kVideoUnknown = 0x0001;

//                                 driver type:  1 bus   2 serial 3 InPort 4 PS/2  5 HP
constexpr uint16_t kMouseBits[6] = {0,          0x0008, 0x0004,  0x0010,  0x0020, 0x0040};
constexpr uint16_t kNoMouseDriver = 0x0001;
constexpr uint16_t kMouseUnknown = 0x0002;

struct DriveKindRow {
    int16_t drive_class;
    uint16_t kind;
    uint16_t size;
};
constexpr uint16_t kKindUnknown = 0x0001;
constexpr uint16_t kKindNone = 0x0002;
constexpr uint16_t kKindFixed = 0x0080;
constexpr uint16_t kKindNetwork = 0x0100;
constexpr uint16_t kKindCdRom = 0x0400;
constexpr DriveKindRow kDriveKinds[] = {
    // class  kind     size (KB for diskettes)
    {1, 0x0004, 360},  {2, 0x0008, 1200}, {3, 0x0010, 720}, {4, 0x0020, 1440},
    {5, 0x0040, 2880}, {6, kKindFixed, 0}, {7, 0x1000, 0},  {9, kKindCdRom, 0},
    {20, kKindUnknown, 0},
};

struct DosNameRow {
    uint8_t code;
    const char *name;
};
constexpr DosNameRow kDosNames[] = {
    {0x60, "DOS Plus"},    {0x63, "DR-DOS 3.41"}, {0x64, "DR-DOS 3.42"}, {0x65, "DR-DOS 5.0"},
    {0x67, "DR-DOS 6.0"},  {0x70, "PalmDOS"},     {0x71, "DR-DOS 6.0"},  {0x72, "Novell DOS 7.0"},
};

constexpr int16_t kDriveB = 1;
constexpr int16_t kLastDrive = 25;

// The low half of the CMOS diskette byte describes the second drive; 0 there means none is fitted.
bool no_diskette_b() { return (_GetFloppyTypes() & 0x0F) == 0; }

// _GetDriveSizeMB answers 0xFFFF for a failed query and for a capacity outside its range. Both
// become 0 here, so a size of 0 on a fixed disk means unknown.
uint16_t fixed_disk_size(int16_t drive) {
    uint16_t size = _GetDriveSizeMB(drive);
    return size == 0xFFFF ? 0 : size;
}

// Copies at most `size` characters and fills the rest of `size` with zero bytes.
void copy_padded(char *buffer, int16_t size, const char *text) {
    // A text of `size` or more characters fills the buffer and leaves no terminating zero. `size`
    // must be positive, since a negative one would turn into a huge size_t; the exports refuse it
    // first.
    std::strncpy(buffer, text, static_cast<size_t>(size));
}

}  // namespace

extern "C" {

int16_t ZELVO_HARDWARE(int16_t, int16_t) { return 1; }

int16_t ZELVO_CPUTYPE(void) {
    uint8_t cpu_class = _GetCpuClass();
    // A class outside 1 to 5 must not index the table: family 6 from CPUID gives 0x0002.
    uint16_t code = cpu_class >= 1 && cpu_class <= 5 ? kProcessorBits[cpu_class] : kProcessorUnknown;
    if (plat::GetWinFlags() & plat::WF_80x87) code |= kCoprocessorBit;
    return static_cast<int16_t>(code);
}

int32_t ZELVO_MEMORYDATA(int16_t which) {
    switch (which) {
    case 1: return _GetBaseMemoryKB();
    case 2: return static_cast<int32_t>(_GetExtMemoryKB());
    case 4: return static_cast<int32_t>(_GetEmsMemoryKB());
    default: return -1;
    }
}

int16_t ZELVO_VIDEOTYPE(void) {
    uint16_t code = _GetVideoCode();
    for (const VideoRow &row : kVideoBits)
        if (row.code == code) return static_cast<int16_t>(row.bit);
    return kVideoUnknown;
}

// Walks the drives one call at a time: start with -1, then pass each answer back until -1 comes. A
// `previous` of 25 is refused because no drive follows it.
int16_t ZELVO_GETNEXTDRIVE(int16_t previous) {
    if (previous < -1 || previous > kLastDrive - 1) return -1;
    for (int16_t n = static_cast<int16_t>(previous + 1); n <= kLastDrive; ++n) {
        if (n == kDriveB && no_diskette_b()) continue;
        uint16_t type = plat::GetDriveType(n);
        if (type == 2 || type == 3 || type == 4) return n;
    }
    return -1;
}

// Either pointer may be null when the caller wants only the other value. A refused drive number
// returns -1 with both targets untouched; a valid number with no drive behind it returns 0 with
// kKindNone.
int16_t ZELVO_DRIVEDATA(int16_t drive, uint16_t *kind, uint16_t *size) {
    if (drive == kDriveB && no_diskette_b()) {
        if (kind) *kind = kKindNone;
        if (size) *size = 0;
        return 0;
    }
    if (drive < 0 || drive > kLastDrive) return -1;
    uint16_t found_kind = kKindNone;
    uint16_t found_size = 0;
    // A failed parameter query gives class 0, which no row holds, so the kind stays kKindNone and
    // the switch below decides. An unlisted device type gives 20, which has a row, so the switch
    // is skipped.
    int16_t drive_class = _GetDriveClass(drive);
    for (const DriveKindRow &row : kDriveKinds) {
        if (row.drive_class != drive_class) continue;
        found_kind = row.kind;
        found_size = row.kind == kKindFixed ? fixed_disk_size(drive) : row.size;
    }
    if (found_kind == kKindNone) {
        switch (plat::GetDriveType(drive)) {
        case 0:
        case 2: found_kind = _IsCdRomDrive(drive) == 1 ? kKindCdRom : kKindUnknown; break;
        case 3:
            found_kind = kKindFixed;
            found_size = fixed_disk_size(drive);
            break;
        // CD-ROM drives under MSCDEX look like network drives to DOS, so that check has to come
        // before the network answer.
        case 4: found_kind = _IsCdRomDrive(drive) == 1 ? kKindCdRom : kKindNetwork; break;
        default: break;
        }
    }
    if (kind) *kind = found_kind;
    if (size) *size = found_size;
    return 0;
}

int16_t ZELVO_MOUSETYPE(void) {
    if (_MouseDriverPresent() == 0) return kNoMouseDriver;
    // The type sits in the high byte above the IRQ: 0x040C is type 4 on IRQ 12 and gives 0x0020.
    uint8_t type = static_cast<uint8_t>(_GetMouseInfo() >> 8);
    return type >= 1 && type <= 5 ? static_cast<int16_t>(kMouseBits[type]) : kMouseUnknown;
}

int16_t ZELVO_DEFAULTPRINTER(char *buffer, int16_t size) {
    if (size <= 0 || !buffer) return -1;
    char device[81];
    // The entry reads name,driver,port. A missing one yields the three commas, which the first
    // loop skips to reach the terminator, so the call ends with an empty buffer and -1.
    plat::GetProfileString("windows", "device", ",,,", device, sizeof device);
    // The name ends at the first comma that follows some other character.
    size_t end = 0;
    while (device[end] == ',') ++end;
    if (device[end] == '\0') {
        buffer[0] = '\0';
        return -1;
    }
    while (device[end] != '\0' && device[end] != ',') ++end;
    device[end] = '\0';
    copy_padded(buffer, size, device);
    return 0;
}

int16_t ZELVO_PRINTERSTATUS(void) { return -1; }

int16_t ZELVO_PORTS(int16_t which) {
    // Bits 9 to 11 count the serial ports, bits 14 and 15 the parallel ones: 0x4400 gives 2 for
    // `which` 1 and 1 for `which` 2.
    uint16_t word = _GetEquipmentWord();
    if (which == 1) return static_cast<int16_t>((word >> 9) & 0x7);
    if (which == 2) return static_cast<int16_t>((word >> 14) & 0x3);
    return -1;
}

int16_t ZELVO_OSVERSION(int16_t which, char *buffer, int16_t size) {
    if (size <= 0 || !buffer || (which != 1 && which != 2)) return -1;
    char text[64] = {};
    // Still set at the end only if the text came from the version block; the release there depends
    // on that.
    plat::HGLOBAL memory = nullptr;
    if (which == 1) {
        uint8_t code = _GetDrDosCode();
        for (const DosNameRow &row : kDosNames)
            if (row.code == code) std::snprintf(text, sizeof text, "%s", row.name);
        if (text[0] == '\0') {
            // The DOS word has its major number in the high byte: 0x0616 gives 6.22.
            uint16_t dos = static_cast<uint16_t>(plat::GetVersion() >> 16);
            std::snprintf(text, sizeof text, "%d.%d", dos >> 8, dos & 0xFF);
        }
    } else {
        uint32_t handle = 0;
        uint32_t length = plat::GetFileVersionInfoSize("user.exe", &handle);
        void *block = nullptr;
        void *value = nullptr;
        uint16_t value_length = 0;
        bool found = false;
        if (length != 0) memory = plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_ZEROINIT, length);
        if (memory) block = plat::GlobalLock(memory);
        // Each step needs the one before it. `value` points into the locked block, so the text is
        // copied out before the unlock.
        if (block && plat::GetFileVersionInfo("user.exe", handle, length, block) &&
            plat::VerQueryValue(block, "StringFileInfo\\040904E4\\ProductVersion", &value,
                                &value_length) &&
            value) {
            std::snprintf(text, sizeof text, "%s", static_cast<const char *>(value));
            found = true;
        }
        // Releases whatever part was obtained and clears the handle, or the end of the function
        // would free it a second time.
        if (!found) {
            if (block) plat::GlobalUnlock(memory);
            if (memory) plat::GlobalFree(memory);
            memory = nullptr;
            // The Windows word is the other way round, with the major number in the low byte:
            // 0x0A03 gives 3.10.
            uint16_t windows = static_cast<uint16_t>(plat::GetVersion() & 0xFFFF);
            std::snprintf(text, sizeof text, "%d.%d", windows & 0xFF, windows >> 8);
        }
    }
    copy_padded(buffer, size, text);
    // Cuts a text that fills the buffer: with `size` 4, "3.10" comes back as "3.1".
    buffer[size - 1] = '\0';
    if (memory) {
        plat::GlobalUnlock(memory);
        plat::GlobalFree(memory);
    }
    return 0;
}

int16_t ZELVO_MOUSEPRESENT(void) { return plat::GetSystemMetricsMousePresent(); }

}  // extern "C"
