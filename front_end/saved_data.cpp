// The saved answers ("User Demographics") and counters ("Registration Counters") of the session's
// INI file; keys that other programs put there are left as they are.
#include "front_end/saved_data.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/profile/profile.h"

namespace {

struct AnswerKey {
    const char *key;
    size_t offset;   // of the field in SessionRecord
    size_t width;    // of the field, terminator included
    bool written;
};

#define ANSWER(key, field, written) \
    AnswerKey{key, offsetof(SessionRecord, field), sizeof(SessionRecord::field), written}

// In the order the keys are read.
constexpr AnswerKey answer_keys[] = {
    //     key                field            written
    ANSWER("First Name",     first_name,      true),
    ANSWER("Initial",        initial,         true),
    ANSWER("Last Name",      last_name,       true),
    ANSWER("Company",        company,         true),
    ANSWER("Address1",       address1,        true),
    ANSWER("Address2",       address2,        true),
    ANSWER("City",           city,            true),
    ANSWER("State",          state,           true),
    ANSWER("Zip",            zip,             true),
    ANSWER("Country",        country,         true),
    ANSWER("Phone",          phone,           true),
    ANSWER("Fax",            fax,             false),
    ANSWER("Age1",           age1,            true),
    ANSWER("Age2",           age2,            true),
    ANSWER("Age3",           age3,            true),
    ANSWER("Age4",           age4,            true),
    ANSWER("Sex",            sex,             false),
    ANSWER("Experience",     experience,      false),
    ANSWER("Purchased From", purchased_from,  false),
    ANSWER("Purchase Date",  purchase_date,   false),
    ANSWER("Serial Number",  serial_number,   false),
    ANSWER("Sex1",           sex1,            true),
    ANSWER("Sex2",           sex2,            true),
    ANSWER("Sex3",           sex3,            true),
    ANSWER("Sex4",           sex4,            true),
    ANSWER("Sex1Text",       sex1_text,       true),
    ANSWER("Sex2Text",       sex2_text,       true),
    ANSWER("Sex3Text",       sex3_text,       true),
    ANSWER("Sex4Text",       sex4_text,       true),
    ANSWER("Child1",         child1,          true),
    ANSWER("Child1Text",     child1_text,     true),
    ANSWER("Survey0A",       survey_a,        true),
    ANSWER("Survey0B",       survey_b,        true),
};

#undef ANSWER

// The keys written, in the order they are written (the captions of the children's buttons come
// before the digits).
constexpr const char *written_keys[] = {
    "First Name", "Initial", "Last Name", "Company", "Address1", "Address2", "City", "State",
    "Zip", "Country", "Phone", "Age1", "Age2", "Age3", "Age4", "Sex1Text", "Sex2Text",
    "Sex3Text", "Sex4Text", "Sex1", "Sex2", "Sex3", "Sex4", "Child1", "Child1Text",
    "Survey0A", "Survey0B",
};

constexpr const AnswerKey *find_answer_key(const char *key)
{
    for (const AnswerKey &entry : answer_keys)
        if (std::string_view(entry.key) == key)
            return &entry;
    return nullptr;
}

// Every written key names a field, and the two lists agree on which keys are written.
constexpr bool written_keys_match()
{
    size_t marked = 0;
    for (const AnswerKey &entry : answer_keys)
        marked += entry.written ? 1 : 0;
    if (marked != std::size(written_keys))
        return false;
    for (const char *key : written_keys) {
        const AnswerKey *entry = find_answer_key(key);
        if (entry == nullptr || !entry->written)
            return false;
    }
    return true;
}
static_assert(written_keys_match());

struct CounterKey {
    const char *key;
    uint16_t CounterRecord::*counter;
};

constexpr CounterKey counter_keys[] = {
    {"Times Registered", &CounterRecord::times_registered},
    {"Times Bypassed",   &CounterRecord::times_bypassed},
    {"Times Run",        &CounterRecord::times_run},
};

constexpr uint16_t counter_limit = 0x7FFF;

char *field_of(SessionRecord *record, const AnswerKey &entry)
{
    return reinterpret_cast<char *>(record) + entry.offset;
}

const char *field_of(const SessionRecord *record, const AnswerKey &entry)
{
    return reinterpret_cast<const char *>(record) + entry.offset;
}

}  // namespace

void read_answers(SessionRecord *record)
{
    for (const AnswerKey &entry : answer_keys)
        zelvo::plat::GetPrivateProfileString(record->demographics_section, entry.key, "",
                                             field_of(record, entry),
                                             static_cast<int>(entry.width), record->ini_file);
    if (record->survey_a[0] == '\0')
        std::strcpy(record->survey_a, "X");
    if (record->survey_b[0] == '\0')
        std::strcpy(record->survey_b, "X");
}

void write_answers(const SessionRecord *record)
{
    // All the keys in one replace of the file (none when nothing changed).
    zelvo::plat::ProfileWriteBatch batch(record->ini_file);
    for (const char *key : written_keys) {
        const AnswerKey *entry = find_answer_key(key);
        // The record's buffers are always terminated; a full field is still cut at its width.
        char value[128];
        std::snprintf(value, sizeof value, "%.*s", static_cast<int>(entry->width - 1),
                      field_of(record, *entry));
        zelvo::plat::WritePrivateProfileString(record->demographics_section, key, value,
                                               record->ini_file);
    }
}

uint16_t counter_from_text(const char *text)
{
    // Counters are 16-bit: a stored number that cannot be one is read as the nearest value that
    // keeps the session sane. A minus sign or no digits mean nothing was counted (0); a number
    // above 65535 is held at 65535, which the saturating increment then leaves alone.
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '+')
        ++text;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        if (value > 0xFFFF)
            return 0xFFFF;
    }
    return static_cast<uint16_t>(value);
}

void read_counters(CounterRecord *counters, const SessionRecord *record)
{
    for (const CounterKey &entry : counter_keys) {
        char text[32] = {};
        zelvo::plat::GetPrivateProfileString(record->counters_section, entry.key, "0", text,
                                             sizeof text, record->ini_file);
        counters->*entry.counter = counter_from_text(text);
    }
}

void write_counters(const CounterRecord *counters, const SessionRecord *record)
{
    zelvo::plat::ProfileWriteBatch batch(record->ini_file);
    for (const CounterKey &entry : counter_keys) {
        char text[8];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(counters->*entry.counter));
        zelvo::plat::WritePrivateProfileString(record->counters_section, entry.key, text,
                                               record->ini_file);
    }
}

void bump_counter(uint16_t *counter)
{
    if (*counter < counter_limit)
        ++*counter;
}

int16_t below_bypass_threshold(const CounterRecord *counters, uint16_t threshold)
{
    return counters->times_bypassed < threshold ? 1 : 0;
}
