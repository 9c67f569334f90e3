// The answers a scripted user gives the card: the form's keys (as the card saves them in its INI
// file), the hardware choice, the method, the outside line and what to do at each outcome
// dialog; the built-in sample, or a key=value file in UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::plat {

// One key of the answers file and what the scripted user does with it.
enum class AnswerKind { text, radio, outside_line, yes_no, choice };

struct AnswerKey {
    const char *key;
    AnswerKind kind;
    uint16_t control;       // the form's edit control, or the first button of a radio group
    uint16_t longest;       // text: the most characters the form keeps; radio: the choices;
                            // choice: the index of its word list
    bool required;          // the form refuses OK while it is empty
};

// The keys in the form's order.
const std::vector<AnswerKey> &answer_keys();
const AnswerKey *find_answer_key(const std::string &key);   // without regard to case

struct Answer {
    const AnswerKey *key;
    std::string value;   // Windows-1252, as the card's fields hold it
};

struct Answers {
    std::vector<Answer> values;   // in the order given
    // The value of `key`, or `fallback` when it was not given.
    std::string get(const char *key, const std::string &fallback = {}) const;
};

// A registration a person might type.
Answers sample_answers();

// Reads `path`, UTF-8 text: lines "key = value" (blanks around both dropped), blank lines,
// comments starting with ';' or '#', and [section] lines (ignored). Each value is converted to
// Windows-1252. false with `error` saying what and where for a file that cannot be read, text
// that is not UTF-8, an unknown key, a repeated key, a value with a character Windows-1252 has
// not, a value too long for its field, a choice out of range, or a required key left out.
bool read_answers_file(const std::string &path, Answers *answers, std::string *error);
// The same rules on text already read (`name` names it in messages).
bool parse_answers(const std::string &text, const std::string &name, Answers *answers,
                   std::string *error);

// The button of a radio answer (a number 1..choices, or the caption such as "Female" or "Two"),
// or 0 when the value is none of them.
uint16_t radio_button(const AnswerKey &key, const std::string &value);
// "yes"/"no" and the usual synonyms; -1 when it is neither.
int yes_no(const std::string &value);

// What the user does on the method dialog and on the transmission problem dialog.
enum class Method { send, print, later };
enum class OnProblem { later, retry, print };
// "Method" (Send, default), and "On Problem" (Register Later, default).
Method method_answer(const Answers &answers);
OnProblem problem_answer(const Answers &answers);

// Windows-1252 text as UTF-8, for what the scripted user prints.
std::string utf8_from_1252(const std::string &text);

}  // namespace zelvo::plat
