// Registration sessions through the real dialogs without a modem: the required-information
// flow, Register Later at each prompt, and a transfer file that cannot be written.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "dialogs/card_script.h"
#include "include/zelvdlg.h"
#include "include/zelvo_host.h"
#include "platform/files/files.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"

namespace {

using namespace card_test;

// A private Windows directory for the INI file, restored when the test ends.
class PrivateWindir {
public:
    PrivateWindir()
    {
        if (const char *old = std::getenv("ZELVO_WINDIR"))
            old_value = old;
        char pattern[] = "/tmp/zelvo-card-windir-XXXXXX";
        if (::mkdtemp(pattern))
            path = pattern;
        ::setenv("ZELVO_WINDIR", path.c_str(), 1);
    }
    ~PrivateWindir()
    {
        // An empty saved value stands for a variable that was not set, so it is removed rather
        // than set to an empty string.
        if (old_value.empty())
            ::unsetenv("ZELVO_WINDIR");
        else
            ::setenv("ZELVO_WINDIR", old_value.c_str(), 1);
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;

private:
    std::string old_value;
};

// The default "<missing>" tells a key that is absent from one that was written with an empty
// value; the tests below rely on the difference.
std::string ini_value(const char *section, const char *key)
{
    char value[256] = "";
    plat::GetPrivateProfileString(section, key, "<missing>", value, sizeof value, "zelvtovr.ini");
    return value;
}

void type_answers_but_city(HWND d)
{
    // The answers are typed in lower case and expected back capitalised, as "hopper" and "Hopper".
    // Control 108, the city, is left out so that the form is incomplete.
    const struct {
        int control;
        const char *text;
    } typed[] = {{101, "grace"}, {103, "hopper"}, {106, "1 navy yard"}, {109, "virginia"}, {110, "22201"}};
    for (const auto &t : typed)
        plat::type_text(item(d, t.control), t.text);
}

class CardSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        // The dialogs see this fixed set of probe values instead of the real machine.
        plat::set_probes(&probes);
        host_window = std::make_unique<QWidget>();
        owner = zelvo_window_from_widget(host_window.get());
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override
    {
        // Both settings outlive a test unless they are undone. The probes are a member of the
        // fixture, so the pointer to them must be dropped before the fixture is destroyed.
        plat::inject_write_failure(-1);
        plat::set_probes(nullptr);
    }
    // Plays one session. The script must hold its steps before this call, because the dialogs open
    // and close inside ZELVO_REGISTER. EXPECT is used since a function that returns a value cannot
    // use ASSERT.
    int16_t run(CardScript &script)
    {
        const int16_t result = ZELVO_REGISTER(owner, 0, 1, 3, &counters, &registered);
        EXPECT_FALSE(script.timed_out);
        EXPECT_TRUE(script.unexpected.empty());
        EXPECT_TRUE(script.all_steps_done());
        return result;
    }

    // Members are destroyed in reverse order, so the host window goes before the probes and the
    // two private directories.
    PrivateTmpdir tmpdir;
    PrivateWindir windir;
    plat::ConfiguredProbes probes{plat::ProbeValues{}};
    std::unique_ptr<QWidget> host_window;
    HWND owner = nullptr;
    CounterRecord counters{};
    // Starts at a value that is neither 0 nor 1, so an expected 0 shows that the call wrote it.
    int16_t registered = -1;
};

TEST_F(CardSession, EmptyCityLeadsToTheRequiredDialogAndRegisterLaterThereIsABypass)
{
    bool focus_on_city = false;
    CardScript script;
    script.then(103, [](HWND d) { click(d, 161); });
    script.then(104, [](HWND d) {
        type_answers_but_city(d);
        click(d, 161);
    });
    script.then(105, [&](HWND d) {
        // The focus has to be read while the dialog is open; after run there is no dialog to ask.
        focus_on_city = plat::GetFocus() == item(d, 108);
        click(d, 162);
    });
    EXPECT_EQ(run(script), 0);
    EXPECT_TRUE(focus_on_city);
    EXPECT_EQ(registered, 0);
    // The private directory starts without an INI file, so the counters begin at zero and one
    // session gives exactly 1.
    EXPECT_EQ(counters.times_bypassed, 1);
    EXPECT_EQ(counters.times_run, 1);
    EXPECT_EQ(ini_value("User Demographics", "Last Name"), "Hopper");
    // Empty rather than "<missing>": the form's answers were saved although the user put the
    // registration off.
    EXPECT_EQ(ini_value("User Demographics", "City"), "");
    EXPECT_EQ(ini_value("Registration Counters", "Times Bypassed"), "1");
}

TEST_F(CardSession, TheRequiredDialogCompletesTheFormAndTheMethodCanPutItOff)
{
    CardScript script;
    script.then(103, [](HWND d) { click(d, 161); });
    script.then(104, [](HWND d) {
        type_answers_but_city(d);
        click(d, 161);
    });
    // The city typed here is merged with the form's answers, and the session goes on to the
    // hardware and method dialogs. Register Later at the method then counts as a bypass, yet the
    // city stays saved.
    script.then(105, [](HWND d) {
        plat::type_text(item(d, 108), "arlington");
        click(d, 161);
    });
    script.then(107, [](HWND d) { click(d, 1); });
    script.then(106, [](HWND d) { click(d, 162); });
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(counters.times_bypassed, 1);
    EXPECT_EQ(ini_value("User Demographics", "City"), "Arlington");
}

TEST_F(CardSession, RegisterLaterOnTheIntroWritesNoAnswers)
{
    CardScript script;
    script.then(103, [](HWND d) { click(d, 162); });
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(counters.times_bypassed, 1);
    // The form was not reached, so its keys do not exist at all, while the run itself is still
    // counted.
    EXPECT_EQ(ini_value("User Demographics", "First Name"), "<missing>");
    EXPECT_EQ(ini_value("Registration Counters", "Times Run"), "1");
}

TEST_F(CardSession, ATransferFileThatCannotBeWrittenEndsTheSessionQuietly)
{
    CardScript script;
    script.then(103, [](HWND d) { click(d, 161); });
    script.then(104, [](HWND d) {
        type_answers_but_city(d);
        plat::type_text(item(d, 108), "arlington");
        click(d, 161);
    });
    script.then(107, [](HWND d) { click(d, 1); });
    script.then(106, [](HWND d) { click(d, 123); });
    script.then(110, [](HWND d) {
        // Switched on in the last step before the transfer file is written, so that the INI writes
        // of the earlier dialogs are not the ones that fail.
        plat::inject_write_failure(0);   // the record's first write fails as on a full disk
        click(d, 145);
    });
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(counters.times_registered, 0);
    // The user did not choose Register Later, so a failed write counts neither as a bypass nor as
    // a registration.
    EXPECT_EQ(counters.times_bypassed, 0);
    EXPECT_EQ(counters.times_run, 1);
    EXPECT_EQ(ini_value("User Demographics", "Last Name"), "Hopper");   // the answers are kept
    // Dialog 111 is the transmission's status window; its absence shows that the session ended
    // before any call was made.
    for (uint16_t n : script.shown_dialogs)
        EXPECT_NE(n, 111) << "no transmission may start";
    // The partly written record does not outlive the call.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tmpdir.path))
        EXPECT_NE(entry.path().filename(), "zelvtovr.txt") << entry.path();
}

}  // namespace
