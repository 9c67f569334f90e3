// The transfer record file: the line byte for byte, the system code, the grouped writes and what
// a failed create or write leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end/transfer_record.h"
#include "platform/files/files.h"

namespace {

namespace fs = std::filesystem;

// Writes a SessionRecord to a file in a private temporary directory and compares the bytes with
// text built here by hand. The fixture starts from a nearly empty record,
// fill_answers_and_hardware() fills it, and filled_groups() gives the matching line cut into the
// pieces the writer puts out one at a time. joined() glues the first pieces together, which serves
// both for a whole line and for one broken off by a failed write. The injected write failure is
// global state, so it has to be switched off again after use.
std::string tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

class TransferRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zelvo-transfer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "zelvtovr.txt").string();
        // Zeroing the whole record makes the text fields empty strings and leaves
        // send_configuration at 0, so a test that sets neither gets the line without hardware.
        std::memset(&record_, 0, sizeof record_);
        std::strcpy(record_.client_code, "136");
        std::strcpy(record_.product_code, "TOVRS");
        std::strcpy(record_.transfer_file, path_.c_str());
        // These are twelve single characters, not a string: memset writes no terminator, and the
        // tests read them back with an explicit length.
        std::memset(record_.codes, 'X', 12);
        std::strcpy(record_.survey_a, "X");
        std::strcpy(record_.survey_b, "X");
    }
    void TearDown() override
    {
        // Also runs when a test stops early at a failed assertion, so an injected failure cannot
        // reach the next test.
        zelvo::plat::inject_write_failure(-1);
        fs::remove_all(dir_);
    }

    std::string file_text() const
    {
        // Binary mode keeps the "\r\n" ending visible. A file that cannot be opened reads as an
        // empty string, the same as an empty file.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void fill_answers_and_hardware()
    {
        SessionRecord &r = record_;
        std::strcpy(r.first_name, "Ada");
        std::strcpy(r.initial, "B");
        std::strcpy(r.last_name, "Lovelace");
        std::strcpy(r.company, "Analytical Engines");
        std::strcpy(r.address1, "12 St James's Square");
        std::strcpy(r.address2, "Flat 2");
        std::strcpy(r.city, "London");
        std::strcpy(r.state, "LDN");
        std::strcpy(r.zip, "SW1Y 4JH");
        std::strcpy(r.country, "UK");
        std::strcpy(r.phone, "020 7946 0000");
        std::strcpy(r.child1_text, "Two");
        std::strcpy(r.age1, "7");
        std::strcpy(r.sex1_text, "Female");
        std::strcpy(r.age2, "11");
        std::strcpy(r.sex2_text, "Male");
        std::strcpy(r.serial_number, "KS-00042");
        std::strcpy(r.memory_text, "16384 KB");
        std::strcpy(r.printer_text, "PDF on cups");
        std::strcpy(r.hard_drives_text, "C: D:");
        std::strcpy(r.floppy_drives_text, "A:");
        std::strcpy(r.other_drives_text, "E:");
        std::strcpy(r.dos_version_text, "6.1");
        std::strcpy(r.windows_version_text, "6.4.2");
        // The two leading X places are for the survey characters, which the writer fills in. The
        // other ten appear as fields of their own at the end of the line.
        std::memcpy(r.codes, "XX5C71210110", 12);
        // Two characters on purpose: the expected line holds just "B", so the writer takes the
        // first one.
        std::strcpy(r.survey_a, "B2");
        std::strcpy(r.survey_b, "Q");
    }

    // The line of fill_answers_and_hardware(), group by group as the writer writes it.
    std::vector<std::string> filled_groups(bool with_hardware) const
    {
        // Refused hardware texts become empty fields, but their tabs stay, three here and four in
        // the next group, so later fields keep their positions.
        const std::string hw = with_hardware ? "16384 KB\tPDF on cups\tC: D:\t" : "\t\t\t";
        const std::string hw2 = with_hardware ? "A:\tE:\t6.1\t6.4.2\t" : "\t\t\t\t";
        const std::string codes = with_hardware ? "5\tC\t7\t1\t2\t1\t0\t1\t1\t0"
                                                : "X\tX\tX\tX\tX\tX\tX\tX\tX\tX";
        return {
            "136TOVRS\tAda\tB\tLovelace\tAnalytical Engines\t",
            "12 St James's Square\tFlat 2\tLondon\tLDN\t",
            "SW1Y 4JH\tUK\t020 7946 0000\t",
            "Two\t",
            "7\tFemale\t11\tMale\t\t\t\t\t",
            "7\t",
            "KS-00042\t",
            hw,
            hw2,
            "B\tQ\t",
            codes,
            "\r\n",
        };
    }

    static std::string joined(const std::vector<std::string> &groups, size_t count)
    {
        std::string text;
        // A count beyond the number of groups is cut to what there is.
        for (size_t i = 0; i < count && i < groups.size(); ++i)
            text += groups[i];
        return text;
    }

    fs::path dir_;
    std::string path_;
    SessionRecord record_;
};

TEST_F(TransferRecord, EmptyAnswersWithoutConfiguration)
{
    ASSERT_EQ(write_transfer_record(&record_), 0);
    // One tab after the product code, 29 for the empty fields, two after the survey characters and
    // nine between the ten codes make 41 tabs, hence 42 fields.
    const std::string expected =
        "136TOVRS\t" + tabs(29) + "X\tX\t" + "X\tX\tX\tX\tX\tX\tX\tX\tX\tX\r\n";
    EXPECT_EQ(file_text(), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\t'), 41);
}

TEST_F(TransferRecord, FullRecordWithConfiguration)
{
    fill_answers_and_hardware();
    record_.send_configuration = 1;
    ASSERT_EQ(write_transfer_record(&record_), 0);
    const auto groups = filled_groups(true);
    EXPECT_EQ(file_text(), joined(groups, groups.size()));
    EXPECT_EQ(std::string(record_.codes, 12), "BQ5C71210110")
        << "the survey characters go into the record's codes too";
}

TEST_F(TransferRecord, RefusedConfigurationSendsNoHardwareButTheSurveyCharacters)
{
    fill_answers_and_hardware();
    record_.send_configuration = 0;
    ASSERT_EQ(write_transfer_record(&record_), 0);
    // The configuration codes turn into X although the record holds real ones, while B and Q are
    // still sent.
    const auto groups = filled_groups(false);
    EXPECT_EQ(file_text(), joined(groups, groups.size()));
}

TEST_F(TransferRecord, FortyTwoFieldsWhateverIsEmptyAndFieldTwentyTwoRepeatsAge1)
{
    fill_answers_and_hardware();
    record_.send_configuration = 1;
    record_.company[0] = '\0';
    record_.phone[0] = '\0';
    record_.printer_text[0] = '\0';
    ASSERT_EQ(write_transfer_record(&record_), 0);
    std::string line = file_text();
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    // getline gives no last field when the text ends in a tab, so an empty final field would be
    // lost from the count without this.
    if (line.back() == '\t')
        fields.emplace_back();
    ASSERT_EQ(fields.size(), 42u);
    EXPECT_EQ(fields[4], "");
    EXPECT_EQ(fields[11], "");
    // Index 21 is the twenty-second field and repeats index 13, the first age.
    EXPECT_EQ(fields[21], fields[13]);
    EXPECT_EQ(fields[21], "7");
    EXPECT_EQ(fields[24], "");
}

TEST_F(TransferRecord, TabsAndLineBreaksInsideAFieldCannotShiftTheFields)
{
    std::strcpy(record_.serial_number, "KS\t1\r\n2");
    ASSERT_EQ(write_transfer_record(&record_), 0);
    const std::string text = file_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 41);
    // Each of the three control characters becomes one space, so "\r\n" leaves two spaces between
    // 1 and 2.
    EXPECT_NE(text.find("\tKS 1  2\t"), std::string::npos);
    // The first '\r' found is the one in the line ending, so none is left inside a field.
    EXPECT_EQ(text.find('\r'), text.size() - 2);
}

TEST_F(TransferRecord, WritingAgainTruncatesTheFile)
{
    fill_answers_and_hardware();
    record_.send_configuration = 1;
    ASSERT_EQ(write_transfer_record(&record_), 0);
    const std::string first = file_text();
    ASSERT_EQ(write_transfer_record(&record_), 0);
    EXPECT_EQ(file_text(), first);

    // The third line is shorter than the one already in the file, so a writer that did not
    // truncate would leave the old tail behind.
    SessionRecord shorter = record_;
    std::memset(shorter.first_name, 0, sizeof shorter.first_name);
    shorter.send_configuration = 0;
    ASSERT_EQ(write_transfer_record(&shorter), 0);
    // "136TOVRS" and its tab take positions 0 to 8, so the three characters removed at 9 are
    // "Ada"; the tab after the name stays.
    EXPECT_EQ(file_text(), joined(filled_groups(false), 12).replace(9, 3, ""));
}

TEST_F(TransferRecord, FileIsPrivate)
{
    ASSERT_EQ(write_transfer_record(&record_), 0);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TransferRecord, PlantedSymbolicLinkIsNotFollowed)
{
    const std::string target = (dir_ / "victim").string();
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);

    // The link counts as a failed create, with the same result as a missing directory. The link
    // itself must also survive, so the writer may not delete it and put a file in its place.
    EXPECT_EQ(write_transfer_record(&record_), 1);

    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
    EXPECT_TRUE(fs::is_symlink(path_));
}

TEST_F(TransferRecord, UncreatableFileGivesOne)
{
    std::strcpy(record_.transfer_file, (dir_ / "no-such-dir" / "zelvtovr.txt").c_str());
    EXPECT_EQ(write_transfer_record(&record_), 1);
    // The writer does not create missing directories on the way to the file.
    EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));
}

TEST_F(TransferRecord, FailedWriteGivesTwoAndKeepsTheGroupsWrittenBefore)
{
    fill_answers_and_hardware();
    record_.send_configuration = 1;
    const auto groups = filled_groups(true);
    // The failing write is counted from 0: with 2, the first two groups are in the file and the
    // rest is missing. This ties the test to one write per group, so merging or splitting writes
    // means changing filled_groups() too. The same path is used again each time, so the file also
    // has to be truncated before each attempt.
    for (int failing = 0; failing < static_cast<int>(groups.size()); ++failing) {
        SCOPED_TRACE(failing);
        zelvo::plat::inject_write_failure(failing);
        EXPECT_EQ(write_transfer_record(&record_), 2);
        zelvo::plat::inject_write_failure(-1);
        EXPECT_EQ(file_text(), joined(groups, static_cast<size_t>(failing)));
    }
}

}  // namespace
