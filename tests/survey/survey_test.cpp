// The survey exports and primitives on a configured probe set, and the Linux probes on this machine.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "include/zelvsys.h"
#include "platform/memory/global_memory.h"
#include "platform/print/print.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"
#include "services/survey/primitives.h"

namespace plat = zelvo::plat;

namespace {

// Runs the exports against a made-up machine. A test sets the raw answers through v() and drive(),
// then calls an export and checks what it makes of them. The probe set and the survey's own state
// are global, so both are set up afresh around each test.
class Survey : public ::testing::Test {
protected:
    void SetUp() override {
        probes = std::make_unique<plat::ConfiguredProbes>(plat::ProbeValues{});
        plat::set_probes(probes.get());
        // The survey remembers the last drive it asked about. Without this reset a test could get
        // the drive answer of the test before it.
        zelvo::sys::reset_survey_state();
    }
    void TearDown() override {
        // Taken out while the object still exists, since the global pointer would otherwise
        // outlive it. A null set makes the exports ask this machine again, which
        // AnswerOnThisMachine relies on.
        plat::set_probes(nullptr);
        zelvo::sys::reset_survey_state();
    }
    plat::ProbeValues &v() { return probes->values(); }
    // The letter must be an upper-case A to Z. Drive numbers passed to the exports count the same
    // way, from 0 for A:.
    plat::ConfiguredDrive &drive(char letter) { return v().drives[letter - 'A']; }

    std::unique_ptr<plat::ConfiguredProbes> probes;
};

// ---- drives ------------------------------------------------------------------------------

struct SizeCase {
    // Sectors per cluster, bytes per sector and clusters as DOS reports them, with the expected
    // size in megabytes.
    uint16_t spc, bps, clusters, mb;
};

// The size is the whole megabytes plus one: 16 x 512 x 32000 bytes are exactly 250 MB and give
// 251, and 2847 sectors of 512 bytes are 1.39 MB and give 2. No whole megabyte, or a result that
// does not fit 16 bits, gives 0xFFFF. For 32768 x 512 the cluster is 16 MB, and 16 x 4096 = 65536
// is one too many.
TEST(DriveSize, ShiftBudgetAndSixteenBitOverflow) {
    const SizeCase cases[] = {
        {1, 512, 2847, 2},         // 1.44 MB diskette
        {2, 512, 713, 0xFFFF},     // 720 KB diskette: under 1 MB
        {16, 512, 32000, 251},
        {64, 512, 65535, 2048},    // budget spent inside the cluster count
        {32768, 512, 4096, 0xFFFF},// 16 x 4096 overflows 16 bits
        {32768, 32, 65535, 0xFFFF},// product 65535: one more does not fit
        {32768, 32, 65534, 65535}, // the largest size that can be given
        {1, 1, 1, 0xFFFF},
    };
    for (const SizeCase &c : cases)
        EXPECT_EQ(zelvo::sys::drive_size_mb(c.spc, c.bps, c.clusters), c.mb)
            << c.spc << " x " << c.bps << " x " << c.clusters;
}

// The kind is a single bit. The size is in kilobytes for the diskette types, such as 1440, and 0
// for the others here.
struct ClassCase {
    int device_type;
    uint16_t kind, size;
};

TEST_F(Survey, DeviceTypesGiveDriveKindsAndSizes) {
    const ClassCase cases[] = {
        {0, 0x0004, 360}, {1, 0x0008, 1200}, {2, 0x0010, 720}, {7, 0x0020, 1440},
        {9, 0x0040, 2880}, {6, 0x1000, 0},   {8, 0x0400, 0},   {3, 0x0001, 0},
        {4, 0x0001, 0},    {10, 0x0001, 0},  {0xFF, 0x0001, 0},
    };
    for (const ClassCase &c : cases) {
        // All rows use D:, and the survey answers a repeated drive from its cache, so without the
        // reset later rows would see the device type of the first.
        zelvo::sys::reset_survey_state();
        drive('D').device_type = c.device_type;
        // Filled with a value no row expects, which shows that a size of 0 was really written.
        uint16_t kind = 0xDEAD, size = 0xDEAD;
        EXPECT_EQ(ZELVO_DRIVEDATA(3, &kind, &size), 0);
        EXPECT_EQ(kind, c.kind) << "device type " << c.device_type;
        EXPECT_EQ(size, c.size) << "device type " << c.device_type;
    }
}

TEST_F(Survey, FixedDiskReportsCapacityAndZeroWhenUnderOneMegabyte) {
    drive('C').device_type = 5;
    // 250 whole megabytes plus one, hence the 251 below.
    drive('C').space = {16, 512, 32000, 0};
    uint16_t kind = 0, size = 0;
    ASSERT_EQ(ZELVO_DRIVEDATA(2, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0080);
    EXPECT_EQ(size, 251);

    // Under 1 MB, recognised by DOS's device type and by the window system's drive type.
    drive('D').device_type = 5;
    drive('D').space = {2, 512, 713, 0};
    // E: keeps the default device type, for which DOS gives no parameters, so it is the drive type
    // 3 that makes it a fixed disk.
    drive('E').drive_type = 3;
    drive('E').space = {2, 512, 713, 0};
    for (int16_t n : {3, 4}) {
        // 2 x 512 x 713 is 730,112 bytes, under one megabyte. drive_size_mb gives 0xFFFF for that,
        // and the export turns it into 0 while the call still succeeds.
        kind = size = 0xDEAD;
        ASSERT_EQ(ZELVO_DRIVEDATA(n, &kind, &size), 0);
        EXPECT_EQ(kind, 0x0080) << n;
        EXPECT_EQ(size, 0) << n;
    }
    // An invalid drive answer from DOS is a size that cannot be given.
    drive('F').drive_type = 3;
    ASSERT_EQ(ZELVO_DRIVEDATA(5, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0080);
    EXPECT_EQ(size, 0);
}

// The window system's drive type, the CD-ROM answer and the kind bit expected from the two
// together.
struct FallbackCase {
    uint16_t drive_type;
    bool cdrom;
    uint16_t kind;
};

// With drive types 0, 2 and 4 the CD-ROM answer decides: type 4 is a network drive (0x0100)
// without it and a CD-ROM (0x0400) with it. Type 5 stays "no drive" (0x0002) even when the CD-ROM
// answer is yes.
TEST_F(Survey, DriveDosCannotDescribeFallsBackOnDriveType) {
    const FallbackCase cases[] = {
        {4, false, 0x0100}, {4, true, 0x0400}, {0, true, 0x0400}, {0, false, 0x0001},
        {2, true, 0x0400},  {2, false, 0x0001}, {1, false, 0x0002}, {5, true, 0x0002},
    };
    for (const FallbackCase &c : cases) {
        zelvo::sys::reset_survey_state();
        // Back to the defaults, under which DOS refuses the drive. Only then does the survey look
        // at the drive type.
        drive('G') = {};
        drive('G').drive_type = c.drive_type;
        drive('G').cdrom = c.cdrom;
        uint16_t kind = 0, size = 0xDEAD;
        ASSERT_EQ(ZELVO_DRIVEDATA(6, &kind, &size), 0);
        EXPECT_EQ(kind, c.kind) << c.drive_type << " " << c.cdrom;
        EXPECT_EQ(size, 0);
    }
}

TEST_F(Survey, MissingDisketteBIsNoDriveBeforeTheRangeTest) {
    // The high half of this CMOS byte describes A: and the low half B:, so 0x40 has an A: and no
    // B:.
    v().cmos[0x10] = 0x40;              // A: 1.44 MB, no B:
    drive('A').drive_type = 2;
    drive('A').device_type = 7;
    drive('B').drive_type = 2;          // the window system would still call it removable
    drive('B').device_type = 7;
    drive('C').drive_type = 3;
    uint16_t kind = 0, size = 0xDEAD;
    // A missing B: is an answer and not an error: the call returns 0 with the kind "no drive",
    // although the drive's own values describe a 1440 KB diskette.
    EXPECT_EQ(ZELVO_DRIVEDATA(1, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0002);
    EXPECT_EQ(size, 0);
    // The listing agrees with the description: after A: it steps over B: to C:.
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(0), 2);
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(-1), 0);

    // Just the CMOS byte changes here, from 0x40 to 0x44, so it alone decides whether B: exists.
    v().cmos[0x10] = 0x44;              // with a B: it is listed and described
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(0), 1);
    EXPECT_EQ(ZELVO_DRIVEDATA(1, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0020);
    EXPECT_EQ(size, 1440);
}

TEST_F(Survey, DriveNumbersOutsideTheRangeWriteNothing) {
    for (int16_t n : {-1, 26, 1000, -32768}) {
        v().cmos[0x10] = 0x44;
        // A refused number must leave the caller's variables as they were, unlike a missing drive,
        // which writes a kind and a size of 0.
        uint16_t kind = 0xBEEF, size = 0xBEEF;
        EXPECT_EQ(ZELVO_DRIVEDATA(n, &kind, &size), -1) << n;
        EXPECT_EQ(kind, 0xBEEF);
        EXPECT_EQ(size, 0xBEEF);
    }
    // The previous drive may be -1, which starts at A:, up to 24. After 25 (Z:) nothing can
    // follow.
    for (int16_t previous : {-2, 25, 26, -32768}) EXPECT_EQ(ZELVO_GETNEXTDRIVE(previous), -1);
    // 24 is a valid start, but Z: does not exist yet, so -1 here means the end of the list. Once
    // Z: has a type the same call gives 25.
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(24), -1);
    drive('Z').drive_type = 4;
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(24), 25);
}

// Types 2, 3 and 4 are listed; D:, H: and M: with types 1, 0 and 5 are passed over, as are the
// letters left at their defaults. The gaps between the letters show that a missing drive does not
// end the search.
TEST_F(Survey, ListingVisitsEveryDriveOfAKnownType) {
    v().cmos[0x10] = 0x40;
    const std::pair<char, uint16_t> types[] = {{'A', 2}, {'C', 3}, {'D', 1}, {'E', 4}, {'H', 0},
                                               {'K', 2}, {'M', 5}, {'Z', 3}};
    for (auto [letter, type] : types) drive(letter).drive_type = type;
    std::string listed;
    // -1 both starts the listing and ends it, and each answer is the argument of the next call.
    for (int16_t n = ZELVO_GETNEXTDRIVE(-1); n != -1; n = ZELVO_GETNEXTDRIVE(n))
        listed += static_cast<char>('A' + n);
    EXPECT_EQ(listed, "ACEKZ");
}

// Follows the one-entry cache by counting the calls that reach the probes: C: costs one call
// however often it is asked, a refused drive costs a call each time, and going back to C: costs
// one more.
TEST_F(Survey, SameDriveTwiceAsksDosOnceAndAFailureAsksAgain) {
    drive('C').device_type = 5;
    EXPECT_EQ(_GetDriveClass(2), 6);
    EXPECT_EQ(_GetDriveClass(2), 6);
    EXPECT_EQ(probes->drive_param_calls(), 1);
    // The remembered number counts from 1, so C: is 3 here although the call took 2.
    EXPECT_EQ(zelvo::sys::last_queried_drive(), 3);

    // The cache answers from the block even when the drive changed meanwhile.
    drive('C').device_type = 7;
    EXPECT_EQ(_GetDriveClass(2), 6);

    EXPECT_EQ(_QueryDriveParams(4), 1);   // E: refused
    // A refusal leaves -1 behind, which matches no drive. That is why the same question about E:
    // goes to DOS again and the count reaches 3.
    EXPECT_EQ(zelvo::sys::last_queried_drive(), -1);
    EXPECT_EQ(_QueryDriveParams(4), 1);
    EXPECT_EQ(probes->drive_param_calls(), 3);
    // The refusal has also displaced C:, so its new device type 7 is seen now: class 4 in place of
    // the cached 6.
    EXPECT_EQ(_GetDriveClass(2), 4);      // asked afresh after another drive
    EXPECT_EQ(probes->drive_param_calls(), 4);
}

// ---- processor ------------------------------------------------------------------------------

struct CpuCase {
    // after_clear and after_set are the top four flag bits read back after trying to clear and to
    // set them; ac and id tell whether those two flags can be toggled. The rest are the CPUID
    // answers.
    const char *what;
    uint8_t after_clear, after_set;
    bool ac, id;
    const char *vendor;
    uint32_t max_leaf, eax1;
    uint8_t cpu_class;
};

// The steps are tried in order and the first that fails settles the class. The early rows keep the
// later answers at those of a newer processor: the 8086 row has a full CPUID answer and still
// gives 1, because its flag bits cannot be cleared. CPUID decides only with the expected vendor
// and a leaf 1; otherwise the class is 4.
TEST_F(Survey, ProcessorClassFollowsTheFlagStepsAndCpuid) {
    const CpuCase cases[] = {
        {"8086", 0xF, 0x7, true, true, "GenuineIntel", 1, 0x500, 1},
        {"286", 0x0, 0x0, true, true, "GenuineIntel", 1, 0x500, 2},
        {"386", 0x0, 0x7, false, true, "GenuineIntel", 1, 0x500, 3},
        {"486 without CPUID", 0x0, 0x7, true, false, "GenuineIntel", 1, 0x500, 4},
        {"other vendor", 0x0, 0x7, true, true, "AuthenticAMD", 1, 0x500, 4},
        {"no leaf 1", 0x0, 0x7, true, true, "GenuineIntel", 0, 0x500, 4},
        {"Pentium", 0x0, 0x7, true, true, "GenuineIntel", 1, 0x543, 5},
        {"family 6", 0x0, 0x7, true, true, "GenuineIntel", 2, 0x6F2, 6},
        {"family 15", 0x0, 0x7, true, true, "GenuineIntel", 5, 0xF29, 15},
    };
    for (const CpuCase &c : cases) {
        v().flags_after_clear = c.after_clear;
        v().flags_after_set = c.after_set;
        v().toggle_ac = c.ac;
        v().toggle_id = c.id;
        // Twelve letters and the terminator.
        std::memcpy(v().cpu_vendor, c.vendor, 13);
        v().cpuid_max_leaf = c.max_leaf;
        // The family is in bits 8 to 11 and becomes the class: 0x543 gives 5, 0x6F2 gives 6 and
        // 0xF29 gives 15.
        v().cpuid_1_eax = c.eax1;
        EXPECT_EQ(_GetCpuClass(), c.cpu_class) << c.what;
    }
}

// The leaf 1 answer, the window system's flags and the code the export makes of them: one bit for
// the processor, plus bit 0 for a coprocessor.
struct CpuCodeCase {
    uint32_t eax1;
    uint32_t win_flags;
    int16_t code;
};

// Flag 0x0400 reports the coprocessor, so 0x543 gives 0x0081 with it and 0x0080 without. The row
// with 0xFBFF sets all the other low sixteen bits and still gives 0x0080, which shows that no
// other flag is taken for it.
TEST_F(Survey, ProcessorCodeCarriesTheCoprocessorFromTheWindowSystem) {
    const CpuCodeCase cases[] = {
        {0x543, 0x0400, 0x0081}, {0x543, 0x0000, 0x0080}, {0x600, 0x0400, 0x0003},
        {0x600, 0x0000, 0x0002}, {0x400, 0x0400, 0x0041}, {0x543, 0xFBFF, 0x0080},
    };
    for (const CpuCodeCase &c : cases) {
        v().cpuid_1_eax = c.eax1;
        v().win_flags = c.win_flags;
        EXPECT_EQ(ZELVO_CPUTYPE(), c.code) << std::hex << c.eax1 << " " << c.win_flags;
    }
    // From here the values build on each other. Each stage lets the processor pass one more flag
    // step than the stage before, and win_flags stays 0, so the codes are bare processor bits.
    v().flags_after_clear = 0xF;   // 8086
    v().win_flags = 0;
    EXPECT_EQ(ZELVO_CPUTYPE(), 0x0008);
    v().flags_after_clear = 0;
    v().flags_after_set = 0;       // 286
    EXPECT_EQ(ZELVO_CPUTYPE(), 0x0010);
    v().flags_after_set = 7;
    v().toggle_ac = false;         // 386
    EXPECT_EQ(ZELVO_CPUTYPE(), 0x0020);
}

// Another vendor's text must be stored unchanged and must still stop at class 4. The stored text
// is compared by its length of 12, since it need not end in a terminator.
TEST_F(Survey, VendorTextIsKeptInRegisterOrder) {
    std::memcpy(v().cpu_vendor, "CyrixInstead", 13);
    EXPECT_EQ(_GetCpuClass(), 4);
    EXPECT_EQ(std::string(zelvo::sys::cpu_vendor(), 12), "CyrixInstead");
}

// ---- mouse ------------------------------------------------------------------------------

TEST_F(Survey, MouseTypesAndTheDriverTest) {
    // No vector, or a vector at an IRET: no driver.
    EXPECT_EQ(ZELVO_MOUSETYPE(), 0x0001);
    // A vector that leads straight to an IRET (0xCF) is a stub and not a driver.
    v().mouse_vector = 0x12340000;
    v().mouse_vector_byte = 0xCF;
    EXPECT_EQ(ZELVO_MOUSETYPE(), 0x0001);
    EXPECT_EQ(_MouseDriverPresent(), 0);
    // The opposite case: the byte looks like real code, but a null vector rules the driver out
    // first.
    v().mouse_vector = 0;
    v().mouse_vector_byte = 0xEA;
    EXPECT_EQ(_MouseDriverPresent(), 0);

    // Vector and byte now both point to a driver, so the type is asked. Types 1 to 5 have bits of
    // their own; 0, 6 and 0xFF all give 0x0002, a mouse of unknown type.
    v().mouse_vector = 0x12340000;
    const std::pair<uint8_t, int16_t> types[] = {{0, 0x0002}, {1, 0x0008}, {2, 0x0004},
                                                 {3, 0x0010}, {4, 0x0020}, {5, 0x0040},
                                                 {6, 0x0002}, {0xFF, 0x0002}};
    for (auto [type, code] : types) {
        v().mouse_type = type;
        EXPECT_EQ(ZELVO_MOUSETYPE(), code) << int(type);
    }
}

TEST_F(Survey, MouseInfoGivesPs2TheIrq12) {
    v().mouse_type = 4;
    v().mouse_irq = 0;
    // The type is in the high byte and the interrupt in the low byte. For type 4 the interrupt is
    // 12 (0x0C) whatever the driver reports, here 0 and then 5.
    EXPECT_EQ(_GetMouseInfo(), 0x040C);
    v().mouse_irq = 5;
    EXPECT_EQ(_GetMouseInfo(), 0x040C);
    v().mouse_type = 2;
    v().mouse_irq = 4;
    // Other types keep the reported interrupt: type 2 on 4 gives 0x0204.
    EXPECT_EQ(_GetMouseInfo(), 0x0204);
    // This export hands the window system's value through unchanged and does not reduce it to 0 or
    // 1.
    v().mouse_present = 3;
    EXPECT_EQ(ZELVO_MOUSEPRESENT(), 3);
}

// ---- video ------------------------------------------------------------------------------

TEST_F(Survey, DisplayCombinationCodes) {
    // Codes 00h, 03h, 09h and above 0Ch have no answer: with no EGA and mode 3 the fallback
    // gives CGA.
    const std::pair<uint8_t, int16_t> codes[] = {
        {0x00, 0x0004}, {0x01, 0x0100}, {0x02, 0x0004}, {0x03, 0x0004}, {0x04, 0x0010},
        {0x05, 0x0010}, {0x06, 0x0080}, {0x07, 0x0020}, {0x08, 0x0020}, {0x09, 0x0004},
        {0x0A, 0x0008}, {0x0B, 0x0008}, {0x0C, 0x0008}, {0x0D, 0x0004}, {0xFF, 0x0004}};
    // 0x1A in AL means that the display combination call is supported. Without it the active code
    // is not looked at, as the last check of this test shows.
    v().display.al = 0x1A;
    for (auto [dcc, bit] : codes) {
        v().display.active = dcc;
        EXPECT_EQ(ZELVO_VIDEOTYPE(), bit) << std::hex << int(dcc);
    }
    v().display.active = 0x08;
    v().display.alternate = 0x01;   // the alternate display changes nothing
    EXPECT_EQ(_GetVideoCode(), 0x31);
    // The active code is still 08h, but the unsupported call sends the survey to the fallback,
    // which gives 0x00 for mode 3 without an EGA.
    v().display.al = 0x00;          // call not supported
    EXPECT_EQ(_GetVideoCode(), 0x00);
}

// What the fallback sees: BH and CX from the EGA call, the video mode, the equipment word and two
// successive readings of the monochrome status port.
struct FallbackVideoCase {
    const char *what;
    uint8_t bh;
    uint16_t cx;
    uint8_t mode;
    uint16_t equipment;
    uint8_t status[2];
    uint16_t code;
};

// An EGA counts when CX was changed and BH agrees with the mode: 0 for colour outside mode 7, 1
// for mono in mode 7. Otherwise the mode decides, with 0x00 for mode 3. In mode 7 the code is 0xE0
// unless both equipment bits of 0x0030 are set and status bit 0x80 changes between readings. The
// lower status bits then tell the last three rows apart.
TEST_F(Survey, VideoFallbackDecidesByEgaAnswerModeAndHercules) {
    const FallbackVideoCase cases[] = {
        {"EGA colour", 0, 0x0003, 3, 0, {0, 0}, 0x20},
        {"EGA mono", 1, 0x0003, 7, 0, {0, 0}, 0x20},
        {"EGA colour in mode 7", 0, 0x0003, 7, 0, {0, 0}, 0xE0},
        {"EGA mono in mode 3", 1, 0x0003, 3, 0, {0, 0}, 0x00},
        {"CX unchanged", 0, 0xFFFF, 3, 0, {0, 0}, 0x00},
        {"BH not 0 or 1", 2, 0x0003, 3, 0, {0, 0}, 0x00},
        {"MDA without Hercules bits", 0xFF, 0xFFFF, 7, 0x0000, {0x00, 0x80}, 0xE0},
        {"MDA, retrace bit still", 0xFF, 0xFFFF, 7, 0x0030, {0x80, 0x80}, 0xE0},
        {"Hercules", 0xFF, 0xFFFF, 7, 0x0030, {0x00, 0x80}, 0x41},
        {"Hercules Plus", 0xFF, 0xFFFF, 7, 0x0030, {0x10, 0x90}, 0x42},
        {"Hercules InColor", 0xFF, 0xFFFF, 7, 0x0030, {0x50, 0xD0}, 0x43},
    };
    for (const FallbackVideoCase &c : cases) {
        // A new set for each row drops what the row before left in it. The assignment destroys the
        // old set, so no probe may be asked until the next line has installed the new one.
        probes = std::make_unique<plat::ConfiguredProbes>(plat::ProbeValues{});
        plat::set_probes(probes.get());
        v().display.al = 0x1A;
        v().display.active = 0x00;
        v().ega = {c.bh, c.cx};
        v().video_mode = c.mode;
        v().equipment_word = c.equipment;
        v().mda_status[0] = c.status[0];
        v().mda_status[1] = c.status[1];
        v().mda_status_count = 2;
        EXPECT_EQ(_GetVideoCode(), c.code) << c.what;
    }
    // The InColor card (43h) is an unknown display to the export; 40h-42h are Hercules.
    EXPECT_EQ(ZELVO_VIDEOTYPE(), 0x0001);
}

// ---- memory, ports, versions -----------------------------------------------------------

TEST_F(Survey, MemoryData) {
    v().base_memory_kb = 639;
    // Register 0x30 is the low byte and 0x31 the high byte of the extended memory in kilobytes:
    // 0x3C00 is 15360 KB.
    v().cmos[0x30] = 0x00;
    v().cmos[0x31] = 0x3C;
    EXPECT_EQ(ZELVO_MEMORYDATA(1), 639);
    EXPECT_EQ(ZELVO_MEMORYDATA(2), 0x3C00);
    // Selectors 1, 2 and 4 are the known ones; 3 between them is refused like the rest.
    for (int16_t which : {0, 3, 5, -1}) EXPECT_EQ(ZELVO_MEMORYDATA(which), -1) << which;

    EXPECT_EQ(ZELVO_MEMORYDATA(4), 0);   // no EMS driver
    // The driver is recognised by its eight-letter name, which has no terminator in the probe
    // values.
    std::memcpy(v().ems_name, "EMMXXXX0", 8);
    v().ems_pages = 4096;
    v().ems_status = 0;
    // A page is 16 KB, so 4096 pages are 65536 KB. That does not fit 16 bits, so the result must
    // be wider than the 16-bit values around it.
    EXPECT_EQ(ZELVO_MEMORYDATA(4), 65536);
    v().ems_status = 0x80;               // the call failed
    EXPECT_EQ(ZELVO_MEMORYDATA(4), 0);
    v().ems_status = 0;
    // One different letter is enough for "no driver", even with a good status and a page count.
    std::memcpy(v().ems_name, "EMMXXXX1", 8);
    EXPECT_EQ(ZELVO_MEMORYDATA(4), 0);
}

TEST_F(Survey, PortsFromTheEquipmentWord) {
    // Serial ports are in bits 9 to 11 and parallel ports in bits 14 and 15. 0xCE00 has all five
    // set, which gives the highest counts, 7 and 3.
    v().equipment_word = 0xCE00;   // 7 serial, 3 parallel
    EXPECT_EQ(ZELVO_PORTS(1), 7);
    EXPECT_EQ(ZELVO_PORTS(2), 3);
    // Bit 10 alone gives 2 serial ports and bit 14 alone gives 1 parallel port. The low bits of
    // 0x31 must not leak into either count.
    v().equipment_word = 0x4431;   // 2 serial, 1 parallel, other bits set
    EXPECT_EQ(ZELVO_PORTS(1), 2);
    EXPECT_EQ(ZELVO_PORTS(2), 1);
    EXPECT_EQ(ZELVO_PORTS(0), -1);
    EXPECT_EQ(ZELVO_PORTS(3), -1);
    EXPECT_EQ(ZELVO_HARDWARE(5, 6), 1);
    EXPECT_EQ(ZELVO_PRINTERSTATUS(), -1);
}

TEST_F(Survey, DosVersionNamesTheDrDosFamily) {
    const std::pair<uint8_t, const char *> names[] = {
        {0x60, "DOS Plus"},   {0x63, "DR-DOS 3.41"}, {0x64, "DR-DOS 3.42"},
        {0x65, "DR-DOS 5.0"}, {0x67, "DR-DOS 6.0"},  {0x70, "PalmDOS"},
        {0x71, "DR-DOS 6.0"}, {0x72, "Novell DOS 7.0"}, {0x66, "6.22"}, {0x00, "6.22"}};
    for (auto [code, text] : names) {
        // The carry flag, AH and the code in AL, as the call leaves them. Codes 0x66 and 0x00 have
        // no name, so the text comes from the plain DOS version instead.
        v().drdos = {false, 0x10, code};
        char buffer[32];
        ASSERT_EQ(ZELVO_OSVERSION(1, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, text) << std::hex << int(code);
    }
    // Carry still set, or AH other than 10h: not DR-DOS.
    v().drdos = {true, 0x10, 0x72};
    EXPECT_EQ(_GetDrDosCode(), 0);
    v().drdos = {false, 0x11, 0x72};
    EXPECT_EQ(_GetDrDosCode(), 0);
    // The high word holds the DOS version with the major number on top: 0x0500 is 5.0. The answer
    // with AH 11h is still set, so no name stands in the way.
    v().version = 0x05000A03;
    char buffer[16];
    ASSERT_EQ(ZELVO_OSVERSION(1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "5.0");
}

TEST_F(Survey, WindowsVersionFromTheResourceOrTheVersionNumber) {
    // Counted before and after, since the version resource is read into global memory that must be
    // released on the successful and on the failing path.
    int blocks = plat::live_global_blocks();
    char buffer[16];
    v().product_version = "3.11.0";
    ASSERT_EQ(ZELVO_OSVERSION(2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "3.11.0");
    EXPECT_EQ(plat::live_global_blocks(), blocks);

    v().product_version.clear();   // no resource
    ASSERT_EQ(ZELVO_OSVERSION(2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "3.10");

    v().product_version = "3.11.0";
    // 0 makes the very next allocation fail, and -1 turns that off again. The call must still
    // succeed, with the text taken from the version number.
    plat::inject_allocation_failure(0);   // no memory for the resource
    ASSERT_EQ(ZELVO_OSVERSION(2, buffer, sizeof buffer), 0);
    plat::inject_allocation_failure(-1);
    EXPECT_STREQ(buffer, "3.10");
    EXPECT_EQ(plat::live_global_blocks(), blocks);
}

TEST_F(Survey, VersionTextIsCutAndAlwaysTerminated) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 1 has room for the terminator alone; the byte behind it must stay as it was.
    ASSERT_EQ(ZELVO_OSVERSION(1, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');

    v().drdos = {false, 0x10, 0x72};
    std::memset(buffer, 'x', sizeof buffer);
    // The name for code 0x72 is cut to five letters so that the terminator fits into six bytes.
    // Comparing six bytes checks the terminator as well.
    ASSERT_EQ(ZELVO_OSVERSION(1, buffer, 6), 0);
    EXPECT_EQ(std::string(buffer, 6), std::string("Novel\0", 6));
    EXPECT_EQ(buffer[6], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    // A size without room for a terminator, and a selector other than 1 or 2, are refused before
    // anything is written. The last check covers all four calls.
    for (int16_t size : {0, -1}) EXPECT_EQ(ZELVO_OSVERSION(1, buffer, size), -1);
    EXPECT_EQ(ZELVO_OSVERSION(3, buffer, 8), -1);
    EXPECT_EQ(ZELVO_OSVERSION(0, buffer, 8), -1);
    EXPECT_EQ(buffer[0], 'x');
}

// ---- default printer (WIN.INI in a private Windows directory) ----------------------------

class DefaultPrinter : public Survey {
protected:
    // Points the platform's Windows directory at an empty temporary one, so that the tests read
    // their own WIN.INI and leave the user's alone.
    void SetUp() override {
        Survey::SetUp();
        // A writable array, because mkdtemp puts the generated name in place of the X characters.
        char pattern[] = "/tmp/zelvo-survey-XXXXXX";
        dir = mkdtemp(pattern);
        const char *old = std::getenv("ZELVO_WINDIR");
        had_old = old != nullptr;
        // Copied, because the pointer from getenv may no longer hold once setenv has run. had_old
        // keeps a variable set to nothing apart from one that was not set.
        if (old) old_windir = old;
        setenv("ZELVO_WINDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        // Both files go first, because rmdir removes only an empty directory.
        std::remove((dir + "/win.ini").c_str());
        std::remove((dir + "/WIN.INI").c_str());
        rmdir(dir.c_str());
        if (had_old) setenv("ZELVO_WINDIR", old_windir.c_str(), 1);
        else unsetenv("ZELVO_WINDIR");
        Survey::TearDown();
    }
    void win_ini(const std::string &text) {
        // Written under both spellings, since file names here are case-sensitive and either may be
        // opened. Each stream is a temporary that closes at the end of its line, so the file is
        // complete when the call returns.
        std::ofstream((dir + "/win.ini").c_str()) << text;
        std::ofstream((dir + "/WIN.INI").c_str()) << text;
    }
    std::string dir, old_windir;
    bool had_old = false;
};

// The name ends at the first comma after it has begun. The rest of the buffer is filled with zeros
// up to its size, not just terminated, which the loop checks byte by byte.
TEST_F(DefaultPrinter, NameIsTheFirstFieldOfTheDeviceEntry) {
    win_ini("[windows]\ndevice=HP LaserJet III,HPPCL,LPT1:\n");
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(ZELVO_DEFAULTPRINTER(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "HP LaserJet III");
    for (size_t i = std::strlen("HP LaserJet III"); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '\0') << i;

    win_ini("[windows]\ndevice=,,Epson,LPT2:\n");   // leading commas belong to the name
    ASSERT_EQ(ZELVO_DEFAULTPRINTER(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, ",,Epson");
}

// An entry of commas alone has no name in it and counts like an empty one. The old contents must
// go even though the call fails.
TEST_F(DefaultPrinter, NoPrinterSetEmptiesTheBuffer) {
    for (const char *text : {"[windows]\ndevice=,,,\n", "[windows]\ndevice=\n", "[windows]\ndevice=,\n"}) {
        win_ini(text);
        char buffer[16] = "old name";
        EXPECT_EQ(ZELVO_DEFAULTPRINTER(buffer, sizeof buffer), -1) << text;
        EXPECT_EQ(buffer[0], '\0') << text;
    }
}

TEST_F(DefaultPrinter, WithoutADeviceEntryTheSystemQueueAnswers) {
    // The platform answers a missing entry from the system's default print queue, if any.
    char queue[81];
    // The expected answer comes from the same platform call, so the test holds on a machine with a
    // print queue and on one without.
    bool has_queue = plat::default_printer_device(queue, sizeof queue);
    // The queue is given as a device entry, of which the export returns the part before the first
    // comma. Without a comma, find gives npos and the whole text is kept.
    std::string expected = has_queue ? std::string(queue).substr(0, std::string(queue).find(',')) : "";
    for (const char *text : {"[windows]\nload=\n", ""}) {
        win_ini(text);
        char buffer[81] = "old name";
        // The size is one less than the buffer. The initialiser has zeroed the last byte, so even
        // a name that fills all 80 bytes ends in a terminator.
        EXPECT_EQ(ZELVO_DEFAULTPRINTER(buffer, 80), has_queue ? 0 : -1) << text;
        EXPECT_EQ(std::string(buffer), expected) << text;
    }
}

// Unlike the version text, a name that fills the given size gets no terminator: size 10 takes
// exactly "PostScript" and size 4 gives "Post", each with the next byte untouched. A size of 0 or
// less is refused without writing.
TEST_F(DefaultPrinter, NameAsLongAsTheSizeHasNoTerminator) {
    win_ini("[windows]\ndevice=PostScript,PSCRIPT,FILE:\n");
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(ZELVO_DEFAULTPRINTER(buffer, 10), 0);
    EXPECT_EQ(std::string(buffer, 10), "PostScript");
    EXPECT_EQ(buffer[10], 'x');
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(ZELVO_DEFAULTPRINTER(buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 5), "Postx");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZELVO_DEFAULTPRINTER(buffer, 0), -1);
    EXPECT_EQ(ZELVO_DEFAULTPRINTER(buffer, -5), -1);
    EXPECT_EQ(buffer[0], 'x');
}

// A print server on loopback that takes the connection and never answers.
class SilentPrintServer {
public:
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, port() stays 0, which the tests check before going on.
    SilentPrintServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentPrintServer() {
        for (int c : accepted_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Takes the connections that are waiting; their number.
    int take_connections() {
        // The listening socket does not block, so accept4 fails and ends the loop once nobody is
        // waiting. The connections are kept open, because closing them would give the client an
        // end instead of silence. The count returned covers those of earlier calls too.
        for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            accepted_.push_back(c);
        return static_cast<int>(accepted_.size());
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// The kernel completes the connection into the listen queue, so the lookup's request is sent and
// its answer never comes: the survey goes on without a printer.
TEST_F(DefaultPrinter, PrintServerThatNeverAnswersGivesNoPrinter) {
    SilentPrintServer server;
    ASSERT_NE(server.port(), 0);
    const char *old = std::getenv("CUPS_SERVER");
    const std::string saved = old ? old : "";
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    // Without a device entry the export has to ask for the system's default queue.
    win_ini("[windows]\nload=\n");
    char buffer[81] = "old name";
    const int16_t result = ZELVO_DEFAULTPRINTER(buffer, 80);
    // The environment belongs to the whole process, so it is put back right after the one call
    // that needs it.
    if (old) setenv("CUPS_SERVER", saved.c_str(), 1);
    else unsetenv("CUPS_SERVER");
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(buffer, "");
    // Without this check the test would also pass if the lookup gave up before it connected.
    EXPECT_GE(server.take_connections(), 1) << "the lookup never reached the server";
}

// A lookup started early against a print server that never answers: the first question takes
// its answer (no printer) instead of asking again, and the next question asks anew. Run in a
// child process, whose early lookup is its own.
TEST_F(DefaultPrinter, EarlyLookupAnswersTheFirstQuestionOnly) {
    // Opened before the fork, so the child inherits the listening socket and can count the
    // connections of its own lookups.
    SilentPrintServer server;
    ASSERT_NE(server.port(), 0);
    win_ini("[windows]\nload=\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: returning would run the fixture's TearDown and the rest
    // of the test program a second time. What it sets in the environment does not reach the
    // parent.
    if (child == 0) {
        setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
        plat::start_default_printer_lookup();
        char buffer[81] = "old name";
        const bool first = plat::default_printer_device(buffer, sizeof buffer);
        // At most one connection may have been made so far, the one of the early lookup. A second
        // would mean that the question did not use its answer.
        const int first_connections = server.take_connections();
        const bool second = plat::default_printer_device(buffer, sizeof buffer);
        // take_connections returns a running total, so a new lookup shows as a number above
        // first_connections.
        const int second_connections = server.take_connections();
        // 0: as expected; otherwise the step that went wrong.
        _exit(first                                     ? 1
              : first_connections > 1                   ? 2
              : second                                  ? 3
              : second_connections <= first_connections ? 4
                                                        : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child cannot report a failed check itself, so its exit status carries the number of the
    // first step that went wrong.
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: a printer came back, 2: the first question asked again, "
           "3: a printer the second time, 4: the second question did not ask again";
}

// A listening socket on loopback port 631 (where the CUPS library looks for a print server when
// nothing names one) that takes connections and never answers; port() is 0 when the port could
// not be had.
class PrintServerOnPort631 {
public:
    PrintServerOnPort631() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(631);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is set only when both calls succeed. Binding it can fail because it is in use
        // or because low ports need privileges, and the test then skips. Nothing calls accept: the
        // kernel completes the connections into the listen queue.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(fd_, 4) == 0)
            port_ = 631;
    }
    ~PrintServerOnPort631() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Whether something on this machine accepts connections on loopback port 631.
bool port_631_taken() {
    // Both loopback addresses are tried, since a server may listen on one of them alone. An
    // address family this machine does not have is passed over.
    for (const int family : {AF_INET, AF_INET6}) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int result = -1;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(631);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        } else {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(631);
            address.sin6_addr = in6addr_loopback;
            result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        close(fd);
        if (result == 0) return true;
    }
    return false;
}

// With no CUPS settings, no scheduler socket and nothing on port 631 no print server can answer:
// the lookup says "no printer" without loading the CUPS library. With a server on port 631 it
// asks through the library (which connects there and, given no answer, gives no printer either).
// Each case runs in a child process with an empty home directory and no CUPS variables.
TEST_F(DefaultPrinter, CupsLibraryLoadedOnlyWhereAServerMayAnswer) {
    // Any of these files could lead the lookup to a server, and the "no server" case would then
    // prove nothing.
    for (const char *path : {"/etc/cups/client.conf", "/run/cups/cups.sock", "/var/run/cups/cups.sock"})
        if (access(path, F_OK) == 0)
            GTEST_SKIP() << "this machine has a CUPS set-up of its own (" << path << ")";
    if (port_631_taken())
        GTEST_SKIP() << "a print server listens on port 631 of this machine";
    const struct {
        bool server_on_631;
        bool library_loaded;
    } cases[] = {{false, false}, {true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server_on_631 ? "server on port 631" : "no server");
        std::unique_ptr<PrintServerOnPort631> server;
        if (c.server_on_631) {
            // Held by the loop body, so it listens until the child has been waited for and is
            // closed before the next round.
            server = std::make_unique<PrintServerOnPort631>();
            if (server->port() == 0)
                GTEST_SKIP() << "port 631 cannot be listened on here (not root?)";
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Done in the child, so the parent keeps its own settings.
            for (const char *name : {"CUPS_SERVER", "IPP_PORT", "CUPS_SERVERROOT"}) unsetenv(name);
            setenv("HOME", dir.c_str(), 1);   // no ~/.cups/client.conf there
            // With RTLD_NOLOAD dlopen loads nothing and gives a handle only if the library is
            // there already. In that case a later look could not tell who loaded it, so the child
            // reports 3 and the test skips.
            if (dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr) _exit(3);
            char buffer[81] = "old name";
            if (plat::default_printer_device(buffer, sizeof buffer)) _exit(2);
            // The same question after the lookup: 1 if it loaded the library, 0 if it did without.
            _exit(dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "the CUPS library is loaded before the lookup in this process";
        ASSERT_NE(WEXITSTATUS(status), 2) << "a printer came back";
        EXPECT_EQ(WEXITSTATUS(status) == 1, c.library_loaded);
    }
}

// The survey's own snapshot: one reading of each source while it is open, a new one after.
TEST(LinuxProbeSnapshot, AnswersFromOneReadingWhileOpen) {
    plat::MachineProbes &probes = plat::linux_probes();
    // The counters run on over the whole process, so the checks use differences from this starting
    // point.
    const plat::ProbeSourceReads start = plat::linux_probe_source_reads();
    {
        const plat::ProbeSnapshot snapshot;
        const uint16_t word = probes.equipment_word();
        uint8_t byte = 0, type = 0, irq = 0;
        const uint32_t vector = probes.mouse_vector(&byte);
        {
            // A snapshot within a snapshot shares the reading of the outer one, and its end must
            // not drop that reading. The vector asked for after this block is still answered from
            // it.
            const plat::ProbeSnapshot nested;
            EXPECT_EQ(probes.equipment_word(), word);
            probes.mouse_driver_info(&type, &irq);
        }
        EXPECT_EQ(probes.mouse_vector(&byte), vector);
        EXPECT_EQ(probes.mouse_present_metric(), vector != 0 ? 1 : 0);
        // Both memory registers come from one reading, so the low and high byte belong to the same
        // value. The count of 1 for memory below confirms it.
        const uint8_t low = probes.cmos_read(0x30);
        EXPECT_EQ(probes.cmos_read(0x30), low);
        probes.cmos_read(0x31);
        const uint8_t diskettes = probes.cmos_read(0x10);
        // The drives depend on the number of diskettes, which must come from the reading already
        // made for the CMOS byte.
        for (int drive = 0; drive < 26; ++drive) plat::linux_drive(drive);   // as a survey asks
        EXPECT_EQ(probes.cmos_read(0x10), diskettes);
        const plat::ProbeSourceReads inside = plat::linux_probe_source_reads();
        EXPECT_EQ(inside.serial_ports - start.serial_ports, 1);
        EXPECT_EQ(inside.input_devices - start.input_devices, 1);
        EXPECT_EQ(inside.memory - start.memory, 1);
        EXPECT_EQ(inside.diskettes - start.diskettes, 1);
    }
    // Without a snapshot each question reads its source.
    probes.equipment_word();
    probes.equipment_word();
    // One reading inside the snapshot and one for each of the two calls after it make 3. The
    // diskettes count the same, because the equipment word reads them as well.
    EXPECT_EQ(plat::linux_probe_source_reads().serial_ports - start.serial_ports, 3);
    EXPECT_EQ(plat::linux_probe_source_reads().diskettes - start.diskettes, 3);
}

// ---- configured probe set from a file ----------------------------------------------------

using ProbeSetFile = DefaultPrinter;   // a private directory for the file

TEST_F(ProbeSetFile, GivesTheRawAnswers) {
    std::string path = dir + "/probes.ini";
    // Each value can be followed to a check below. 0x4241 has bits 9 and 14 set, for one serial
    // and one parallel port; 0x1c in register 31 gives 0x1C00 KB; 0x543 without the coprocessor
    // flag gives 0x0080. Drive D is a network type with the CD-ROM answer set, so it must come out
    // as 0x0400.
    std::ofstream(path.c_str()) << "[machine]\nequipment_word=0x4241\nbase_memory_kb=512\n"
                                   "cmos_10=0x40\ncmos_30=0x00\ncmos_31=0x1c\n"
                                   "cpu_vendor=GenuineIntel\ncpuid_1_eax=0x543\nwin_flags=0\n"
                                   "mouse_vector=0xc8000000\nmouse_vector_byte=0xea\n"
                                   "mouse_type=4\nmda_status=0,0x80\n"
                                   "[drive C]\ndrive_type=3\ndevice_type=5\n"
                                   "sectors_per_cluster=16\nbytes_per_sector=512\n"
                                   "total_clusters=32000\n[drive D]\ndrive_type=4\ncdrom=1\n";
    plat::ProbeValues values;
    std::string error;
    ASSERT_TRUE(plat::read_probe_set(path.c_str(), &values, &error)) << error;
    plat::ConfiguredProbes from_file(values);
    plat::set_probes(&from_file);
    EXPECT_EQ(ZELVO_PORTS(1), 1);
    EXPECT_EQ(ZELVO_PORTS(2), 1);
    EXPECT_EQ(ZELVO_MEMORYDATA(1), 512);
    EXPECT_EQ(ZELVO_MEMORYDATA(2), 0x1C00);
    EXPECT_EQ(ZELVO_CPUTYPE(), 0x0080);
    EXPECT_EQ(ZELVO_MOUSETYPE(), 0x0020);
    EXPECT_EQ(values.mda_status_count, 2);
    // The file says nothing of A: and B:, so the listing starts at C:.
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(-1), 2);
    uint16_t kind = 0, size = 0;
    ASSERT_EQ(ZELVO_DRIVEDATA(2, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0080);
    EXPECT_EQ(size, 251);
    ASSERT_EQ(ZELVO_DRIVEDATA(3, &kind, &size), 0);
    EXPECT_EQ(kind, 0x0400);
    // from_file is local, so the fixture's set goes back in before it is destroyed. If an
    // assertion ends the test earlier, TearDown takes the pointer out.
    plat::set_probes(probes.get());
}

TEST_F(ProbeSetFile, ValuesOutOfRangeAreRefused) {
    // One fault in each text: a number over 16 bits, one over a byte, negative numbers, a word for
    // a number, a vendor of 13 letters, nine status values and a flag other than 0 or 1.
    const char *bad[] = {"[machine]\nbase_memory_kb=70000\n", "[machine]\ncmos_10=256\n",
                         "[machine]\nequipment_word=-3\n", "[machine]\nmouse_type=two\n",
                         "[drive C]\ndevice_type=-2\n", "[machine]\ncpu_vendor=GenuineIntelX\n",
                         "[machine]\nmda_status=1,2,3,4,5,6,7,8,9\n", "[drive Q]\ncdrom=2\n"};
    std::string path = dir + "/bad.ini";
    for (const char *text : bad) {
        std::ofstream(path.c_str()) << text;
        plat::ProbeValues values;
        std::string error;
        EXPECT_FALSE(plat::read_probe_set(path.c_str(), &values, &error)) << text;
        // A refusal must come with a message for the user, not just a false result.
        EXPECT_FALSE(error.empty()) << text;
    }
    std::remove(path.c_str());
    plat::ProbeValues values;
    std::string error;
    EXPECT_FALSE(plat::read_probe_set((dir + "/missing.ini").c_str(), &values, &error));
}

// A file named on a command line without a directory is the one in the current directory, not
// an INI file of that name in the Windows directory.
TEST_F(ProbeSetFile, NameWithoutADirectoryIsReadFromTheCurrentDirectory) {
    const std::string work = dir + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    std::ofstream((work + "/probes.ini").c_str()) << "[machine]\nbase_memory_kb=512\n";
    std::ofstream((work + "/bad.ini").c_str()) << "[machine]\nbase_memory_kb=70000\n";
    // The same name in the Windows directory with another value: 512 read back means the current
    // directory was used, 256 would mean this file.
    std::ofstream((dir + "/probes.ini").c_str()) << "[machine]\nbase_memory_kb=256\n";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    plat::ProbeValues values;
    std::string error;
    const bool read = plat::read_probe_set("probes.ini", &values, &error);
    plat::ProbeValues bad_values;
    std::string bad_error;
    const bool bad_read = plat::read_probe_set("bad.ini", &bad_values, &bad_error);
    // The current directory belongs to the whole process. It is restored before the results are
    // checked, and no assertion stands between the two chdir calls.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(read) << error;
    EXPECT_EQ(values.base_memory_kb, 512);
    EXPECT_FALSE(bad_read);
    // The message must be about the value. A complaint about a missing file would mean that
    // bad.ini was not found in the current directory.
    EXPECT_NE(bad_error.find("out of range"), std::string::npos) << bad_error;
    for (const std::string &f : {work + "/probes.ini", work + "/bad.ini", dir + "/probes.ini"})
        std::remove(f.c_str());
    rmdir(work.c_str());
}

// ---- drive letters from the mount table ---------------------------------------------------

TEST(LinuxDrives, MountTableGivesDosDriveLetters) {
    // In each row the third field is the device, the fourth the part of the file system that is
    // mounted and the fifth the mount point. The table mixes rows that earn a letter with ones
    // that do not: system file systems, a single file bound into place, a loop image and a second
    // mount of device 8:2.
    const std::string mountinfo =
        "22 28 0:21 / /proc rw - proc proc rw\n"
        "28 1 0:40 / / rw - overlay overlay rw,lowerdir=/x\n"
        "30 28 8:1 /var/lib/docker/containers/abc/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "31 28 8:17 / /srv/nfs-looking\\040dir rw - nfs 10.0.0.1:/export rw\n"
        "32 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "33 28 11:0 / /media/cdrom rw - iso9660 /dev/sr0 ro\n"
        "34 28 8:2 / /mnt/home-again rw - ext4 /dev/sda2 rw\n"
        "35 28 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
        "36 28 8:3 / /data rw - xfs /dev/sda3 rw\n"
        "37 28 0:50 / /mnt/share rw - cifs //server/share rw\n"
        "38 28 0:51 / /tmp rw - tmpfs tmpfs rw\n";
    using K = plat::LinuxDrive;
    struct Expect {
        int drive;
        K::Kind kind;
        const char *point;
    };
    // C: is the root, then come the other fixed disks, the optical drives and the network drives,
    // each group in table order. So /home gets D: although the network mount stands before it in
    // the table. Numbers outside 0 to 25 give no drive instead of failing.
    const Expect expected[] = {
        {0, K::Diskette, ""}, {1, K::None, ""}, {2, K::Fixed, "/"}, {3, K::Fixed, "/home"},
        {4, K::Fixed, "/data"}, {5, K::Optical, "/media/cdrom"},
        {6, K::Network, "/srv/nfs-looking dir"}, {7, K::Network, "/mnt/share"}, {8, K::None, ""},
        {25, K::None, ""}, {26, K::None, ""}, {-1, K::None, ""}};
    for (const Expect &e : expected) {
        // The 1 is the number of diskette drives: A: is one, and B: stays empty.
        plat::LinuxDrive d = plat::drive_from_mountinfo(mountinfo, 1, e.drive);
        EXPECT_EQ(d.kind, e.kind) << e.drive;
        EXPECT_EQ(d.mount_point, e.point) << e.drive;
    }
    // A network root is C: all the same, and a network drive.
    plat::LinuxDrive root =
        plat::drive_from_mountinfo("1 0 0:30 / / rw - nfs4 server:/root rw\n", 0, 2);
    EXPECT_EQ(root.kind, K::Network);
}

// A chroot's table: "/" is not a mount of its own, so the file system holding "/" is C:; a mount of
// that same file system elsewhere gets no letter of its own.
TEST(LinuxDrives, RootMissingFromTheTableIsTheFileSystemHoldingRoot) {
    // No row has "/" as its mount point. Device 254:0 does appear, at /mnt/outside, and is the one
    // the root is said to be on.
    const std::string chroot_table =
        "40 25 0:21 / /proc rw - proc proc rw\n"
        "41 25 0:5 / /dev rw - devtmpfs udev rw\n"
        "42 41 0:23 / /dev/pts rw - devpts devpts rw\n"
        "43 25 0:20 / /sys rw - sysfs sysfs rw\n"
        "44 25 254:0 / /mnt/outside rw - ext4 /dev/vda rw\n"
        "45 25 8:2 / /home rw - ext4 /dev/sda2 rw\n";
    using K = plat::LinuxDrive;
    plat::RootFileSystem root{"254:0", K::Fixed};
    std::vector<plat::LinuxDrive> letters = plat::drives_from_mountinfo(chroot_table, 0, root);
    // There is an entry for each letter, used or not, so the index is the drive number.
    ASSERT_EQ(letters.size(), 26u);
    EXPECT_EQ(letters[2].kind, K::Fixed);
    EXPECT_EQ(letters[2].mount_point, "/");
    EXPECT_EQ(letters[3].kind, K::Fixed);
    EXPECT_EQ(letters[3].mount_point, "/home");
    // /mnt/outside is on the root's device and already counts as C:. Had it been given a letter,
    // /home would have moved to E:.
    EXPECT_EQ(letters[4].kind, K::None);

    // With no /proc there is no table at all: C: alone, of the root's own kind.
    plat::RootFileSystem nfs_root{"0:40", K::Network};
    EXPECT_EQ(plat::drive_from_mountinfo("", 0, 2, nfs_root).kind, K::Network);
    EXPECT_EQ(plat::drive_from_mountinfo("", 0, 2, nfs_root).mount_point, "/");
    EXPECT_EQ(plat::drive_from_mountinfo("", 0, 3, nfs_root).kind, K::None);
    // Diskettes do not come from the mount table, so A: is there even when the table is empty.
    EXPECT_EQ(plat::drive_from_mountinfo("", 1, 0, nfs_root).kind, K::Diskette);
}

// A container's root bound from a directory of the host's disk: C: all the same; the same disk
// mounted again and a part of another disk bound elsewhere get no letter.
TEST(LinuxDrives, RootThatIsABindMountIsDriveC) {
    // The first row has /srv/chroot as its mounted part, which would cost another mount its
    // letter, but "/" is C: whatever is mounted there. The extra field "master:1" before the dash
    // shows that the type and source must be looked for after the dash and not at a fixed
    // position.
    const std::string table =
        "600 580 254:0 /srv/chroot / rw,relatime master:1 - ext4 /dev/vda rw\n"
        "601 600 0:60 / /proc rw - proc proc rw\n"
        "602 600 254:0 / /mnt/host rw - ext4 /dev/vda rw\n"
        "603 600 8:2 /exports/data /srv/data rw - ext4 /dev/sda2 rw\n"
        "604 600 8:3 / /scratch rw - xfs /dev/sda3 rw\n";
    using K = plat::LinuxDrive;
    // The root's stat answer must not matter when the table lists "/".
    plat::RootFileSystem elsewhere{"1:1", K::Network};
    std::vector<plat::LinuxDrive> letters = plat::drives_from_mountinfo(table, 0, elsewhere);
    EXPECT_EQ(letters[2].kind, K::Fixed);
    EXPECT_EQ(letters[2].mount_point, "/");
    EXPECT_EQ(letters[2].source, "/dev/vda");
    // The row at /mnt/host repeats the device of C:, and the one at /srv/data mounts just a
    // directory, so D: goes to the last row.
    EXPECT_EQ(letters[3].mount_point, "/scratch");
    EXPECT_EQ(letters[4].kind, K::None);
}

// The file system holding "/" on this machine, as C: would take it without a table.
TEST(LinuxDrives, RootFileSystemOfThisMachineHasADevice) {
    plat::RootFileSystem root = plat::root_file_system();
    struct stat st;
    ASSERT_EQ(stat("/", &st), 0);
    // The same "major:minor" form as the third field of the mount table, since the two are
    // compared as text.
    EXPECT_EQ(root.device, std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
}

// ---- mice from /proc/bus/input/devices ------------------------------------------------------

struct MouseCase {
    const char *what;
    const char *devices;
    bool present, ps2;
};

// The keyboard has the same bus number, 0011, as the PS/2 mouse. Together with a USB mouse it must
// not make the answer PS/2, so the bus counts only for a device that has a mouse handler.
constexpr char kKeyboard[] =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "P: Phys=isa0060/serio0/input0\n"
    "S: Sysfs=/devices/platform/i8042/serio0/input/input0\n"
    "U: Uniq=\n"
    "H: Handlers=sysrq kbd leds event0 \n"
    "B: PROP=0\n"
    "B: EV=120013\n"
    "\n";
constexpr char kPs2Mouse[] =
    "I: Bus=0011 Vendor=0002 Product=0013 Version=0006\n"
    "N: Name=\"VirtualPS/2 VMware VMMouse\"\n"
    "P: Phys=isa0060/serio1/input1\n"
    "S: Sysfs=/devices/platform/i8042/serio1/input/input4\n"
    "U: Uniq=\n"
    "H: Handlers=mouse0 event3 \n"
    "B: PROP=0\n"
    "B: EV=b\n"
    "\n";
constexpr char kUsbMouse[] =
    "I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
    "N: Name=\"Logitech USB Optical Mouse\"\n"
    "P: Phys=usb-0000:00:14.0-2/input0\n"
    "S: Sysfs=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C077.0001/input/input7\n"
    "U: Uniq=\n"
    "H: Handlers=mouse1 event5 \n"
    "B: PROP=0\n"
    "B: EV=17\n"
    "\n";
// Here the mouse handler stands after the event handler, in the other order from the two mice
// above.
constexpr char kTouchpad[] =
    "I: Bus=0011 Vendor=0002 Product=0007 Version=01b1\n"
    "N: Name=\"SynPS/2 Synaptics TouchPad\"\n"
    "P: Phys=isa0060/serio1/input0\n"
    "S: Sysfs=/devices/platform/i8042/serio1/input/input5\n"
    "U: Uniq=\n"
    "H: Handlers=event6 mouse2 \n"
    "B: PROP=5\n"
    "\n";
// A mouse handler on a bus that is neither PS/2 nor USB: present, but not PS/2.
constexpr char kI2cTouchpad[] =
    "I: Bus=0018 Vendor=04f3 Product=311c Version=0100\n"
    "N: Name=\"ELAN0501:00 04F3:311C Touchpad\"\n"
    "P: Phys=i2c-ELAN0501:00\n"
    "S: Sysfs=/devices/pci0000:00/0000:00:15.0/i2c_designware.0/i2c-0/i2c-ELAN0501:00/input/input12\n"
    "U: Uniq=\n"
    "H: Handlers=event9 mouse3 \n"
    "B: PROP=5\n"
    "\n";
// A joystick and a device whose handler only looks like a mouse's.
constexpr char kLookalikes[] =
    "I: Bus=0003 Vendor=045e Product=028e Version=0114\n"
    "N: Name=\"Microsoft X-Box 360 pad\"\n"
    "P: Phys=usb-0000:00:14.0-3/input0\n"
    "H: Handlers=event11 js0 \n"
    "\n"
    "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\n"
    "N: Name=\"Power Button\"\n"
    "P: Phys=PNP0C0C/button/input0\n"
    "H: Handlers=kbd event1 mousedev \n"
    "\n";

TEST(LinuxMouse, HandlersListFindsAMouseWhereverItStands) {
    // These strings are named because the table below keeps just their c_str() pointers, which
    // must stay valid until the loop has ended.
    const std::string ps2_first = std::string(kPs2Mouse) + kKeyboard;
    const std::string keyboard_and_usb = std::string(kKeyboard) + kUsbMouse;
    const std::string usb_and_ps2 = std::string(kKeyboard) + kUsbMouse + kPs2Mouse;
    const std::string laptop = std::string(kKeyboard) + kTouchpad;
    const std::string i2c_laptop = std::string(kKeyboard) + kI2cTouchpad;
    // sizeof counts the terminator, so taking off 2 drops that and the last newline. The final
    // line stays whole and only the blank line that closes the record is missing.
    const std::string no_final_blank = std::string(kUsbMouse, sizeof kUsbMouse - 2);
    const MouseCase cases[] = {
        {"PS/2 mouse listed first", ps2_first.c_str(), true, true},
        {"USB mouse", keyboard_and_usb.c_str(), true, false},
        {"two mice, USB and PS/2", usb_and_ps2.c_str(), true, true},
        {"touchpad on the PS/2 port", laptop.c_str(), true, true},
        {"touchpad on I2C", i2c_laptop.c_str(), true, false},
        {"keyboard only", kKeyboard, false, false},
        {"joystick and a mousedev look-alike", kLookalikes, false, false},
        {"last device without its blank line", no_final_blank.c_str(), true, false},
        {"empty file", "", false, false},
    };
    for (const MouseCase &c : cases) {
        plat::MouseFacts facts = plat::mouse_facts_from_devices(c.devices);
        EXPECT_EQ(facts.present, c.present) << c.what;
        EXPECT_EQ(facts.ps2, c.ps2) << c.what;
    }
}

// Holds on a full system, in a container and in a chroot: it needs /proc/meminfo (extended memory)
// and nothing else of the machine; drives, mouse, video and ports may be anything there is.
TEST(LinuxProbes, AnswerOnThisMachine) {
    if (access("/proc/meminfo", R_OK) != 0)
        GTEST_SKIP() << "needs /proc mounted (extended memory comes from /proc/meminfo)";
    // No configured set, so the exports ask the machine itself. The reset drops any drive answer
    // cached from a made-up one.
    plat::set_probes(nullptr);
    zelvo::sys::reset_survey_state();
    int16_t cpu = ZELVO_CPUTYPE();
    // Exactly one processor bit may be set. Bit 0x0001 is left out of the list, because it stands
    // for the coprocessor and may come with any of them.
    int processor_bits = 0;
    for (int16_t bit : {0x0002, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080})
        if (cpu & bit) ++processor_bits;
    EXPECT_EQ(processor_bits, 1) << std::hex << cpu;
#if defined(__x86_64__)
    // A 64-bit x86 processor has its floating-point unit built in and supports CPUID, so the
    // coprocessor bit and a vendor text must both be there.
    EXPECT_TRUE(cpu & 0x0001);
    EXPECT_NE(std::string(zelvo::sys::cpu_vendor(), 12), std::string(12, '\0'));
#endif
    EXPECT_EQ(ZELVO_MEMORYDATA(1), 640);
    EXPECT_GT(ZELVO_MEMORYDATA(2), 0);
    // Machines of today have far more extended memory than 16 bits of kilobytes can hold, so the
    // value has to stop at 0xFFFF.
    EXPECT_LE(ZELVO_MEMORYDATA(2), 0xFFFF);
    EXPECT_EQ(ZELVO_MEMORYDATA(4), 0);
    EXPECT_EQ(ZELVO_OSVERSION(1, nullptr, 0), -1);
    char text[32];
    ASSERT_EQ(ZELVO_OSVERSION(1, text, sizeof text), 0);
    EXPECT_NE(std::strchr(text, '.'), nullptr) << text;
    ASSERT_EQ(ZELVO_OSVERSION(2, text, sizeof text), 0);
    EXPECT_EQ(text[0], '6') << text;   // Qt 6
    EXPECT_GE(ZELVO_PORTS(1), 0);
    EXPECT_GE(ZELVO_PORTS(2), 0);
    int16_t video = ZELVO_VIDEOTYPE();
    EXPECT_TRUE(video == 0x0020 || video == 0x0004) << video;
    int16_t mouse = ZELVO_MOUSETYPE();
    // No mouse, a mouse of unknown type or a PS/2 mouse: the device list yields just "present" and
    // "PS/2", so the other types cannot come up.
    EXPECT_TRUE(mouse == 0x0001 || mouse == 0x0002 || mouse == 0x0020) << mouse;

    // C: is the file system holding "/" (listed in the mount table or not), a fixed disk of some
    // size or a network drive.
    EXPECT_EQ(ZELVO_GETNEXTDRIVE(1), 2);
    uint16_t kind = 0, size = 0;
    ASSERT_EQ(ZELVO_DRIVEDATA(2, &kind, &size), 0);
    EXPECT_TRUE(kind == 0x0080 || kind == 0x0100) << kind;
    if (kind == 0x0080) {
        // 16-bit DOS values: a disk of 65535 MB or more has no size that can be given.
        struct statvfs fs;
        ASSERT_EQ(statvfs("/", &fs), 0);
        double mb = static_cast<double>(fs.f_blocks) * fs.f_frsize / (1 << 20);
        if (mb >= 65535) {
            EXPECT_EQ(size, 0);
        } else if (mb >= 2) {
            // The reported size is the whole megabytes plus one and goes through 16-bit counts, so
            // it cannot match exactly. The allowance grows with the disk: at 10,000 MB it is
            // 156.25 + 2 = 158.25. Below 2 MB nothing is checked.
            EXPECT_NEAR(size, mb, mb / 64 + 2);
        }
    }
    int listed = 0;
    // The limit of 30 keeps a listing that runs in circles from hanging the test, and it is above
    // 26, so such a listing still fails the last check.
    for (int16_t n = ZELVO_GETNEXTDRIVE(-1); n != -1 && listed < 30; n = ZELVO_GETNEXTDRIVE(n))
        ++listed;
    EXPECT_GE(listed, 1);
    EXPECT_LE(listed, 26);
}

}  // namespace
