// ZELVO_REGISTER running out at every point: for N = 1, 2, ... the N-th block, global memory
// block or file creation fails in a whole session (scripted dialogs; the real hardware summary,
// transfer record, hand-off, transmission on the scripted line and the virtual clock, and INI
// writes), until a session needs fewer than N. Each session
// ends with a result and counters that fit what happened, gives back all it took, and the
// next session without failures registers.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "front_end/dialogs.h"
#include "platform/files/files.h"
#include "platform/memory/global_memory.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"
#include "platform/ui/ui.h"
#include "platform/clock/time_source.h"
#include "platform/comm/scripted_line.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/modem.h"
#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "session/scripted_steps.h"
#include "support/failure_points.h"
#include "zelvdlg.h"
#include "zelvsys.h"
#include "zelvo_host.h"

namespace {

namespace fs = std::filesystem;
namespace plat = zelvo::plat;

// The modem and the service as the scripted line plays them: OK to each command, CONNECT to the
// dial, the verification text to the login line, ACK to each frame, OK to the escape and ATH.
struct ScriptedFarEnd {
    enum Stage { Commands, Login, Data } stage = Commands;
    std::string login;
    int frames = 0;

    void attach(plat::ScriptedPort &port)
    {
        port.answer_dtr_drop("NO CARRIER\r\n", 100, -1);
        port.on_write([this](plat::ScriptedPort &p, std::string_view written) { take(p, written); });
    }
    void take(plat::ScriptedPort &p, std::string_view written)
    {
        const std::string w(written);
        if (stage == Commands) {
            if (w.rfind("ATD", 0) == 0) {
                p.deliver_in(2000, "CONNECT 2400\r\n");
                stage = Login;
            } else if (w.rfind("AT", 0) == 0 || w == "&F\r") {
                p.deliver_in(50, w + "\r\nOK\r\n");
            }
            return;
        }
        if (w == "+++" || w == "ATH\r" || w == "ATQ0E1H\r") {
            p.deliver_in(w == "+++" ? 1100 : 100, "\r\nOK\r\n");
            if (w != "+++")
                stage = Commands;
            return;
        }
        for (char c : w) {
            if (c != '\n')
                continue;
            if (stage == Login) {
                p.deliver_in(300, zelvo::protocol::VERIFICATION_TEXT);
                stage = Data;
            } else {
                ++frames;
                p.deliver_in(100, std::string(1, static_cast<char>(zelvo::protocol::ACK)));
            }
        }
    }
};

class SessionOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        char windir[] = "/tmp/zelvo-oom-windir-XXXXXX";
        char tmpdir[] = "/tmp/zelvo-oom-tmp-XXXXXX";
        ASSERT_NE(mkdtemp(windir), nullptr);
        ASSERT_NE(mkdtemp(tmpdir), nullptr);
        windir_ = windir;
        tmpdir_ = tmpdir;
        setenv("ZELVO_WINDIR", windir, 1);
        if (const char *old = std::getenv("TMPDIR"))
            old_tmpdir_ = old;
        setenv("TMPDIR", tmpdir, 1);
        plat::ensure_application();
        host_ = std::make_unique<QWidget>();
        owner_ = zelvo_window_from_widget(host_.get());
        plat::set_probes(&probes_);
        plat::set_time_source(&clock_);
        steps_ = scripted_session_steps;
        steps_.collect_hardware_summary = ::collect_hardware_summary;
        steps_.write_transfer_record = ::write_transfer_record;
        steps_.send_registration = ::send_registration;
        previous_steps_ = set_session_steps(&steps_);
        step_script = &script_;
    }
    void TearDown() override
    {
        for (const FailurePoint &point : failure_points)
            point.inject(-1);
        step_script = nullptr;
        set_session_steps(previous_steps_);
        plat::set_time_source(nullptr);
        plat::set_probes(nullptr);
        host_.reset();
        unsetenv("ZELVO_WINDIR");
        if (old_tmpdir_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        fs::remove_all(windir_);
        fs::remove_all(tmpdir_);
    }

    // A first session: intro, a complete form, hardware, Send, line, success; Register Later
    // on the problem dialog when the send fails.
    int16_t run_session()
    {
        fs::remove(windir_ / "zelvtovr.ini");
        std::ofstream(windir_ / "win.ini") << "[windows]\ndevice=PDF,cups,PDF:\n";
        script_ = StepScript{};
        script_.intro = {161};
        script_.form = {0};
        script_.method = {123};
        script_.success = {145};
        script_.problem = {162, 162};
        script_.on_form = [](SessionRecord *r) {
            std::strcpy(r->first_name, "Ada");
            std::strcpy(r->last_name, "Lovelace");
            std::strcpy(r->city, "London");
        };
        counters_ = {9, 9, 9};
        flag_ = -7;
        plat::ScriptedLine line;
        ScriptedFarEnd far_end;
        far_end.attach(line.port("COM1"));
        zelvo::sys::reset_modem_state();
        const int16_t result = ZELVO_REGISTER(owner_, 0, 1, 5, &counters_, &flag_);
        frames_ = far_end.frames;
        port_left_open_ = line.port("COM1").is_open();
        return result;
    }

    std::string ini_value(const char *section, const char *key) const
    {
        char value[64] = "";
        plat::GetPrivateProfileString(section, key, "<none>", value, sizeof value,
                                      (windir_ / "zelvtovr.ini").c_str());
        return value;
    }

    // The names in a directory, but the files the test itself keeps there.
    static std::string files_in(const fs::path &dir)
    {
        std::string names;
        std::error_code missing;
        for (const auto &entry : fs::directory_iterator(dir, missing)) {
            const std::string name = entry.path().filename().string();
            if (name != "win.ini" && name != "zelvtovr.ini")
                names += (names.empty() ? "" : " ") + name;
        }
        return names;
    }

    fs::path windir_, tmpdir_;
    std::string old_tmpdir_;
    std::unique_ptr<QWidget> host_;
    HWND owner_ = nullptr;
    plat::ConfiguredProbes probes_{plat::ProbeValues{}};
    plat::VirtualClock clock_{{2026, 12, 20}, 500000, 10};
    int frames_ = 0;
    bool port_left_open_ = false;
    SessionSteps steps_{};
    const SessionSteps *previous_steps_ = nullptr;
    StepScript script_;
    CounterRecord counters_{};
    int16_t flag_ = 0;
};

TEST_F(SessionOutOfMemory, EveryFailingRequestEndsTheSessionCleanly)
{
    const int blocks = zelvo::sys::held_blocks();
    const int global_blocks = plat::live_global_blocks();
    const std::string private_dir = "zelvo-" + std::to_string(geteuid());
    for (const FailurePoint &point : failure_points) {
        int n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 5000) << point.name << ": the sweep does not end";
            SCOPED_TRACE(std::string(point.name) + " fails at request " + std::to_string(n));
            point.inject(n - 1);
            const int16_t result = run_session();
            const bool struck = !point.pending();
            point.inject(-1);

            // Everything taken is given back, and no file is left behind.
            EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
            EXPECT_EQ(plat::live_global_blocks(), global_blocks);
            EXPECT_EQ(status_dialog_window(), nullptr);
            EXPECT_FALSE(port_left_open_);
            EXPECT_FALSE(zelvo::sys::port_is_open());
            EXPECT_EQ(zelvo::sys::running_timers(), 0);
            EXPECT_FALSE(zelvo::sys::status_channel_open());
            EXPECT_EQ(zelvo::sys::run_flags().busy, 0);
            EXPECT_EQ(files_in(tmpdir_ / private_dir), "");
            EXPECT_EQ(files_in(windir_), "");

            if (!struck) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(flag_, 1);
                break;
            }
            // What the host is told fits what happened: no record, nothing at all; a
            // registration only with a whole record handed off; counters as saved (unless the
            // save itself was what failed).
            if (result == -1) {
                EXPECT_EQ(script_.calls.size(), 0u);
                EXPECT_EQ(flag_, -7);
            } else {
                EXPECT_EQ(result, 0);
                if (flag_ == 1) {
                    EXPECT_GE(frames_, 1) << "registered without the record sent";
                    EXPECT_EQ(counters_.times_registered, 1);
                } else {
                    EXPECT_EQ(counters_.times_registered, 0);
                }
                EXPECT_EQ(counters_.times_run, 1);
                // The answers and the counters are separate saves: each is whole or not there.
                const std::string saved = ini_value("Registration Counters", "Times Registered");
                if (saved != "<none>")
                    EXPECT_EQ(saved, std::to_string(counters_.times_registered));
                const std::string first_name = ini_value("User Demographics", "First Name");
                if (first_name != "<none>") {
                    EXPECT_EQ(first_name, "Ada");
                    EXPECT_EQ(ini_value("User Demographics", "City"), "London");
                }
            }
            // The next session, without failures, registers.
            ASSERT_EQ(run_session(), 0);
            EXPECT_EQ(flag_, 1) << "the session after the failing one";
            EXPECT_EQ(ini_value("Registration Counters", "Times Registered"), "1");
            if (HasFailure())
                return;
        }
        RecordProperty(std::string(point.name) + " requests", n - 1);
    }
}

}  // namespace
