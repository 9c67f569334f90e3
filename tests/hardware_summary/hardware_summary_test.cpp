// The hardware summary: name-table lookups, the drive loop with its counts and list limits, the
// order of the survey calls, and the code characters left in the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front_end/hardware_summary.h"
#include "platform/probes/probes.h"

namespace {

// Puts an invented machine behind the survey's function table and checks what
// collect_hardware_summary makes of it. Each test changes the fixture's FakeMachine and calls
// collect; the summary's questions then reach the fake functions, which log themselves and answer
// from that machine through one shared pointer. The checks read the record's texts and code
// characters, or the log. The last test stands apart from the fixture and counts the reads made by
// the Linux probes.
struct Drive {
    uint16_t kind;
    uint16_t size;
};

// A machine the summary asks instead of the services library's survey.
struct FakeMachine {
    int16_t cpu = cpu_80486 | cpu_coprocessor;
    // Together with the extended memory this gives the round total the tests expect: 640 + 15360 =
    // 16000 KB.
    int32_t conventional = 640;
    int32_t extended = 15360;
    int16_t video = 0x0020;
    std::vector<Drive> drives;   // drive d is drives[d]; kind 0 means no drive there
    int16_t parallel = 1;
    int16_t serial = 2;
    int16_t mouse = 0x0020;
    std::string printer = "PDF on CUPS";
    std::string dos = "6.22";
    std::string windows = "3.10";
    std::vector<std::string> calls;
};

// The survey table holds plain functions without a context argument, so the fakes find their
// machine here. It is valid only between SetUp and TearDown.
FakeMachine *machine = nullptr;

void note(const std::string &call) { machine->calls.push_back(call); }

int16_t fake_cpu() { note("cpu"); return machine->cpu; }
int32_t fake_memory(int16_t which)
{
    note("memory " + std::to_string(which));
    // A question other than 1 or 2 gets an absurd figure, which would spoil the memory total and
    // show the mistake.
    return which == 1 ? machine->conventional : which == 2 ? machine->extended : 999999;
}
int16_t fake_video() { note("video"); return machine->video; }
// Gives the next drive after `previous`, so -1 starts the search at drive 0 and a result of -1
// ends it. With drives at 0 and 2 the answers run 0, 2, -1.
int16_t fake_next_drive(int16_t previous)
{
    note("next " + std::to_string(previous));
    for (int d = previous + 1; d < static_cast<int>(machine->drives.size()); ++d)
        if (machine->drives[d].kind != 0)
            return static_cast<int16_t>(d);
    return -1;
}
int16_t fake_drive_data(int16_t drive, uint16_t *kind, uint16_t *size)
{
    // Asking for a drive beyond the list makes at() throw, so a stray drive number fails the test
    // instead of reading garbage.
    note("drive " + std::to_string(drive));
    *kind = machine->drives.at(drive).kind;
    *size = machine->drives.at(drive).size;
    return 0;
}
int16_t fake_ports(int16_t which)
{
    note("ports " + std::to_string(which));
    return which == 2 ? machine->parallel : machine->serial;
}
int16_t fake_mouse() { note("mouse"); return machine->mouse; }
int16_t fake_printer(char *buffer, int16_t size)
{
    note("printer " + std::to_string(size));
    // `size` is the longest text, not the buffer's length: the buffer needs one more byte for the
    // terminator. A size of 49 thus fills up to 50 bytes.
    std::snprintf(buffer, size + 1, "%s", machine->printer.c_str());
    return 0;
}
int16_t fake_os(int16_t which, char *buffer, int16_t size)
{
    note("os " + std::to_string(which) + " " + std::to_string(size));
    std::snprintf(buffer, size + 1, "%s", (which == 1 ? machine->dos : machine->windows).c_str());
    return 0;
}

// The order must match the members of SurveyCalls. The processor, video and mouse functions have
// the same signature, so swapping them would still compile.
constexpr SurveyCalls fake_survey = {fake_cpu,   fake_memory, fake_video,   fake_next_drive, fake_drive_data,
                                     fake_ports, fake_mouse,  fake_printer, fake_os};

class HardwareSummary : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = &fake;
        set_survey_calls(&fake_survey);
        std::memset(&record, 0, sizeof record);
        // Codes the summary does not write keep their X, which lets a test see them in the whole
        // string.
        std::memset(record.codes, 'X', code_count);
        record.codes[code_count] = '\0';
    }
    void TearDown() override
    {
        // Taken out before the pointer is cleared, because a fake called afterwards would go
        // through a null machine.
        set_survey_calls(nullptr);
        machine = nullptr;
    }
    void collect() { collect_hardware_summary(&record); }
    // Puts drives of one kind on the letters from `first` on.
    void add_drives(int first, int count, uint16_t kind, uint16_t size = 0)
    {
        // Slots skipped over by the resize have kind 0 and so count as no drive.
        if (fake.drives.size() < static_cast<size_t>(first + count))
            fake.drives.resize(first + count);
        // Sizes rise by 100 to tell the drives apart: five from 101 give 101, 201, 301, 401 and
        // 501.
        for (int i = 0; i < count; ++i)
            fake.drives[first + i] = {kind, static_cast<uint16_t>(size + 100 * i)};
    }
    char code(int position) const { return record.codes[position]; }

    FakeMachine fake;
    SessionRecord record;
};

// A value that shares no bit with the table still gets an entry, the last one, so callers need no
// null check. Display 0x8000 ends at "Unknown" that way, and the 2.88 MB diskette at an empty
// name.
TEST(FindSurveyEntry, FirstEntrySharingABitWins)
{
    struct Case {
        std::span<const SurveyNameEntry> table;
        uint16_t value;
        const char *name;
        char code;
    };
    const Case cases[] = {
        {cpu_names, 0x0040, "80486", '3'},
        {cpu_names, 0x0008, "Unknown", '0'},          // 8086: no entry of its own
        {cpu_names, 0x0003, "Unknown", '0'},          // unidentified, with coprocessor
        {cpu_names, 0x0042, "Unknown", '0'},          // the earlier entry wins
        {coprocessor_names, 0x0003, "Present", '1'},
        {coprocessor_names, 0x0040, "Absent", '2'},
        {display_names, 0x0008, "Monochrome CGA", '1'},
        {display_names, 0x0100, "Monochrome", '0'},
        {display_names, 0x8000, "Unknown", '0'},      // outside the table
        {mouse_names, 0x0040, "HP", '7'},
        {mouse_names, 0x0000, "None", '2'},
        {floppy_names, 0x0040, "", '\0'},             // 2.88 MB has no diskette name
    };
    for (const Case &c : cases) {
        const SurveyNameEntry *entry = find_survey_entry(c.table, c.value);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->name, c.name) << "value " << c.value;
        EXPECT_EQ(entry->code, c.code) << "value " << c.value;
    }
}

// A count has a single character in the codes, so it is held within '0' to '9'.
TEST(CountDigit, StopsAtNineAndNeverGoesBelowZero)
{
    EXPECT_EQ(count_digit(0), '0');
    EXPECT_EQ(count_digit(4), '4');
    EXPECT_EQ(count_digit(9), '9');
    EXPECT_EQ(count_digit(12), '9');
    EXPECT_EQ(count_digit(-1), '0');
}

// The whole log is compared, so an extra or repeated question fails as well as a wrong order. The
// drive loop alternates "next" and "drive" until "next 2" finds nothing.
TEST_F(HardwareSummary, AsksTheSurveyInItsOrder)
{
    add_drives(0, 1, drive_1440k);
    add_drives(2, 1, drive_fixed, 101);
    collect();
    const std::vector<std::string> expected = {
        "cpu",     "memory 1", "memory 2", "video",   "next -1", "drive 0",  "next 0",
        "drive 2", "next 2",   "ports 2",  "ports 1", "mouse",   "printer 49", "os 1 39", "os 2 39",
    };
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(HardwareSummary, FillsTextsAndCodesOfAnOrdinaryMachine)
{
    add_drives(0, 2, drive_1440k);
    // Changes only the kind; the size of 100 from add_drives stays and must not show, as a
    // diskette's text comes from its kind.
    fake.drives[1].kind = drive_1200k;
    add_drives(2, 1, drive_fixed, 541);
    collect();
    EXPECT_STREQ(record.cpu_text, "80486");
    EXPECT_STREQ(record.coprocessor_text, "Present");
    EXPECT_STREQ(record.memory_text, "16000 KB");
    EXPECT_STREQ(record.display_text, "VGA");
    EXPECT_STREQ(record.floppy_drives_text, "A (1.44M) B (1.2M)");
    EXPECT_STREQ(record.hard_drives_text, "C (541)");
    EXPECT_STREQ(record.other_drives_text, "");
    EXPECT_STREQ(record.parallel_ports_text, "1");
    EXPECT_STREQ(record.serial_ports_text, "2");
    EXPECT_STREQ(record.mouse_text, "PS/2");
    EXPECT_STREQ(record.printer_text, "PDF on CUPS");
    EXPECT_STREQ(record.dos_version_text, "6.22");
    EXPECT_STREQ(record.windows_version_text, "3.10");
    // Positions 0 and 1 belong to the survey answers and stay as preset.
    EXPECT_STREQ(record.codes, "XX3161212610");
    // SetUp zeroed this flag, so the 1 comes from the summary itself.
    EXPECT_EQ(record.send_configuration, 1);
}

TEST_F(HardwareSummary, An8086IsUnknownWithCodeZero)
{
    fake.cpu = cpu_8086;
    collect();
    EXPECT_STREQ(record.cpu_text, "Unknown");
    EXPECT_EQ(code(code_cpu), '0');
    EXPECT_STREQ(record.coprocessor_text, "Absent");
    EXPECT_EQ(code(code_coprocessor), '2');
}

// One value is looked up in two tables: 0x0003 shares no bit with a named processor but does share
// one with the coprocessor entry.
TEST_F(HardwareSummary, UnidentifiedProcessorWithCoprocessor)
{
    fake.cpu = 0x0003;
    collect();
    EXPECT_STREQ(record.cpu_text, "Unknown");
    EXPECT_EQ(code(code_cpu), '0');
    EXPECT_STREQ(record.coprocessor_text, "Present");
    EXPECT_EQ(code(code_coprocessor), '1');
}

TEST_F(HardwareSummary, McgaShowsAsMonochromeCga)
{
    fake.video = 0x0008;
    collect();
    EXPECT_STREQ(record.display_text, "Monochrome CGA");
    EXPECT_EQ(code(code_display), '1');
}

// Only the first three disks show a size. F and G have 401 and 501 but appear as bare letters,
// each with a space of its own before the separator.
TEST_F(HardwareSummary, FiveFixedDisksListThreeSizesThenLetters)
{
    add_drives(2, 5, drive_fixed, 101);
    collect();
    EXPECT_STREQ(record.hard_drives_text, "C (101) D (201) E (301) F  G ");
    EXPECT_EQ(code(code_hard_drives), '5');
}

// The three sized items take 23 characters and each bare letter adds 3, so F to M bring the list
// to 23 + 24 = 47. N is left out of the text but still counted, and 12 is written as '9'.
TEST_F(HardwareSummary, TwelveFixedDisksCountNineAndTheListStaysInItsField)
{
    add_drives(2, 12, drive_fixed, 101);
    collect();
    EXPECT_EQ(code(code_hard_drives), '9');
    EXPECT_LE(std::strlen(record.hard_drives_text), 49u);
    // Items stop once the list reaches 47 characters; the count goes on.
    EXPECT_STREQ(record.hard_drives_text, "C (101) D (201) E (301) F  G  H  I  J  K  L  M ");
}

// Both drives are listed, but only the CD-ROM is counted, hence '1' beside two letters. The empty
// letter D is skipped.
TEST_F(HardwareSummary, CdRomAndNetworkDriveGoToOtherDrives)
{
    add_drives(2, 1, drive_fixed, 200);
    add_drives(4, 1, drive_cd_rom);
    add_drives(5, 1, 0x1000);   // a network drive
    collect();
    EXPECT_STREQ(record.other_drives_text, "E (CD) F ");
    EXPECT_EQ(code(code_other_drives), '1');
    EXPECT_EQ(code(code_hard_drives), '1');
}

// An empty diskette name sends the drive to the other list as a bare letter, and neither count
// includes it.
TEST_F(HardwareSummary, A288DisketteIsAnOtherDriveAndNotCounted)
{
    add_drives(0, 1, drive_2880k);
    add_drives(1, 1, drive_720k);
    collect();
    EXPECT_STREQ(record.other_drives_text, "A ");
    EXPECT_STREQ(record.floppy_drives_text, "B (720K)");
    EXPECT_EQ(code(code_floppy_drives), '1');
    EXPECT_EQ(code(code_other_drives), '0');
}

// Four items take 39 characters, so a fifth is still added and makes 49; the sixth is refused. The
// count goes on to all seven.
TEST_F(HardwareSummary, DisketteListStopsAfterItsFifthItem)
{
    add_drives(0, 7, drive_1440k);
    collect();
    EXPECT_STREQ(record.floppy_drives_text, "A (1.44M) B (1.44M) C (1.44M) D (1.44M) E (1.44M)");
    EXPECT_EQ(code(code_floppy_drives), '7');
}

// Six items take 41 characters, still under 47, so a seventh is added and makes 48; there the list
// stops.
TEST_F(HardwareSummary, ManyCdRomsStayInTheirField)
{
    add_drives(0, 26, drive_cd_rom);
    collect();
    EXPECT_EQ(std::strlen(record.other_drives_text), 48u);   // seven items of "x (CD)"
    EXPECT_EQ(code(code_other_drives), '9');
}

TEST_F(HardwareSummary, SurveyValuesOutsideTheTablesGetTheLastEntry)
{
    fake.cpu = static_cast<int16_t>(0x8000);
    fake.video = static_cast<int16_t>(0x4000);
    fake.mouse = -1;   // every bit: the first entry wins
    // The text shows the number as it came, while the code character is held at '0'.
    fake.parallel = -1;
    fake.serial = 15;
    collect();
    EXPECT_STREQ(record.cpu_text, "Unknown");
    EXPECT_STREQ(record.display_text, "Unknown");
    EXPECT_STREQ(record.mouse_text, "None");
    EXPECT_STREQ(record.parallel_ports_text, "-1");
    EXPECT_EQ(code(code_parallel_ports), '0');
    EXPECT_EQ(code(code_serial_ports), '9');
}

// The summary must pass each field's limit to the survey, 49 for the printer and 39 for the
// versions, since the fakes cut to whatever size they are given.
TEST_F(HardwareSummary, OverlongSurveyTextsAreCutToTheirFields)
{
    fake.printer = std::string(80, 'P');
    fake.dos = std::string(60, 'D');
    fake.windows = std::string(60, 'W');
    // The two add up to 4294967294, beyond a signed 32-bit number, so a sum kept in one would come
    // out wrong.
    fake.conventional = 2147483647;
    fake.extended = 2147483647;
    collect();
    EXPECT_EQ(std::strlen(record.printer_text), 49u);
    EXPECT_EQ(std::strlen(record.dos_version_text), 39u);
    EXPECT_EQ(std::strlen(record.windows_version_text), 39u);
    EXPECT_STREQ(record.memory_text, "4294967294 KB");
}

// A survey that keeps answering the same drive must not hang the session.
int16_t stuck_next_drive(int16_t) { return 2; }

TEST_F(HardwareSummary, ADriveLoopThatNeverEndsIsBounded)
{
    add_drives(2, 1, drive_fixed, 300);
    // Only the search for the next drive is replaced; the drive's data still comes from the fake
    // machine, so drive 2 is a valid fixed disk every time.
    SurveyCalls stuck = fake_survey;
    stuck.next_drive = stuck_next_drive;
    set_survey_calls(&stuck);
    // That this call returns at all is the main check; the lines below show that the count and the
    // text stayed within bounds too.
    collect();
    EXPECT_EQ(code(code_hard_drives), '9');
    EXPECT_LE(std::strlen(record.hard_drives_text), 49u);
}

}  // namespace

// The summary asked of this machine: each of the Linux probes' sources (serial ports, input
// devices, memory figures) is read once for the whole summary, however often the survey asks.
TEST(HardwareSummaryOfThisMachine, ReadsEachMachineSourceOnce)
{
    zelvo::plat::set_probes(nullptr);
    SessionRecord record;
    std::memset(&record, 0, sizeof record);
    // The counters run on from earlier reads, so only the differences mean anything.
    const zelvo::plat::ProbeSourceReads before = zelvo::plat::linux_probe_source_reads();
    collect_hardware_summary(&record);
    const zelvo::plat::ProbeSourceReads after = zelvo::plat::linux_probe_source_reads();
    EXPECT_EQ(after.serial_ports - before.serial_ports, 1);
    EXPECT_EQ(after.input_devices - before.input_devices, 1);
    EXPECT_EQ(after.memory - before.memory, 1);
    // The next summary reads them again.
    collect_hardware_summary(&record);
    EXPECT_EQ(zelvo::plat::linux_probe_source_reads().serial_ports - after.serial_ports, 1);
}
