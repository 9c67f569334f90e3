// The printed registration card: the heading with the mailing address and fax number, the
// labelled answers and hardware summary, and the colon-ruled block between the "YYY" marks.
#include "front_end/card_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "front_end/transfer_record.h"
#include "platform/clock/time_source.h"
#include "platform/files/files.h"
#include "platform/module/module.h"
#include "zelvsys.h"

namespace {

// Builds a 56-line registration card from a session record and either returns it as one string or
// writes it to a temporary file, prints that file and deletes it. Both routes first collect the
// record, the date, the system code and the age marks in a CardValues, then let card_part walk a
// table in which each row pairs a format with a function that picks its values. Those values are
// views into the record and the CardValues, so both must outlive the formatting. A hook held in
// one static object runs between closing the file and printing it.
constexpr int card_line_count = 56;
constexpr int max_values = 13;

// Holds what the rows need besides the record's own fields. It borrows the record and does not own
// it.
struct CardValues {
    const SessionRecord *record;
    char date[9];                 // mm/dd/yy
    // Has no room for a terminating zero, so it is read one character at a time through code_char
    // and not as a string.
    char code[code_count];        // the system code
    // Points at string literals, one per child: a comma when the child's age is filled in,
    // otherwise a space.
    const char *age_mark[4];
};

using Values = std::array<std::string_view, max_values>;

template <size_t N>
std::string_view text(const char (&field)[N]) {
    // strnlen stops at the array's size, so a field filled to its last byte without a terminator
    // is still read within bounds. N is deduced from the array, which is why a plain pointer
    // cannot be passed.
    return std::string_view(field, strnlen(field, N));
}

// The hardware texts go on the card only when the summary may be sent.
template <size_t N>
std::string_view hardware(const CardValues &v, const char (&field)[N]) {
    // A withheld text becomes an empty view and not a missing row, so the label, the colons and
    // the 56-line count stay the same either way.
    return v.record->send_configuration ? text(field) : std::string_view{};
}

// The length is fixed at one, so each code position yields exactly one character on the card
// whatever its value. The view points into `v`, which must still exist when the line is formatted.
std::string_view code_char(const CardValues &v, int i) { return std::string_view(&v.code[i], 1); }

struct CardLine {
    const char *format;
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer and keeps the table constexpr. Everything they need has to come in through `v`.
    Values (*values)(const CardValues &v);
};

// Serves rows without placeholders; format_line never reads the empty array it returns.
constexpr Values none(const CardValues &) { return {}; }

// The card, line by line: the format and what fills its %s and %c, left to right.
constexpr CardLine card_lines[card_line_count] = {
    /*  1 */ {"", none},
    /*  2 */ {"    %s", [](const CardValues &v) { return Values{text(v.record->product_name)}; }},
    /*  3 */ {"    Registration Card                       Today's date: %s",
              [](const CardValues &v) { return Values{std::string_view(v.date)}; }},
    /*  4 */ {"", none},
    /*  5 */ {"    Please mail this Zelvo to:", none},
    /*  6 */ {"", none},
    /*  7 */ {"\t\t\t%s", [](const CardValues &v) { return Values{text(v.record->company_name)}; }},
    /*  8 */ {"\t\t\t%s", [](const CardValues &v) { return Values{text(v.record->mail_address1)}; }},
    /*  9 */ {"\t\t\t%s", [](const CardValues &v) { return Values{text(v.record->mail_address2)}; }},
    /* 10 */ {"", none},
    /* 11 */ {"    or, FAX this sheet (NO COVER SHEET REQUIRED) to:  %s",
              [](const CardValues &v) { return Values{text(v.record->fax_number)}; }},
    /* 12 */ {"", none},
    /* 13 */ {"            Product code: %s%s",
              [](const CardValues &v) {
                  return Values{text(v.record->client_code), text(v.record->product_code)};
              }},
    /* 14 */ {"              First name: %s", [](const CardValues &v) { return Values{text(v.record->first_name)}; }},
    /* 15 */ {"                 Initial: %s", [](const CardValues &v) { return Values{text(v.record->initial)}; }},
    /* 16 */ {"               Last name: %s", [](const CardValues &v) { return Values{text(v.record->last_name)}; }},
    /* 17 */ {"                 Company: %s", [](const CardValues &v) { return Values{text(v.record->company)}; }},
    /* 18 */ {"", none},
    /* 19 */ {"                Address1: %s", [](const CardValues &v) { return Values{text(v.record->address1)}; }},
    /* 20 */ {"                Address2: %s", [](const CardValues &v) { return Values{text(v.record->address2)}; }},
    /* 21 */ {"                    City: %s", [](const CardValues &v) { return Values{text(v.record->city)}; }},
    /* 22 */ {"                   State: %s", [](const CardValues &v) { return Values{text(v.record->state)}; }},
    /* 23 */ {"                Zip Code: %s", [](const CardValues &v) { return Values{text(v.record->zip)}; }},
    /* 24 */ {"                 Country: %s", [](const CardValues &v) { return Values{text(v.record->country)}; }},
    /* 25 */ {"", none},
    /* 26 */ {"                   Phone: %s", [](const CardValues &v) { return Values{text(v.record->phone)}; }},
    /* 27 */ {"                Children: %s", [](const CardValues &v) { return Values{text(v.record->child1_text)}; }},
    /* 28 */ {"                 Child 1: %s%s %s",
              [](const CardValues &v) {
                  // Age "7" with a sex text of "Girl" prints "7, Girl". With an empty age the mark
                  // is a space, so no stray comma appears before the sex text.
                  return Values{text(v.record->age1), v.age_mark[0], text(v.record->sex1_text)};
              }},
    /* 29 */ {"                 Child 2: %s%s %s",
              [](const CardValues &v) {
                  return Values{text(v.record->age2), v.age_mark[1], text(v.record->sex2_text)};
              }},
    /* 30 */ {"                 Child 3: %s%s %s",
              [](const CardValues &v) {
                  return Values{text(v.record->age3), v.age_mark[2], text(v.record->sex3_text)};
              }},
    /* 31 */ {"                 Child 4: %s%s %s",
              [](const CardValues &v) {
                  return Values{text(v.record->age4), v.age_mark[3], text(v.record->sex4_text)};
              }},
    /* 32 */ {"", none},
    /* 33 */ {"           Computer type: %s", [](const CardValues &v) { return Values{hardware(v, v.record->cpu_text)}; }},
    /* 34 */ {"             Coprocessor: %s", [](const CardValues &v) { return Values{hardware(v, v.record->coprocessor_text)}; }},
    /* 35 */ {"            Monitor type: %s", [](const CardValues &v) { return Values{hardware(v, v.record->display_text)}; }},
    /* 36 */ {"                  Memory: %s", [](const CardValues &v) { return Values{hardware(v, v.record->memory_text)}; }},
    /* 37 */ {"             Hard drives: %s", [](const CardValues &v) { return Values{hardware(v, v.record->hard_drives_text)}; }},
    /* 38 */ {"           Floppy drives: %s", [](const CardValues &v) { return Values{hardware(v, v.record->floppy_drives_text)}; }},
    /* 39 */ {"            Other drives: %s", [](const CardValues &v) { return Values{hardware(v, v.record->other_drives_text)}; }},
    /* 40 */ {"          Parallel ports: %s", [](const CardValues &v) { return Values{hardware(v, v.record->parallel_ports_text)}; }},
    /* 41 */ {"                 Printer: %s", [](const CardValues &v) { return Values{hardware(v, v.record->printer_text)}; }},
    /* 42 */ {"            Serial Ports: %s", [](const CardValues &v) { return Values{hardware(v, v.record->serial_ports_text)}; }},
    /* 43 */ {"                   Mouse: %s", [](const CardValues &v) { return Values{hardware(v, v.record->mouse_text)}; }},
    /* 44 */ {"             DOS version: %s", [](const CardValues &v) { return Values{hardware(v, v.record->dos_version_text)}; }},
    /* 45 */ {"         Windows version: %s", [](const CardValues &v) { return Values{hardware(v, v.record->windows_version_text)}; }},
    /* 46 */ {"                    Code: %c%c%c%c%c%c%c%c%c%c%c%c",
              [](const CardValues &v) {
                  // Starts with every view empty. The loop fills one entry for each %c of the
                  // format, so code_count has to match the twelve placeholders written there.
                  Values out{};
                  for (int i = 0; i < code_count; ++i)
                      out[i] = code_char(v, i);
                  return out;
              }},
    /* 47 */ {"", none},
    /* 48 */ {"     %s:%s%s :%s :%s :",
              [](const CardValues &v) {
                  // The opening mark fills the first %s, directly before the first colon. With
                  // codes "AB" and "12", first name "Ann" and initial "J" the line reads "YYY:AB12
                  // :Ann :J :" after its indent.
                  return Values{"YYY", text(v.record->client_code), text(v.record->product_code),
                                text(v.record->first_name), text(v.record->initial)};
              }},
    /* 49 */ {"     :%s :%s :",
              [](const CardValues &v) { return Values{text(v.record->last_name), text(v.record->company)}; }},
    /* 50 */ {"     :%s :%s :",
              [](const CardValues &v) { return Values{text(v.record->address1), text(v.record->address2)}; }},
    /* 51 */ {"     :%s :%s :%s : %s:",
              [](const CardValues &v) {
                  // The blank stands before the country and not after it, unlike the other fields.
                  // Rome, no state, 00100 and Italy give ":Rome : :00100 : Italy:", so an empty
                  // field still keeps its colons.
                  return Values{text(v.record->city), text(v.record->state), text(v.record->zip),
                                text(v.record->country)};
              }},
    /* 52 */ {"     :%s :", [](const CardValues &v) { return Values{text(v.record->phone)}; }},
    /* 53 */ {"     :%s :", [](const CardValues &v) { return Values{text(v.record->child1_text)}; }},
    /* 54 */ {"     :%s :%s :%s :%s :%s :%s :%s :%s :",
              [](const CardValues &v) {
                  // The ages go in without their comma marks here, since the colons already
                  // separate them. The order is age then sex, child by child, and must match the
                  // eight placeholders.
                  return Values{text(v.record->age1), text(v.record->sex1_text),
                                text(v.record->age2), text(v.record->sex2_text),
                                text(v.record->age3), text(v.record->sex3_text),
                                text(v.record->age4), text(v.record->sex4_text)};
              }},
    /* 55 */ {"     :%s :%s :%s :%s :",
              [](const CardValues &v) {
                  return Values{hardware(v, v.record->memory_text), hardware(v, v.record->printer_text),
                                hardware(v, v.record->dos_version_text),
                                hardware(v, v.record->windows_version_text)};
              }},
    /* 56 */ {"     :%c :%c :%c :%c :%c :%c :%c :%c :%c :%c :%c :%c :%s",
              [](const CardValues &v) {
                  Values out{};
                  for (int i = 0; i < code_count; ++i)
                      out[i] = code_char(v, i);
                  // The mark goes in at the index just after the last code character, where the
                  // format's only %s picks it up.
                  out[code_count] = "YYY";
                  return out;
              }},
};

// The last line of each of the twelve writes.
constexpr int write_ends[] = {12, 22, 26, 27, 32, 36, 41, 45, 47, 54, 55, 56};

// Puts the values into the format in order; "%s" and "%c" each take the next one.
void format_line(std::string &out, const char *format, const Values &values) {
    // Counts placeholders across the line; it moves on only when one is met, so values match by
    // order and not by type.
    size_t next = 0;
    for (const char *f = format; *f != '\0'; ++f) {
        // "%s" and "%c" are handled alike because both receive a view. Any other percent sign is
        // copied as it stands, and the test of f[1] cannot run past the end because the terminator
        // fails it.
        if (f[0] == '%' && (f[1] == 's' || f[1] == 'c')) {
            // The value is appended as plain text and never scanned again, so a "%s" typed by the
            // user prints literally.
            out.append(values[next++]);
            ++f;
        } else {
            out.push_back(*f);
        }
    }
}

// The record must not be null. It is taken as non-const because build_system_code works on it, and
// that happens before any line is formatted.
CardValues card_values(SessionRecord *record) {
    CardValues v{};
    v.record = record;
    // 1. The survey characters into `codes`, then the system code.
    build_system_code(record, v.code);
    // 2. Today's date as mm/dd/yy.
    zelvo::plat::DosDate today = zelvo::plat::time_source().get_date();
    // Keeps each part to two digits so that the date always fits its nine bytes: 1996 becomes 96
    // and 2003 becomes 3, printed as "03".
    auto two_digits = [](int n) { return static_cast<unsigned>(n < 0 ? -n : n) % 100u; };
    std::snprintf(v.date, sizeof v.date, "%02u/%02u/%02u", two_digits(today.month),
                  two_digits(today.day), two_digits(today.year));
    const char *ages[4] = {record->age1, record->age2, record->age3, record->age4};
    // Only the first character is tested, so an age counts as given as soon as its text is not
    // empty.
    for (int i = 0; i < 4; ++i)
        v.age_mark[i] = ages[i][0] != '\0' ? "," : " ";
    return v;
}

// The lines from `first` up to `last` (1-based, inclusive), each but line 56 with its LF CR.
std::string card_part(const CardValues &v, int first, int last) {
    // `first` and `last` count from 1 while the table starts at 0, hence the "line - 1" below.
    std::string out;
    for (int line = first; line <= last; ++line) {
        format_line(out, card_lines[line - 1].format, card_lines[line - 1].values(v));
        // The test looks at the line's place in the whole card, not in this part. That makes the
        // twelve parts, joined in order, equal to the text of format_card_text.
        if (line < card_line_count)
            out.append("\n\r");
    }
    return out;
}

// Deletes the card file on every way out.
struct CardFile {
    // An empty path means there is nothing to delete, which is the state before a name has been
    // obtained.
    char path[260] = {};
    ~CardFile() {
        if (path[0] != '\0')
            zelvo::plat::delete_file(path);
    }
};

struct Hook {
    void (*fn)(const char *, void *) = nullptr;
    void *context = nullptr;
};

Hook &written_hook() {
    // One hook is shared by the whole program, and setting a new one replaces the last.
    static Hook h;
    return h;
}

}  // namespace

std::string format_card_text(SessionRecord *record) {
    CardValues v = card_values(record);
    return card_part(v, 1, card_line_count);
}

int16_t write_card_text(SessionRecord *record) {
    // 1 and 2. The system code and the date.
    CardValues v = card_values(record);

    // 3. A new temporary file named "reg...".
    CardFile card;
    if (zelvo::plat::GetTempFileName("reg", card.path) == 0) {
        // Cleared so that the destructor does not try to delete a file that was never made.
        card.path[0] = '\0';
        return card_not_created;
    }
    // 4. Open it for writing.
    zelvo::plat::HFILE file = zelvo::plat::create_private_file(card.path);
    if (file == zelvo::plat::HFILE_ERROR)
        return card_not_created;

    // 5. Twelve writes, each a group of lines formatted at once.
    int first = 1;
    // `first` follows on from the previous end, giving 1-12, 13-22, 23-26, 27 and so on up to 56.
    // The ends must therefore rise and finish with 56, or lines would be repeated or lost.
    for (int last : write_ends) {
        std::string part = card_part(v, first, last);
        const auto size = static_cast<int32_t>(part.size());
        // A short write counts as a failure too, since part of the card would be missing.
        if (zelvo::plat::write_file(file, part.data(), size) != size) {
            // Closed by hand before returning, because CardFile deletes the file by its path and
            // knows nothing of the open handle.
            zelvo::plat::close_file(file);
            return card_write_failed;
        }
        first = last + 1;
    }
    // 6. Close it; a close that fails has not put the whole card on the disk.
    if (zelvo::plat::close_file(file) != 0)
        return card_write_failed;

    // Runs while the file is closed and still on disk. The path is valid only during the call,
    // because both the buffer and the file go when this function returns.
    if (written_hook().fn != nullptr)
        written_hook().fn(card.path, written_hook().context);

    // 7 to 9. Print with the Print Setup dialog offered; the file goes whatever the result.
    return ZELVO_PRINT(card.path, 1);
}

void on_card_file_written(void (*hook)(const char *path, void *context), void *context) {
    // A null `hook` switches the callback off again.
    written_hook() = Hook{hook, context};
}
