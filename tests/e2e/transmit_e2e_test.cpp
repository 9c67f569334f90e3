// Whole transmissions over a real pseudo-terminal: ZELVO_TRANSMIT to zelvo-modem to
// zelvo-service on loopback, each ending with its result code, what the service stored, and
// nothing left open or held.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "include/zelvsys.h"
#include "platform/probes/probes.h"
#include "platform/profile/profile.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/modem/modem.h"
#include "services/protocol/protocol.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "tools/zelvo-host/rig.h"

namespace host = zelvo::host;
namespace plat = zelvo::plat;

namespace {

// Status texts in order of arrival. They are global because the callback gets only the value, with
// no context pointer through which to reach the fixture.
std::vector<std::string> texts;
// Optional hook that record_status runs while ZELVO_TRANSMIT is still working. SetUp and TearDown
// both clear it, so a lambda from one test can't run in the next.
std::function<void(const std::string &)> on_text;

// The integer carries a pointer to a C string. The text is copied into a std::string at once, so
// the tests can read it after the call whatever becomes of the sender's buffer.
int16_t record_status(intptr_t value) {
    texts.emplace_back(reinterpret_cast<const char *>(value));
    if (on_text) on_text(texts.back());
    return 0;
}

// The fields of one CSV row (quotes as RFC 4180 writes them).
std::vector<std::string> csv_fields(const std::string &row) {
    // Starts with one empty field and adds one per comma outside quotes, so empty fields keep
    // their place: a,,b gives three fields and a, gives two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < row.size(); ++i) {
        char c = row[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and ++i skips its second half:
            // "say ""hi""" becomes say "hi". It must be tested before the single quote, which ends
            // the quoted part.
            if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') fields.back() += row[++i];
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            // A carriage return outside quotes is dropped, so a CRLF row does not leave one on its
            // last field.
            fields.back() += c;
        }
    }
    return fields;
}

// The data rows of `zelvo-service list --format csv`.
std::vector<std::vector<std::string>> stored_rows(const host::Rig &rig) {
    std::string csv = rig.list({"--format", "csv"});
    std::vector<std::vector<std::string>> rows;
    // Rows are cut at newlines before quotes are looked at, so this reader suits only records
    // whose fields hold no line break.
    size_t start = csv.find('\n');   // after the header line
    while (start != std::string::npos && start + 1 < csv.size()) {
        size_t end = csv.find('\n', start + 1);
        // start is the newline before the row. In "h\na,b\n" start is 1 and end is 5, so 3
        // characters from index 2 give a,b. A last row without a newline has end at npos and takes
        // the rest, and that npos then ends the loop.
        rows.push_back(csv_fields(csv.substr(start + 1, end == std::string::npos ? end : end - start - 1)));
        start = end;
    }
    return rows;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_probes(&probes);   // no mouse: all four ports are searched
        zelvo::sys::reset_modem_state();
        texts.clear();
        on_text = nullptr;
        ZELVO_INFOCODES(0);
        // The baseline for expect_nothing_left, taken after the reset: a transmission must give
        // back what it took, whatever was held before it.
        blocks = zelvo::sys::held_blocks();
    }
    // set_probes holds the address of a fixture member, so it is withdrawn here, before that
    // member is destroyed.
    void TearDown() override {
        on_text = nullptr;
        rig.stop();
        plat::set_probes(nullptr);
    }
    // Takes the options by value because it sets tools_dir itself, replacing whatever a test put
    // there. The record is written last, since rig.dir() is asked for its place once the rig runs.
    void start(host::RigOptions options) {
        options.tools_dir = ZELVO_BINARY_DIR "/tools";
        std::string error;
        ASSERT_TRUE(rig.start(options, &error)) << error;
        record_path = rig.dir() + "/record.txt";
        ASSERT_TRUE(host::write_file(record_path, host::transfer_record(host::sample_fields())));
    }
    // The attempts argument is the number of dials a busy line gets. The number dialled has the
    // prefix "9,", while the --fault rules below name it without.
    int16_t transmit(int16_t attempts = 2) {
        return ZELVO_TRANSMIT(nullptr, nullptr, record_status, 2, record_path.c_str(), "9,5551234",
                              "ZELVO", attempts, 20, 1, 2400, 2, 200, 0);
    }
    // Call it after transmit() returns and before TearDown. It uses EXPECT throughout, so one run
    // reports every resource still held and not just the first.
    void expect_nothing_left() {
        EXPECT_FALSE(zelvo::sys::port_is_open());
        EXPECT_EQ(zelvo::sys::held_blocks(), blocks);
        EXPECT_EQ(zelvo::sys::running_timers(), 0);
        EXPECT_FALSE(zelvo::sys::status_channel_open());
        EXPECT_FALSE(zelvo::sys::pack_buffer_held());
        EXPECT_EQ(zelvo::sys::run_flags().busy, 0);
        EXPECT_EQ(zelvo::sys::run_flags().abort_request, 0);
        EXPECT_EQ(zelvo::sys::run_flags().abort_flag, 0);
    }
    // Matches a whole status text, not a part of one, so a change of punctuation in a message
    // fails the test.
    bool saw(const std::string &text) const {
        for (const std::string &t : texts)
            if (t == text) return true;
        return false;
    }
    std::string all_texts() const {
        std::string joined;
        for (const std::string &t : texts) joined += t + "\n";
        return joined;
    }

    plat::ConfiguredProbes probes{plat::ProbeValues{}};
    host::Rig rig;
    std::string record_path;
    int blocks = 0;
};

TEST_F(EndToEnd, SuccessStoresTheRecordFieldByField) {
    start({});
    ASSERT_EQ(transmit(), 0) << all_texts() << rig.logs();
    EXPECT_TRUE(saw("Registration successful!"));
    EXPECT_TRUE(saw("Found a modem on COM1"));
    expect_nothing_left();
    std::vector<std::vector<std::string>> rows = stored_rows(rig);
    ASSERT_EQ(rows.size(), 1u) << rig.list({"--format", "csv"});
    std::vector<std::string> expected = host::sample_fields();
    // Three columns precede the record's own fields, so field i is at 3 + i. The ASSERT on the
    // size keeps the indexing below within the row.
    ASSERT_EQ(rows[0].size(), 3 + expected.size());
    EXPECT_EQ(rows[0][2], "136ZELVO");   // the login identity
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[0][3 + i], expected[i]) << "field " << i + 1;
}

TEST_F(EndToEnd, NoModemWhenTheLineLeadsNowhere) {
    host::RigOptions options;
    options.map_com1 = false;
    start(options);
    EXPECT_EQ(transmit(), ZELVO_ERR_NO_MODEM);
    EXPECT_TRUE(saw("Can't find a modem!"));
    expect_nothing_left();
    EXPECT_TRUE(stored_rows(rig).empty());
}

TEST_F(EndToEnd, PortMappedToAFileThatIsNotATerminal) {
    start({});
    // start() has already written this file, so the port's name leads to something that exists but
    // is a regular file. The expected result is the same as for a line with no modem.
    std::string not_a_terminal = rig.dir() + "/record.txt";
    ASSERT_TRUE(plat::WriteProfileString("ports", "COM1", not_a_terminal.c_str()));
    EXPECT_EQ(transmit(), ZELVO_ERR_NO_MODEM);
    expect_nothing_left();
}

TEST_F(EndToEnd, BusyOnEveryAttempt) {
    host::RigOptions options;
    options.modem_args = {"--fault", "5551234=busy"};
    start(options);
    EXPECT_EQ(transmit(2), ZELVO_ERR_NO_CONNECTION);
    int failed = 0;
    // Each comparison adds 0 or 1, so this counts the failed dials: two attempts must give exactly
    // two.
    for (const std::string &t : texts) failed += t == "Dial failed!";
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(saw("Logging in."));
    expect_nothing_left();
    EXPECT_TRUE(stored_rows(rig).empty());
}

TEST_F(EndToEnd, CarrierLostDuringTheLogin) {
    host::RigOptions options;
    options.modem_args = {"--fault", "5551234=drop:10"};
    start(options);
    EXPECT_EQ(transmit(), ZELVO_ERR_NOT_VERIFIED) << all_texts();
    EXPECT_TRUE(saw("Can't get login verification!"));
    expect_nothing_left();
    EXPECT_TRUE(stored_rows(rig).empty());
}

TEST_F(EndToEnd, NoiseOnEveryFrameIsNakedUntilTheTransferFails) {
    host::RigOptions options;
    // A stray byte after every 60: the login line (under 40 bytes) goes through, every frame
    // of 200 bytes is hit.
    options.modem_args = {"--fault", "5551234=noise:60"};
    start(options);
    EXPECT_EQ(transmit(), ZELVO_ERR_TRANSFER) << all_texts() << rig.logs();
    for (const char *text : {"Transmission failed", "Hanging up the phone.", "Registration failed!"})
        EXPECT_TRUE(saw(text)) << text;
    expect_nothing_left();
    EXPECT_TRUE(stored_rows(rig).empty());
}

TEST_F(EndToEnd, UserAbortFromTheCallback) {
    start({});
    // The abort is requested from inside the status callback, once the login is over and the
    // transfer is announced, so the call has a live connection to hang up before it returns.
    on_text = [](const std::string &text) {
        if (text == "Transmitting the registration.") ZELVO_ABORT();
    };
    EXPECT_EQ(transmit(), ZELVO_ERR_ABORTED) << all_texts();
    EXPECT_TRUE(saw("Aborting registration."));
    // Either way of hanging up is accepted, but one of the two must have been reported.
    EXPECT_TRUE(saw("Phone is hung up.") || saw("Dropping DTR successfully hung up phone."))
        << all_texts();
    expect_nothing_left();
    EXPECT_TRUE(stored_rows(rig).empty());
}

}  // namespace
