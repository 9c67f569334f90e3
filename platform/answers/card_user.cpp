// The scripted user of the card: one action per dialog, by its template number, through real key
// presses and clicks; the status window's text is read on every turn of the event loop.
#include "platform/answers/card_user.h"

#include <QAbstractEventDispatcher>
#include <strings.h>

#include "platform/ui/scripted_user.h"
#include "platform/ui/ui.h"

namespace zelvo::plat {

namespace {

// The dialogs of the card and the controls the user works.
constexpr uint16_t intro_dialog = 103, form_dialog = 104, required_dialog = 105,
                   method_dialog = 106, hardware_dialog = 107, problem_dialog = 108,
                   success_dialog = 109, line_dialog = 110, status_dialog = 111,
                   reminder_dialog = 113, message_box = 0;
// An id has a meaning only together with its dialog: 123 is `send` on the method dialog and
// `retry` on the problem dialog, and 161 serves as Register Now on the intro and as OK on the
// form.
constexpr int register_now = 161, register_later = 162, send = 123, print = 124, retry = 123,
              continue_button = 145,
              hardware_ok = 1, hardware_refuse = 139, line_prefix = 143, dial_one = 159,
              no_dial_one = 160, print_button = 124, status_text = 141, status_cancel = 2, intro_text = 167;

// Returns the bytes as the control gives them, in Windows-1252, so text for the output stream
// still has to go through utf8_from_1252. The buffer limits a text to 511 characters.
std::string text_of(HWND dialog, int id) {
    char text[512] = "";
    plat::GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

void click(HWND dialog, int id) { plat::click(plat::GetDlgItem(dialog, id)); }

// A problem dialog answered Retry this often is put off: the line will not get better.
constexpr int most_retries = 2;

// The first sentence of a dialog text, for the narration.
std::string first_sentence(const std::string &text) {
    // Any of the three marks ends the sentence, even inside an abbreviation; a text without one is
    // used whole.
    const size_t end = text.find_first_of(".!?");
    std::string sentence = end == std::string::npos ? text : text.substr(0, end + 1);
    // Line breaks become blanks so that each step stays on one line of the narration.
    for (char &c : sentence)
        if (c == '\n' || c == '\r')
            c = ' ';
    return utf8_from_1252(sentence);
}

}  // namespace

// The stream is used for as long as this object lives and must outlast it.
CardUser::CardUser(std::ostream &out, Answers answers, int time_limit_ms, bool scripted)
    : out_(out), answers_(std::move(answers)), time_limit_ms_(time_limit_ms), scripted_(scripted) {
    // The hook keeps the raw `this`, so the object must stay at its address until the destructor
    // takes the hook out.
    plat::set_dialog_shown_hook(&CardUser::on_shown, this);
    // The library's waits let the event loop turn many times a second while a transmission
    // runs: each turn looks at the status text.
    if (QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance())
        QObject::connect(events, &QAbstractEventDispatcher::awake, &context_, [this] { echo_status(); });
    // Without scripting the object only watches: status texts are echoed and the on_dialog
    // preparations run, but no dialog is answered and no time limit applies.
    if (!scripted_)
        return;
    watchdog_.setSingleShot(true);
    // With context_ as the receiver, the connection ends when context_ is destroyed, so the lambda
    // cannot run on a dead object.
    QObject::connect(&watchdog_, &QTimer::timeout, &context_, [this] { give_up(); });
    watchdog_.start(time_limit_ms_);
}

CardUser::~CardUser() {
    // Removed first, so that a dialog shown from here on does not call into an object being torn
    // down.
    plat::set_dialog_shown_hook(nullptr, nullptr);
    watchdog_.stop();
}

// Several preparations for one number are kept and run in the order they were added, before the
// scripted action for that dialog is scheduled.
void CardUser::on_dialog(uint16_t number, std::function<void()> prepare) {
    preparations_.emplace_back(number, std::move(prepare));
}

void CardUser::on_shown(HWND dialog, void *self) {
    auto *user = static_cast<CardUser *>(self);
    // Handles are never taken out when a dialog closes, so give_up has to test each with IsWindow
    // before using it.
    user->seen_.push_back(dialog);
    if (plat::dialog_template_number(dialog) == status_dialog) {
        // Watched from now on: the first status text may come before the event loop turns.
        user->status_window_ = dialog;
        user->echo_status();
    }
    // The number counts only when the template has no name. A preparation must not call on_dialog
    // itself: growing the vector would invalidate this loop.
    for (const auto &[number, prepare] : user->preparations_)
        if (number == plat::dialog_template_number(dialog) && plat::dialog_template_name(dialog)[0] == '\0')
            prepare();
    if (!user->scripted_)
        return;
    // The action runs inside the dialog's own loop, as a person's input would.
    QTimer::singleShot(0, &user->context_, [user, dialog] { user->act(dialog); });
}

void CardUser::echo_status() {
    // Called on each wake of the event loop, mostly with no status window open, so this test comes
    // before the text is read.
    if (!plat::IsWindow(status_window_))
        return;
    const std::string text = text_of(status_window_, status_text);
    if (text.empty() || (!status_texts_.empty() && status_texts_.back() == text))
        return;
    status_texts_.push_back(utf8_from_1252(text));
    out_ << "  status: " << status_texts_.back() << std::endl;
}

void CardUser::act(HWND dialog) {
    // The action was queued by on_shown, and the dialog may have closed before its turn came.
    if (!plat::IsWindow(dialog))
        return;
    const uint16_t number = plat::dialog_template_number(dialog);
    shown_.push_back(number);
    // Once the user has given up, a modal dialog that still appears is ended at once with the
    // Register Later result, whatever its kind, so the nested loops can unwind.
    if (gave_up_) {
        if (plat::dialog_is_modal(dialog))
            plat::EndDialog(dialog, register_later);
        return;
    }
    // Modeless windows (the status window, the printing box) live on their own.
    if (!plat::dialog_is_modal(dialog))
        return;
    // The switch below looks at the number alone, so a dialog known by name has to be dealt with
    // before it.
    const bool named = plat::dialog_template_name(dialog)[0] != '\0';
    if (named) {
        out_ << "Dialog " << utf8_from_1252(plat::dialog_template_name(dialog)) << ": not expected -> closed"
             << std::endl;
        plat::request_close(dialog);
        return;
    }
    switch (number) {
    case intro_dialog:
        out_ << "Intro: " << first_sentence(text_of(dialog, intro_text)) << " -> Register Now"
             << std::endl;
        click(dialog, register_now);
        return;
    case form_dialog:
        fill_form(dialog);
        return;
    case required_dialog:
        fill_required(dialog);
        return;
    case hardware_dialog: {
        // Only a clear "no" refuses; a key left out takes the fallback "yes".
        const bool refuse = yes_no(answers_.get("Send Hardware", "yes")) == 0;
        if (refuse)
            click(dialog, hardware_refuse);
        out_ << "Hardware Configuration: " << (refuse ? "not sent" : "sent with the registration")
             << " -> OK" << std::endl;
        click(dialog, hardware_ok);
        return;
    }
    case method_dialog:
        choose_method(dialog);
        return;
    case line_dialog: {
        // The prefix field is emptied even when no prefix is to be typed, so that a text already
        // in it is not used for dialling.
        const std::string prefix = answers_.get("Outside Line");
        const bool one = yes_no(answers_.get("Dial One", "yes")) != 0;
        plat::SetDlgItemText(dialog, line_prefix, "");
        if (!prefix.empty())
            plat::type_text(plat::GetDlgItem(dialog, line_prefix), prefix.c_str());
        click(dialog, one ? dial_one : no_dial_one);
        out_ << "Outside Line Prefix: " << (prefix.empty() ? "none" : "'" + utf8_from_1252(prefix) + "'")
             << (one ? ", dial 1" : ", no 1") << " -> Continue" << std::endl;
        click(dialog, continue_button);
        return;
    }
    case success_dialog: {
        // Compared with 1, so only a clear "yes" prints. The line dialog compares Dial One with 0
        // instead, because its default is the other way round.
        const bool print = yes_no(answers_.get("Print Copy", "no")) == 1;
        out_ << "Transmission Successful: " << first_sentence(text_of(dialog, 167))
             << (print ? " -> Print" : " -> Continue") << std::endl;
        click(dialog, print ? print_button : continue_button);
        return;
    }
    case problem_dialog:
        answer_problem(dialog);
        return;
    case reminder_dialog:
        out_ << "Reminder -> Continue" << std::endl;
        click(dialog, continue_button);
        return;
    case message_box:
        // The text of a message box is read under NO_ID, not under one of the control ids used for
        // the card's dialogs.
        out_ << "Message: " << utf8_from_1252(text_of(dialog, plat::NO_ID)) << " -> OK" << std::endl;
        plat::press_key(dialog, plat::Key::Enter);
        return;
    default:
        out_ << "Dialog " << number << ": not expected -> closed" << std::endl;
        // Closing keeps an unforeseen dialog from holding up the run until the watchdog fires.
        plat::request_close(dialog);
        return;
    }
}

void CardUser::type_answer(HWND dialog, const Answer &answer) {
    HWND control = plat::GetDlgItem(dialog, answer.key->control);
    // A dialog without this field is passed over silently; fill_form still counts the answer as
    // given.
    if (control == nullptr)
        return;
    // Emptied first, so the typed characters do not mix with a text already in the field.
    plat::SetDlgItemText(dialog, answer.key->control, "");
    plat::type_text(control, answer.value.c_str());
    // The fields refuse characters of the wrong kind and capitalise words: say what was kept
    // when it differs from what was typed in more than letter case.
    const std::string kept = text_of(dialog, answer.key->control);
    // A city typed as "london" and kept as "London" gives no note; an age typed as "9x" and kept
    // as "9" does.
    if (strcasecmp(kept.c_str(), answer.value.c_str()) != 0)
        out_ << "  note: " << answer.key->key << " typed as '" << utf8_from_1252(answer.value)
             << "', the card kept '" << utf8_from_1252(kept) << "'" << std::endl;
}

void CardUser::fill_form(HWND dialog) {
    int typed = 0;
    for (const Answer &answer : answers_.values) {
        // The kind must be tested before a control is used. Method and On Problem carry 106 and
        // 108, the numbers of Address1 and City on this form, so working through each answer by
        // number would overwrite those fields.
        if (answer.key->kind == AnswerKind::text && !answer.value.empty()) {
            type_answer(dialog, answer);
            ++typed;
        } else if (answer.key->kind == AnswerKind::radio && !answer.value.empty()) {
            // Female for Sex1 clicks 114 + 2 - 1 = 115. The value passed check_value in a parsed
            // file, so the button is not 0.
            click(dialog, radio_button(*answer.key, answer.value));
            ++typed;
        }
    }
    out_ << "Registration form: " << typed << " answers given ("
         << utf8_from_1252(answers_.get("First Name")) << " " << utf8_from_1252(answers_.get("Last Name"))
         << ", " << utf8_from_1252(answers_.get("City")) << ") -> OK" << std::endl;
    // Comes after the fields are filled and the line is printed, since the click submits the form
    // and may bring up the next dialog.
    click(dialog, register_now);
}

void CardUser::fill_required(HWND dialog) {
    // Only fields this dialog has, that are still empty and that the user has an answer for are
    // typed, so what the card already holds stays untouched.
    for (const Answer &answer : answers_.values)
        if (answer.key->kind == AnswerKind::text && plat::GetDlgItem(dialog, answer.key->control) &&
            text_of(dialog, answer.key->control).empty() && !answer.value.empty())
            type_answer(dialog, answer);
    out_ << "Required Information -> OK" << std::endl;
    click(dialog, register_now);
    // Still open: the card misses an answer the user does not have; put it off.
    QTimer::singleShot(500, &context_, [this, dialog] {
        // Half a second later the handle may no longer be a window, so IsWindow is asked before
        // the dialog is examined.
        if (plat::IsWindow(dialog) && plat::dialog_is_modal(dialog)) {
            out_ << "Required Information: still incomplete -> Register Later" << std::endl;
            click(dialog, register_later);
        }
    });
}

void CardUser::choose_method(HWND dialog) {
    // Each case prints before it clicks, so the narration keeps its order when the click leads
    // straight to another dialog.
    switch (method_answer(answers_)) {
    case Method::send:
        out_ << "Method: Send" << std::endl;
        click(dialog, send);
        return;
    case Method::print:
        out_ << "Method: Print" << std::endl;
        click(dialog, print);
        return;
    case Method::later:
        out_ << "Method: Register Later" << std::endl;
        click(dialog, register_later);
        return;
    }
}

void CardUser::answer_problem(HWND dialog) {
    const std::string text = utf8_from_1252(text_of(dialog, status_text));
    OnProblem answer = problem_answer(answers_);
    // The count runs over the life of this object, not per transmission. With the limit of 2, the
    // first two problems are answered Retry, and the third becomes Register Later with the note
    // "retried 2 times".
    if (answer == OnProblem::retry && retries_ >= most_retries) {
        out_ << "Transmission Problem: " << text << " (retried " << retries_ << " times)";
        answer = OnProblem::later;
    } else {
        out_ << "Transmission Problem: " << text;
    }
    switch (answer) {
    case OnProblem::retry:
        // Counted before the click, so the number is right even if the click leads to another
        // problem dialog.
        ++retries_;
        out_ << " -> Retry" << std::endl;
        click(dialog, retry);
        return;
    case OnProblem::print:
        out_ << " -> Print" << std::endl;
        click(dialog, print);
        return;
    case OnProblem::later:
        out_ << " -> Register Later" << std::endl;
        click(dialog, register_later);
        return;
    }
}

void CardUser::give_up() {
    // The watchdog starts this method again each second, so the message is printed on the first
    // call only. The division drops part seconds: 1500 ms reads as 1 s.
    if (!gave_up_)
        out_ << "The scripted user gives up after " << time_limit_ms_ / 1000 << " s" << std::endl;
    // Set before anything is cancelled: a dialog that opens as a result of the cancelling is then
    // ended by act instead of being answered.
    gave_up_ = true;
    // Cancel a transmission that still runs, then end the modal dialogs still open.
    if (plat::IsWindow(status_window_))
        click(status_window_, status_cancel);
    // The abort function is optional. It is called besides the click on Cancel, so a transmission
    // can be stopped without a status window.
    if (abort_ != nullptr)
        abort_();
    // Newest first, because modal dialogs nest and an inner loop has to end before the one around
    // it can return. Modeless windows are left alone.
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
        if (plat::IsWindow(*it) && plat::dialog_is_modal(*it))
            plat::EndDialog(*it, register_later);
    // The timer is single-shot and must be started again by hand; the destructor is what finally
    // stops it.
    watchdog_.start(1000);   // nested loops end one by one
}

}  // namespace zelvo::plat
