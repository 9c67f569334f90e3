// A scripted user of the registration card for a host without a display: works each dialog as a
// person would (intro, form, hardware, method Send, outside line, outcome) with given answers,
// prints what it does and each status text of the transmission as it comes, and gives up after
// a time limit so that the host always ends.
#pragma once
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-host/answers.h"
#include "zelvo_types.h"

namespace zelvo::host {

class CardUser {
public:
    // `scripted` false: only echo the status texts, a person works the dialogs.
    CardUser(std::ostream &out, Answers answers, int time_limit_ms, bool scripted = true);
    ~CardUser();
    CardUser(const CardUser &) = delete;
    CardUser &operator=(const CardUser &) = delete;

    bool gave_up() const { return gave_up_; }
    // Template numbers of the dialogs seen, in order (0 for a message box).
    const std::vector<uint16_t> &shown() const { return shown_; }
    const std::vector<std::string> &status_texts() const { return status_texts_; }

private:
    static void on_shown(HWND dialog, void *self);
    void act(HWND dialog);
    void fill_form(HWND dialog);
    void fill_required(HWND dialog);
    void type_answer(HWND dialog, const Answer &answer);
    void give_up();
    void echo_status();

    std::ostream &out_;
    Answers answers_;
    int time_limit_ms_;
    bool scripted_;
    bool gave_up_ = false;
    std::vector<uint16_t> shown_;
    std::vector<std::string> status_texts_;
    std::vector<HWND> seen_;   // every dialog shown, for ending those still open
    HWND status_window_ = nullptr;
    QObject context_;   // owns the scheduled actions; they die with the user
    QTimer watchdog_;
};

}  // namespace zelvo::host
