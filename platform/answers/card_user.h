// A scripted user of the registration card: works each dialog as a person would (intro, form,
// hardware, method, outside line, outcome) with given answers, logs each step and each status
// text of the transmission as it comes, and gives up after a time limit so that the host always
// ends. zelvo-host and any host run with ZELVO_ANSWERS use it.
#pragma once
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/answers/answers.h"
#include "zelvo_types.h"

namespace zelvo::plat {

class CardUser {
public:
    // `scripted` false: only echo the status texts, a person works the dialogs. What it prints
    // goes to `out` in UTF-8.
    CardUser(std::ostream &out, Answers answers, int time_limit_ms, bool scripted = true);
    ~CardUser();
    CardUser(const CardUser &) = delete;
    CardUser &operator=(const CardUser &) = delete;

    // Called when giving up, to end a transmission that still runs (the host passes ZELVO_ABORT).
    void set_abort(void (*abort)()) { abort_ = abort; }
    // Calls `prepare` each time the card's dialog `number` opens, before the user can work it:
    // a host whose line comes up while the card runs waits for it at the outside-line dialog
    // (110), before the transmission can start.
    void on_dialog(uint16_t number, std::function<void()> prepare);

    bool gave_up() const { return gave_up_; }
    // Template numbers of the dialogs seen, in order (0 for a message box).
    const std::vector<uint16_t> &shown() const { return shown_; }
    const std::vector<std::string> &status_texts() const { return status_texts_; }   // UTF-8

private:
    static void on_shown(HWND dialog, void *self);
    void act(HWND dialog);
    void fill_form(HWND dialog);
    void fill_required(HWND dialog);
    void type_answer(HWND dialog, const Answer &answer);
    void choose_method(HWND dialog);
    void answer_problem(HWND dialog);
    void give_up();
    void echo_status();

    std::ostream &out_;
    Answers answers_;
    int time_limit_ms_;
    bool scripted_;
    bool gave_up_ = false;
    int retries_ = 0;
    void (*abort_)() = nullptr;
    std::vector<std::pair<uint16_t, std::function<void()>>> preparations_;
    std::vector<uint16_t> shown_;
    std::vector<std::string> status_texts_;
    std::vector<HWND> seen_;   // every dialog shown, for ending those still open
    HWND status_window_ = nullptr;
    QObject context_;   // owns the scheduled actions; they die with the user
    QTimer watchdog_;
};

}  // namespace zelvo::plat
