// The scripted user's answers: the key table, the sample registration and the answers file
// (UTF-8 on disk, Windows-1252 in memory, as the card's fields hold text).
#include "platform/answers/answers.h"

#include <QString>
#include <QStringDecoder>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/ui/text_codec.h"

namespace zelvo::plat {

namespace {

using K = AnswerKind;

// clang-format off
const std::vector<AnswerKey> keys = {
    //  key                    kind             control longest required
    {"First Name",          K::text,          101, 49,  true},
    {"Initial",             K::text,          102, 1,   false},
    {"Last Name",           K::text,          103, 49,  true},
    {"Company",             K::text,          105, 99,  false},
    {"Address1",            K::text,          106, 99,  true},
    {"Address2",            K::text,          107, 99,  false},
    {"City",                K::text,          108, 49,  true},
    {"State",               K::text,          109, 49,  true},
    {"Zip",                 K::text,          110, 15,  true},
    {"Country",             K::text,          154, 49,  false},
    {"Phone",               K::text,          111, 31,  false},
    {"Child1",              K::radio,         171, 4,   false},
    {"Age1",                K::text,          113, 3,   false},
    {"Sex1",                K::radio,         114, 2,   false},
    {"Age2",                K::text,          116, 3,   false},
    {"Sex2",                K::radio,         119, 2,   false},
    {"Age3",                K::text,          117, 3,   false},
    {"Sex3",                K::radio,         121, 2,   false},
    {"Age4",                K::text,          118, 3,   false},
    {"Sex4",                K::radio,         123, 2,   false},
    {"Send Hardware",       K::yes_no,        139, 0,   false},
    {"Outside Line",        K::outside_line,  143, 20,  false},
    {"Dial One",            K::yes_no,        159, 0,   false},
    {"Print Copy",          K::yes_no,        124, 0,   false},
    {"Method",              K::choice,        106, 0,   false},
    {"On Problem",          K::choice,        108, 1,   false},
};
// clang-format on

// The captions of the radio groups, by the number of choices.
const char *const sex_captions[] = {"Male", "Female"};
// Indexed by choice minus one. The number of captions must equal `longest` of the Child1 key, 4,
// because radio_button runs its index up to that value.
const char *const child_captions[] = {"One", "Two", "Three", "four or more"};

// The words of the choice keys, by their index; the first is the default. A word matches its
// button's caption ("Register Later") or a short form of it ("later").
struct ChoiceWords {
    // Three choices with two accepted spellings each; a choice with a single spelling repeats it,
    // so that no slot is a null pointer when choice_index compares.
    const char *words[3][2];
    // The end of an error sentence: parse_answers puts the file, the line and the quoted key in
    // front of it.
    const char *help;
};
// The position of a list is the `longest` value of its key, 0 for Method and 1 for On Problem. The
// order inside a list must follow the enums Method and OnProblem, since the index is cast straight
// to them: "print" is 1 in the first list and 2 in the second.
const ChoiceWords choice_words[] = {
    {{{"send", "send"}, {"print", "print"}, {"later", "register later"}},
     "must be Send, Print or Later"},
    {{{"later", "register later"}, {"retry", "retry"}, {"print", "print"}},
     "must be Later, Retry or Print"},
};

// The index of `value` among the words of choice list `list`, or -1.
int choice_index(int list, const std::string &value) {
    // An empty value selects the default, so a line "Method =" passes the check and means Send.
    if (value.empty())
        return 0;
    // The whole value has to match, without regard to case: "LATER" in list 0 gives 2, but "late"
    // matches nothing.
    for (int i = 0; i < 3; ++i)
        for (const char *word : choice_words[list].words[i])
            if (strcasecmp(value.c_str(), word) == 0)
                return i;
    // check_value turns this into the help text, while method_answer and problem_answer raise it
    // to 0, the default.
    return -1;
}

// `utf8` as Windows-1252 into `out`; false with `problem` set when it is not UTF-8 or has a
// character that Windows-1252 has not.
bool to_windows_1252(const std::string &utf8, std::string *out, std::string *problem) {
    // Stateless makes an incomplete sequence at the end of the value an error; otherwise the
    // decoder would hold the bytes back for a next call that never comes.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when its result is converted to a QString, so hasError() can be
    // asked only after this line.
    const QString text = decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (decode.hasError()) {
        *problem = "is not valid UTF-8 (save the answers file as UTF-8)";
        return false;
    }
    // Cleared only once the text has decoded. On a character that does not fit, `out` is left with
    // the characters before it, so a caller must not use it after false.
    out->clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A zero byte stands for "not in the code page". It is never stored, so a converted value
        // has no embedded NUL and can be handed on through c_str() whole.
        const unsigned char byte = char_to_1252(text[i]);
        if (byte == 0) {
            // QString holds UTF-16, where a character above U+FFFF takes two units. They are
            // joined for the message: the units D83D DE00 are reported as U+1F600, not as half a
            // character.
            const char32_t code = text[i].isHighSurrogate() && i + 1 < text.size()
                                      ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                      : text[i].unicode();
            const QString shown = QString::fromUcs4(&code, 1);
            char hex[16];
            // At least four digits, more where needed: U+0416, but U+1F600. The longest code
            // point, U+10FFFF, takes 9 bytes with its terminator and fits the buffer.
            snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
            *problem = "has '" + shown.toStdString() + "' (" + hex +
                       "), which the card cannot hold (it keeps Windows-1252 text)";
            return false;
        }
        out->push_back(static_cast<char>(byte));
    }
    return true;
}
std::string trim(const std::string &text) {
    // Taking the byte as unsigned char matters: the UTF-8 bytes from 128 up are negative in a
    // signed char, and std::isspace is undefined for those.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    // base() of the reverse search points one past the last character that is not blank, which is
    // the end a forward range needs.
    auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // In a text of blanks only, `begin` has run to the end and `end` to the start, so this test
    // gives an empty string instead of a reversed range.
    return begin < end ? std::string(begin, end) : std::string();
}

bool same(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// What is wrong with `value` for `key`, or empty.
std::string check_value(const AnswerKey &key, const std::string &value) {
    // The value is already Windows-1252 here. The returned text continues the sentence
    // parse_answers begins with the key's name.
    switch (key.kind) {
    case K::text:
    case K::outside_line:
        // One byte is one character in Windows-1252, so size() counts characters: "José" is 4,
        // though it takes 5 bytes in the file. The limit itself is still allowed.
        if (value.size() > key.longest)
            return "is longer than the " + std::to_string(key.longest) + " characters the card keeps";
        return {};
    case K::radio:
        // An empty radio answer is accepted and leaves the group unclicked in CardUser::fill_form.
        if (!value.empty() && radio_button(key, value) == 0)
            return key.longest == 2 ? "must be 1 (Male) or 2 (Female)"
                                    : "must be 1 to 4 (One, Two, Three, four or more)";
        return {};
    case K::yes_no:
        // Unlike the radio and choice kinds, an empty value is refused here, because yes_no("") is
        // -1: "Print Copy =" is an error, and leaving the line out is the way to get the default.
        if (yes_no(value) < 0)
            return "must be yes or no";
        return {};
    case K::choice:
        // For this kind `longest` is no length but the number of the word list.
        if (choice_index(key.longest, value) < 0)
            return choice_words[key.longest].help;
        return {};
    }
    return {};
}

}  // namespace

// Each Answer points into this vector, so it must not grow or be reordered after start-up; being
// const, it keeps those pointers valid.
const std::vector<AnswerKey> &answer_keys() { return keys; }

// Returns the one table entry for each spelling of a key, which lets callers compare keys by
// pointer.
const AnswerKey *find_answer_key(const std::string &key) {
    for (const AnswerKey &entry : keys)
        if (same(key, entry.key))
            return &entry;
    return nullptr;
}

// The fallback is for a key that was not given at all. A key given with an empty value returns the
// empty string, so the two cases differ wherever a fallback is passed.
std::string Answers::get(const char *key, const std::string &fallback) const {
    for (const Answer &answer : values)
        if (same(answer.key->key, key))
            return answer.value;
    return fallback;
}

// These values go round parse_answers, with neither conversion nor check. Each key must therefore
// exist in the table, as get() follows the pointer without a test, and each value must be plain
// ASCII or already Windows-1252.
Answers sample_answers() {
    const char *const sample[][2] = {
        {"First Name", "Ada"},         {"Initial", "K"},
        {"Last Name", "Lovelace"},     {"Company", "Analytical Engines Ltd."},
        {"Address1", "12 St James Sq."}, {"Address2", "Flat 2"},
        {"City", "London"},            {"State", "Middlesex"},
        {"Zip", "SW1Y 4JH"},           {"Country", "United Kingdom"},
        {"Phone", "(020) 555-0100"},   {"Child1", "Two"},
        {"Age1", "9"},                 {"Sex1", "Female"},
        {"Age2", "11"},                {"Sex2", "Male"},
    };
    Answers answers;
    for (const auto &pair : sample)
        answers.values.push_back({find_answer_key(pair[0]), pair[1]});
    return answers;
}

bool parse_answers(const std::string &text, const std::string &name, Answers *answers,
                   std::string *error) {
    // Collected in a local and moved to `*answers` at the very end, so a failed parse leaves the
    // caller's answers as they were.
    Answers parsed;
    std::istringstream in(text);
    std::string line;
    // The count goes up for skipped lines as well, since `continue` still runs the increment, so
    // the number in a message is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        const std::string content = trim(line);
        // Tested after trimming, so an indented comment counts too. A ';' or '#' further along the
        // line is part of the value.
        if (content.empty() || content[0] == ';' || content[0] == '#' || content[0] == '[')
            continue;
        // Only the first '=' divides the line: "Company = A=B" gives the value "A=B".
        const size_t equals = content.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected 'key = value', not '" + content + "'";
            return false;
        }
        const std::string key = trim(content.substr(0, equals));
        const std::string typed = trim(content.substr(equals + 1));
        const AnswerKey *entry = find_answer_key(key);
        if (entry == nullptr) {
            *error = where + "unknown key '" + key + "' (the keys are First Name, Initial, Last Name, "
                     "Company, Address1, Address2, City, State, Zip, Country, Phone, Child1, "
                     "Age1..Age4, Sex1..Sex4, Send Hardware, Method, Outside Line, Dial One, "
                     "Print Copy, On Problem)";
            return false;
        }
        // Comparing table entries rather than typed names catches "City" followed by "city" as a
        // repeat.
        for (const Answer &seen : parsed.values)
            if (seen.key == entry) {
                *error = where + "'" + entry->key + "' is given twice";
                return false;
            }
        std::string value, problem;
        // Conversion has to come before check_value, whose length limits count Windows-1252 bytes
        // and not UTF-8 bytes.
        if (!to_windows_1252(typed, &value, &problem)) {
            *error = where + "'" + entry->key + "' " + problem;
            return false;
        }
        if (problem = check_value(*entry, value); !problem.empty()) {
            *error = where + "'" + entry->key + "' " + problem;
            return false;
        }
        parsed.values.push_back({entry, value});
    }
    // Checked after the last line, because keys may come in any order. get() returns an empty
    // string both for a missing key and for one given without a value, so both are refused here.
    for (const AnswerKey &entry : keys)
        if (entry.required && parsed.get(entry.key).empty()) {
            *error = name + ": '" + entry.key + "' is required (the card asks for First Name, Last "
                     "Name, Address1, City, State and Zip)";
            return false;
        }
    *answers = std::move(parsed);
    return true;
}

bool read_answers_file(const std::string &path, Answers *answers, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the answers file '" + path + "'";
        return false;
    }
    std::stringstream text;
    // An empty file inserts nothing and marks `text` as failed, not `in`. It therefore passes the
    // next test and is reported by parse_answers as lacking First Name.
    text << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read the answers file '" + path + "'";
        return false;
    }
    std::string content = text.str();
    // Must go before parsing: the three bytes would otherwise stick to the first key and make it
    // unknown, or hide the ';' of a first comment line.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0)
        content.erase(0, 3);   // a byte-order mark some editors write
    return parse_answers(content, path, answers, error);
}

uint16_t radio_button(const AnswerKey &key, const std::string &value) {
    // The `control` and `longest` of other kinds describe no button group, so adding a choice to
    // them would give a meaningless id.
    if (key.kind != K::radio)
        return 0;
    // A choice adds its offset to the first button: "Two" for Child1 is choice 2 and gives 171 + 2
    // - 1 = 172, and "2" gives the same.
    const char *const *captions = key.longest == 2 ? sex_captions : child_captions;
    // The sex groups number their buttons one after the other; so do the children's.
    for (uint16_t choice = 1; choice <= key.longest; ++choice)
        if (value == std::to_string(choice) || same(value, captions[choice - 1]))
            return static_cast<uint16_t>(key.control + choice - 1);
    return 0;
}

// Three results, so callers decide what an unknown word means: comparing with 0 treats it as yes,
// comparing with 1 treats it as no.
int yes_no(const std::string &value) {
    for (const char *yes : {"yes", "y", "1", "true", "on"})
        if (same(value, yes))
            return 1;
    for (const char *no : {"no", "n", "0", "false", "off"})
        if (same(value, no))
            return 0;
    return -1;
}

// A key that was not given arrives as an empty string, gets index 0 and so becomes Send. The max()
// covers answers that were put together without parse_answers and hold an unknown word.
Method method_answer(const Answers &answers) {
    const AnswerKey *key = find_answer_key("Method");
    return static_cast<Method>(std::max(0, choice_index(key->longest, answers.get("Method"))));
}

// Works like method_answer on word list 1: "Retry" has index 1 and becomes OnProblem::retry, and
// no answer becomes OnProblem::later.
OnProblem problem_answer(const Answers &answers) {
    const AnswerKey *key = find_answer_key("On Problem");
    return static_cast<OnProblem>(std::max(0, choice_index(key->longest, answers.get("On Problem"))));
}

std::string utf8_from_1252(const std::string &text) { return from_1252(text.c_str()).toStdString(); }

}  // namespace zelvo::plat
