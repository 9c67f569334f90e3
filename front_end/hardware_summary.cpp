// Collecting the hardware summary: survey exports asked in a fixed order, their codes looked up in
// the name tables, the drive loop building the three drive lists and their counts.
#include "front_end/hardware_summary.h"

#include <cstdio>
#include <cstring>

#include "platform/probes/probes.h"
#include "zelvsys.h"

namespace {

constexpr SurveyCalls services_survey = {
    ZELVO_CPUTYPE, ZELVO_MEMORYDATA,     ZELVO_VIDEOTYPE, ZELVO_GETNEXTDRIVE, ZELVO_DRIVEDATA,
    ZELVO_PORTS,   ZELVO_MOUSETYPE,      ZELVO_DEFAULTPRINTER, ZELVO_OSVERSION,
};
const SurveyCalls *survey = &services_survey;

// Drive numbers are letters A to Z; the loop never asks for more than that many drives.
constexpr int drive_letters = 26;

template <size_t N>
void copy_text(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// "%d" of a number, cut to the field.
template <size_t N>
void copy_number(char (&field)[N], int number)
{
    char digits[12];
    std::snprintf(digits, sizeof digits, "%d", number);
    copy_text(field, digits);
}

// Appends to a list field: a separating space when the list is not empty, then the item; never
// past the field's end.
template <size_t N, typename... Args>
void append_item(char (&field)[N], const char *format, Args... args)
{
    size_t length = std::strlen(field);
    if (length > 0 && length + 1 < N) {
        field[length++] = ' ';
        field[length] = '\0';
    }
    std::snprintf(field + length, N - length, format, args...);
}

void bump_digit(char &position)
{
    if (position < '9')
        ++position;
}

void take_drive(SessionRecord *record, int16_t drive, int &fixed_disks)
{
    uint16_t kind = 0;
    uint16_t size = 0;
    survey->drive_data(drive, &kind, &size);
    const char letter = static_cast<char>('A' + drive);
    char *codes = record->codes;

    switch (kind) {
    case drive_360k:
    case drive_1200k:
    case drive_720k:
    case drive_1440k:
        bump_digit(codes[code_floppy_drives]);
        if (std::strlen(record->floppy_drives_text) < 43)
            append_item(record->floppy_drives_text, "%c %s", letter,
                        find_survey_entry(floppy_names, kind)->name);
        break;
    case drive_fixed:
        ++fixed_disks;
        bump_digit(codes[code_hard_drives]);
        if (std::strlen(record->hard_drives_text) < 47) {
            if (fixed_disks <= 3)
                append_item(record->hard_drives_text, "%c (%d)", letter, static_cast<int>(size));
            else
                append_item(record->hard_drives_text, "%c ", letter);
        }
        break;
    case drive_cd_rom:
        bump_digit(codes[code_other_drives]);
        if (std::strlen(record->other_drives_text) < 43)
            append_item(record->other_drives_text, "%c (CD)", letter);
        break;
    default:
        if (std::strlen(record->other_drives_text) < 47)
            append_item(record->other_drives_text, "%c ", letter);
        break;
    }
}

}  // namespace

const SurveyNameEntry *find_survey_entry(std::span<const SurveyNameEntry> table, uint16_t value)
{
    for (const SurveyNameEntry &entry : table)
        if ((entry.mask & value) != 0 || entry.mask == 0)
            return &entry;
    return &table.back();
}

void set_survey_calls(const SurveyCalls *calls) { survey = calls ? calls : &services_survey; }

char count_digit(int count)
{
    if (count <= 0)
        return '0';
    return count >= 9 ? '9' : static_cast<char>('0' + count);
}

void collect_hardware_summary(SessionRecord *record)
{
    if (!record)
        return;
    char *codes = record->codes;
    // Each machine fact is read once for the whole summary.
    const zelvo::plat::ProbeSnapshot snapshot;

    // 1-2. Processor and coprocessor from the same survey value.
    const auto cpu = static_cast<uint16_t>(survey->cpu_type());
    const SurveyNameEntry *entry = find_survey_entry(cpu_names, cpu);
    copy_text(record->cpu_text, entry->name);
    codes[code_cpu] = entry->code;
    entry = find_survey_entry(coprocessor_names, cpu);
    copy_text(record->coprocessor_text, entry->name);
    codes[code_coprocessor] = entry->code;

    // 3. Conventional plus extended memory; expanded memory is not counted.
    const int64_t conventional = survey->memory_data(1);
    const int64_t extended = survey->memory_data(2);
    std::snprintf(record->memory_text, sizeof record->memory_text, "%lld KB",
                  static_cast<long long>(conventional + extended));

    // 4. Display.
    entry = find_survey_entry(display_names, static_cast<uint16_t>(survey->video_type()));
    copy_text(record->display_text, entry->name);
    codes[code_display] = entry->code;

    // 5. Drive counts and lists start empty.
    codes[code_floppy_drives] = '0';
    codes[code_hard_drives] = '0';
    codes[code_other_drives] = '0';
    record->other_drives_text[0] = '\0';
    record->hard_drives_text[0] = '\0';
    record->floppy_drives_text[0] = '\0';
    int fixed_disks = 0;

    // 6. Drive loop, from -1 until the survey answers -1.
    int16_t drive = survey->next_drive(-1);
    for (int asked = 0; drive != -1 && asked < drive_letters; ++asked) {
        if (drive < 0 || drive >= drive_letters)
            break;   // not a drive letter: the survey's answer cannot be used
        take_drive(record, drive, fixed_disks);
        drive = survey->next_drive(drive);
    }

    // 7. Parallel, then serial ports.
    const int16_t parallel = survey->ports(2);
    copy_number(record->parallel_ports_text, parallel);
    codes[code_parallel_ports] = count_digit(parallel);
    const int16_t serial = survey->ports(1);
    copy_number(record->serial_ports_text, serial);
    codes[code_serial_ports] = count_digit(serial);

    // 8. Mouse.
    entry = find_survey_entry(mouse_names, static_cast<uint16_t>(survey->mouse_type()));
    copy_text(record->mouse_text, entry->name);
    codes[code_mouse] = entry->code;

    // 9-10. Printer and versions, each kept inside its field.
    survey->default_printer(record->printer_text, 49);
    record->printer_text[sizeof record->printer_text - 1] = '\0';
    survey->os_version(1, record->dos_version_text, 39);
    record->dos_version_text[sizeof record->dos_version_text - 1] = '\0';
    survey->os_version(2, record->windows_version_text, 39);
    record->windows_version_text[sizeof record->windows_version_text - 1] = '\0';

    // 11. The summary may be sent until the user refuses.
    codes[code_send_configuration] = '1';
    record->send_configuration = 1;
}
