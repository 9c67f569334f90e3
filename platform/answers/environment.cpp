// ZELVO_ANSWERS: any host's card answered from a file, each step logged to standard error; and
// a card with nobody to answer it (no display, no answers) refused instead of waiting for ever.
#include "platform/answers/environment.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/answers/card_user.h"
#include "platform/print/print.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

namespace {

// The scripted user of ZELVO_ANSWERS gives up (and ends the card) after this long.
constexpr int answers_time_limit_ms = 300000;

struct EnvironmentUser {
    bool looked = false;          // ZELVO_ANSWERS has been read
    bool refused = false;         // it named a file that cannot be used
    bool told = false;            // standard error has said why no dialog is shown
    std::unique_ptr<CardUser> user;
};

EnvironmentUser &environment_user()
{
    static EnvironmentUser state;
    return state;
}

bool set(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void tell_once(EnvironmentUser &state, const std::string &why)
{
    if (state.told)
        return;
    state.told = true;
    std::cerr << "zelvo: " << why << std::endl;
}

// Reads the file and starts the user; the first modal dialog of the process calls this.
void start_from_environment(EnvironmentUser &state)
{
    state.looked = true;
    const char *path = std::getenv("ZELVO_ANSWERS");
    if (path == nullptr || *path == '\0')
        return;
    if (dialog_shown_hook_set())
        return;   // the program answers with a scripted user of its own
    Answers answers;
    std::string error;
    if (!read_answers_file(path, &answers, &error)) {
        state.refused = true;
        tell_once(state, "ZELVO_ANSWERS: " + error + "; the registration card is not shown");
        return;
    }
    // Answers need no display: without one the card runs on Qt's offscreen platform.
    if (QCoreApplication::instance() == nullptr && !set("QT_QPA_PLATFORM") && !set("DISPLAY") &&
        !set("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!ensure_application()) {
        state.refused = true;
        tell_once(state, "ZELVO_ANSWERS: the host has no Qt widget application; the registration "
                         "card is not shown");
        return;
    }
    std::cerr << "zelvo: answering the registration card from " << path << " (ZELVO_ANSWERS)"
              << std::endl;
    state.user = std::make_unique<CardUser>(std::cerr, std::move(answers), answers_time_limit_ms);
    answer_print_setup(SetupAnswer::choose);
    // The user goes with the application, before the Qt objects it holds would outlive it.
    qAddPostRoutine([] { environment_user().user.reset(); });
}

}  // namespace

bool modal_dialog_can_be_answered()
{
    EnvironmentUser &state = environment_user();
    if (!state.looked)
        start_from_environment(state);
    if (state.refused)
        return false;
    if (dialog_shown_hook_set())
        return true;   // the ZELVO_ANSWERS user, or one the program installed
    if (!ensure_application()) {
        tell_once(state, "no display: the registration card is not shown (set ZELVO_ANSWERS=FILE "
                         "to answer it from a file)");
        return false;
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        tell_once(state, "no display (Qt platform '" + platform.toStdString() +
                             "') and no ZELVO_ANSWERS: the registration card is not shown (set "
                             "ZELVO_ANSWERS=FILE to answer it from a file)");
        return false;
    }
    return true;
}

}  // namespace zelvo::plat
