// The hardware summary of a session: the survey codes of the services library turned into names
// and code characters, the drive lists and counts, and the dialog that shows them.
#pragma once
#include <cstdint>
#include <span>
#include "front_end/session_record.h"

struct SurveyNameEntry {
    uint16_t mask;   // survey bits that select the entry; 0 ends the table and matches anything
    char name[20];
    char code;
};

// Survey code bits
constexpr uint16_t cpu_unidentified = 0x0002, cpu_8086 = 0x0008, cpu_80286 = 0x0010,
                   cpu_80386 = 0x0020, cpu_80486 = 0x0040, cpu_80586 = 0x0080,
                   cpu_coprocessor = 0x0001;
constexpr uint16_t drive_360k = 0x0004, drive_1200k = 0x0008, drive_720k = 0x0010,
                   drive_1440k = 0x0020, drive_2880k = 0x0040, drive_fixed = 0x0080,
                   drive_cd_rom = 0x0400;

// clang-format off
inline constexpr SurveyNameEntry cpu_names[] = {
    // mask     name        code
    {0x0002, "Unknown",    '0'},
    {0x0010, "80286",      '1'},
    {0x0020, "80386",      '2'},
    {0x0040, "80486",      '3'},
    {0x0080, "80586",      '4'},
    {0x0000, "Unknown",    '0'},
};

inline constexpr SurveyNameEntry coprocessor_names[] = {
    {0x0001, "Present",    '1'},
    {0x0000, "Absent",     '2'},
};

inline constexpr SurveyNameEntry display_names[] = {
    {0x0001, "Unknown",        '0'},
    {0x0002, "None",           '0'},
    {0x0004, "CGA",            '3'},
    {0x0008, "Monochrome CGA", '1'},
    {0x0010, "EGA",            '4'},
    {0x0020, "VGA",            '6'},
    {0x0040, "Hercules",       '2'},
    {0x0080, "PGC",            '5'},
    {0x0100, "Monochrome",     '0'},
    {0x0000, "Unknown",        '0'},
};

inline constexpr SurveyNameEntry floppy_names[] = {
    {0x0004, "(360K)",  '\0'},
    {0x0008, "(1.2M)",  '\0'},
    {0x0010, "(720K)",  '\0'},
    {0x0020, "(1.44M)", '\0'},
    {0x0000, "",        '\0'},
};

inline constexpr SurveyNameEntry mouse_names[] = {
    {0x0001, "None",    '2'},
    {0x0002, "Present", '1'},
    {0x0004, "Serial",  '4'},
    {0x0008, "Bus",     '3'},
    {0x0010, "InPort",  '5'},
    {0x0020, "PS/2",    '6'},
    {0x0040, "HP",      '7'},
    {0x0000, "None",    '2'},
};
// clang-format on

// The first entry whose mask shares a bit with `value`, or the table's last entry (mask 0).
const SurveyNameEntry *find_survey_entry(std::span<const SurveyNameEntry> table, uint16_t value);

// The survey exports the summary asks, in one table so that tests can stand in for the machine.
struct SurveyCalls {
    int16_t (*cpu_type)();
    int32_t (*memory_data)(int16_t which);
    int16_t (*video_type)();
    int16_t (*next_drive)(int16_t previous);
    int16_t (*drive_data)(int16_t drive, uint16_t *kind, uint16_t *size);
    int16_t (*ports)(int16_t which);
    int16_t (*mouse_type)();
    int16_t (*default_printer)(char *buffer, int16_t size);
    int16_t (*os_version)(int16_t which, char *buffer, int16_t size);
};
// Tests: put another table in place (null puts the services library's exports back).
void set_survey_calls(const SurveyCalls *calls);

// Fills the hardware texts, `send_configuration` and code positions 2 to 11 from the survey.
void collect_hardware_summary(SessionRecord *record);

// The count digit of a code position: '0' plus the count, at most '9'.
char count_digit(int count);
