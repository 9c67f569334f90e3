// Session steps that play back scripted results and log every call, for driving ZELVO_REGISTER
// through each path of its decision sequence without showing a dialog.
#pragma once
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "front_end/session_steps.h"

struct StepScript {
    // Results, taken in order; a step whose list is used up acts as a dialog that cannot be made.
    std::deque<int16_t> intro, form, required, method, write, send, success, problem, print,
        reminder;
    // Called inside the form steps, as a user typing would change the record.
    std::function<void(SessionRecord *)> on_form, on_required, on_collect;
    std::vector<std::string> calls;
    std::vector<int16_t> problem_results;   // the result each problem dialog was shown for
    std::vector<std::string> codes_at_collect;
    std::vector<const SessionRecord *> records;   // the record each step was given
};

inline StepScript *step_script = nullptr;

namespace scripted {

constexpr int16_t not_created = -1;

inline int16_t take(std::deque<int16_t> &results)
{
    if (results.empty())
        return not_created;
    const int16_t result = results.front();
    results.pop_front();
    return result;
}

inline int16_t log(const char *name, const SessionRecord *record, std::deque<int16_t> &results)
{
    step_script->calls.emplace_back(name);
    step_script->records.push_back(record);
    return take(results);
}

inline void collect(SessionRecord *record)
{
    step_script->calls.emplace_back("collect");
    step_script->records.push_back(record);
    step_script->codes_at_collect.emplace_back(record->codes);
    if (step_script->on_collect)
        step_script->on_collect(record);
}

inline int16_t hardware(HWND, SessionRecord *r)
{
    std::deque<int16_t> any{777};
    return log("hardware", r, any);
}
inline int16_t intro(HWND, SessionRecord *r) { return log("intro", r, step_script->intro); }
inline int16_t form(HWND, SessionRecord *r)
{
    if (step_script->on_form)
        step_script->on_form(r);
    return log("form", r, step_script->form);
}
inline int16_t required(HWND, SessionRecord *r)
{
    if (step_script->on_required)
        step_script->on_required(r);
    return log("required", r, step_script->required);
}
inline int16_t method(HWND, SessionRecord *r) { return log("method", r, step_script->method); }
inline int16_t line(HWND, SessionRecord *r)
{
    std::deque<int16_t> any{145};
    return log("line", r, any);
}
inline int16_t write(SessionRecord *r) { return log("write", r, step_script->write); }
inline int16_t send(HWND, SessionRecord *r) { return log("send", r, step_script->send); }
inline int16_t success(HWND, SessionRecord *r) { return log("success", r, step_script->success); }
inline int16_t problem(HWND, int16_t result, SessionRecord *r)
{
    step_script->problem_results.push_back(result);
    return log("problem", r, step_script->problem);
}
inline int16_t print(SessionRecord *r) { return log("print", r, step_script->print); }
inline int16_t reminder(HWND, SessionRecord *r) { return log("reminder", r, step_script->reminder); }

}  // namespace scripted

inline constexpr SessionSteps scripted_session_steps = {
    scripted::collect, scripted::hardware, scripted::intro,  scripted::form,
    scripted::required, scripted::method,  scripted::line,   scripted::write,
    scripted::send,    scripted::success,  scripted::problem, scripted::print,
    scripted::reminder,
};

inline std::string joined_calls(const std::vector<std::string> &calls)
{
    std::string text;
    for (const std::string &call : calls)
        text += (text.empty() ? "" : " ") + call;
    return text;
}
