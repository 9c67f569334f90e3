// The form's field tables, the separator blanking and the required-field check on a record.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "front_end/form.h"

namespace {

// Holds the two form tables against the widths of the record's fields and against each other, then
// tries the separator blanking and the required-field check on plain data, with no dialog open.
// Both tables end with an entry whose control is 0; entries() counts up to it and the loops stop
// at it, so a table without it would be read past its end. The order of the entries matters as
// well, because the first empty required field in table order is the one reported.
size_t entries(const FormField *table)
{
    size_t n = 0;
    while (table[n].control != 0)
        ++n;
    return n;
}

TEST(FormTables, EveryValueFieldIsAsWideAsItsMaximumLength)
{
    // A text field read with max_length bytes must fit the record field it lands in.
    struct Width {
        uint16_t field;
        // Size in bytes with the closing zero included, the same way max_length counts.
        size_t width;
    };
    const Width widths[] = {
        {RECORD_FIELD(first_name), sizeof(SessionRecord::first_name)},
        {RECORD_FIELD(initial), sizeof(SessionRecord::initial)},
        {RECORD_FIELD(last_name), sizeof(SessionRecord::last_name)},
        {RECORD_FIELD(company), sizeof(SessionRecord::company)},
        {RECORD_FIELD(address1), sizeof(SessionRecord::address1)},
        {RECORD_FIELD(address2), sizeof(SessionRecord::address2)},
        {RECORD_FIELD(city), sizeof(SessionRecord::city)},
        {RECORD_FIELD(state), sizeof(SessionRecord::state)},
        {RECORD_FIELD(zip), sizeof(SessionRecord::zip)},
        {RECORD_FIELD(country), sizeof(SessionRecord::country)},
        {RECORD_FIELD(phone), sizeof(SessionRecord::phone)},
        {RECORD_FIELD(age1), sizeof(SessionRecord::age1)},
        {RECORD_FIELD(age4), sizeof(SessionRecord::age4)},
        {RECORD_FIELD(sex1), sizeof(SessionRecord::sex1)},
        {RECORD_FIELD(child1), sizeof(SessionRecord::child1)},
    };
    for (const FormField *e = full_form_table; e->control != 0; ++e) {
        // An entry whose value field has no row in widths passes without a check, so a new text
        // field in the record needs a row there too.
        for (const Width &w : widths) {
            if (w.field == e->value_field) {
                EXPECT_EQ(e->max_length, w.width) << "control " << e->control;
            }
        }
    }
}

TEST(FormTables, RequiredFieldsAreTheSixLabelledOnes)
{
    std::set<uint16_t> labelled;
    for (const FormField *e = full_form_table; e->control != 0; ++e)
        if (e->label != 0)
            labelled.insert(e->control);
    EXPECT_EQ(labelled, (std::set<uint16_t>{101, 103, 106, 108, 109, 110}));
    // The closing entry with control 0 is not counted.
    EXPECT_EQ(entries(full_form_table), 27u);
}

TEST(FormTables, RequiredTableHoldsItsEightEntriesOfTheFullTable)
{
    // Positions in the full table counted from 1, hence the minus one below: pick 1 is index 0 and
    // pick 10 is index 9.
    const int picks[] = {1, 3, 5, 6, 7, 8, 9, 10};
    // Has to stop the test on failure, since the loop reads eight entries without looking for the
    // end.
    ASSERT_EQ(entries(required_form_table), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const FormField &a = required_form_table[i];
        const FormField &b = full_form_table[picks[i] - 1];
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "entry " << i;
    }
}

TEST(FormTables, RadioButtonsCarryTheirDigitAndCaptionField)
{
    const FormField *e = full_form_table;
    while (e->control != 120)
        ++e;
    EXPECT_EQ(e->kind, field_radio);
    EXPECT_EQ(e->value_field, RECORD_FIELD(sex2));
    EXPECT_EQ(e->radio_value, 2);
    // Buttons of one group share a value field and differ in the digit, so choosing 120 stores "2"
    // in sex2 and its caption in sex2_text.
    EXPECT_EQ(e->text_field, RECORD_FIELD(sex2_text));
}

TEST(BlankSeparators, ColonsCommasAndSemicolonsBecomeSpaces)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"Smith, Jr.", "Smith  Jr."},
        {"a:b;c,d", "a b c d"},
        {"12 Main St.", "12 Main St."},
        {"", ""},
        {":;,", "   "},
    };
    for (const Case &c : cases) {
        // blank_separators changes the text in place, so each literal is first copied into an
        // array that may be written to.
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.in);
        blank_separators(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(FirstMissing, WalksTheTableInOrder)
{
    // The braces zero the record, which makes each answer an empty string until it is set.
    SessionRecord record{};
    std::strcpy(record.first_name, "Ada");
    std::strcpy(record.last_name, "Byron");
    std::strcpy(record.address1, "1 Main St.");
    std::strcpy(record.state, "OR");
    // City is the first empty required field; the empty Address2 and company do not count.
    const FormField *missing = first_missing_in(&record, full_form_table);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->control, 108);
    EXPECT_EQ(missing->label, 149);

    std::strcpy(record.city, "Salem");
    // The walk now passes the city and the state, already "OR", and stops at the zip.
    missing = first_missing_in(&record, full_form_table);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->control, 110);

    std::strcpy(record.zip, "97301");
    EXPECT_EQ(first_missing_in(&record, full_form_table), nullptr);
    EXPECT_EQ(first_missing_in(&record, required_form_table), nullptr);
}

}  // namespace
