// The answers a scripted user gives the card: the form's keys (as the card saves them in its INI
// file), the outside line and the hardware choice; the built-in sample, or a key=value file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::host {

// One key of the answers file and what the scripted user does with it.
enum class AnswerKind { text, radio, outside_line, yes_no };

struct AnswerKey {
    const char *key;
    AnswerKind kind;
    uint16_t control;       // the form's edit control, or the first button of a radio group
    uint16_t longest;       // text: the most characters the form keeps; radio: the choices
    bool required;          // the form refuses OK while it is empty
};

// The keys in the form's order.
const std::vector<AnswerKey> &answer_keys();
const AnswerKey *find_answer_key(const std::string &key);   // without regard to case

struct Answer {
    const AnswerKey *key;
    std::string value;
};

struct Answers {
    std::vector<Answer> values;   // in the order given
    // The value of `key`, or `fallback` when it was not given.
    std::string get(const char *key, const std::string &fallback = {}) const;
};

// A registration a person might type.
Answers sample_answers();

// Reads `path`: lines "key = value" (blanks around both dropped), blank lines, comments starting
// with ';' or '#', and [section] lines (ignored). false with `error` saying what and where for a
// file that cannot be read, an unknown key, a repeated key, a value too long for its field, a
// choice out of range, or a required key left out.
bool read_answers_file(const std::string &path, Answers *answers, std::string *error);
// The same rules on text already read (`name` names it in messages).
bool parse_answers(const std::string &text, const std::string &name, Answers *answers,
                   std::string *error);

// The button of a radio answer (a number 1..choices, or the caption such as "Female" or "Two"),
// or 0 when the value is none of them.
uint16_t radio_button(const AnswerKey &key, const std::string &value);
// "yes"/"no" and the usual synonyms; -1 when it is neither.
int yes_no(const std::string &value);

}  // namespace zelvo::host
