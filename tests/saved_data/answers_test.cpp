// Reading and writing the saved answers: widths, defaults, key order and keys left for others.
#include <sys/stat.h>

#include <optional>

#include "front_end/saved_data.h"
#include "platform/profile/profile.h"
#include "saved_data/ini_fixture.h"

namespace {

// Checks the saved answers in both directions: INI text is read into the fixture's SessionRecord
// and its fields compared, or the record is edited, saved and the file parsed again. The fixture
// supplies the record, already zeroed and pointed at a path inside a fresh directory. Two tables
// carry the expected keys, one for reading and one for writing. Reading covers six keys that
// saving leaves alone: Fax, Sex, Experience, Purchased From, Purchase Date and Serial Number. The
// last tests check the file's permissions and how often a save replaces it.
struct AnswerField {
    const char *key;
    // Gives the start of the field inside a given record; the array decays to a pointer here, so
    // its size has to travel separately in width.
    char *(*field)(SessionRecord &);
    // Size of the array in bytes, terminator included, so the longest text that fits is width - 1.
    size_t width;
};

// The lambda captures nothing, which lets it convert to the plain function pointer, and sizeof
// takes the member's array size without needing a record.
#define FIELD(key, name) \
    AnswerField{key, [](SessionRecord &r) { return r.name; }, sizeof(SessionRecord::name)}

// Every key read, with the field it lands in, in reading order.
const AnswerField read_fields[] = {
    FIELD("First Name", first_name),   FIELD("Initial", initial),
    FIELD("Last Name", last_name),     FIELD("Company", company),
    FIELD("Address1", address1),       FIELD("Address2", address2),
    FIELD("City", city),               FIELD("State", state),
    FIELD("Zip", zip),                 FIELD("Country", country),
    FIELD("Phone", phone),             FIELD("Fax", fax),
    FIELD("Age1", age1),               FIELD("Age2", age2),
    FIELD("Age3", age3),               FIELD("Age4", age4),
    FIELD("Sex", sex),                 FIELD("Experience", experience),
    FIELD("Purchased From", purchased_from), FIELD("Purchase Date", purchase_date),
    FIELD("Serial Number", serial_number),
    FIELD("Sex1", sex1),               FIELD("Sex2", sex2),
    FIELD("Sex3", sex3),               FIELD("Sex4", sex4),
    FIELD("Sex1Text", sex1_text),      FIELD("Sex2Text", sex2_text),
    FIELD("Sex3Text", sex3_text),      FIELD("Sex4Text", sex4_text),
    FIELD("Child1", child1),           FIELD("Child1Text", child1_text),
    FIELD("Survey0A", survey_a),       FIELD("Survey0B", survey_b),
};

#undef FIELD

// Differs from the reading order: Sex1Text to Sex4Text come before Sex1 to Sex4, and the six keys
// that are only read are absent.
const std::vector<std::string> written_order = {
    "First Name", "Initial", "Last Name", "Company", "Address1", "Address2", "City", "State",
    "Zip", "Country", "Phone", "Age1", "Age2", "Age3", "Age4", "Sex1Text", "Sex2Text",
    "Sex3Text", "Sex4Text", "Sex1", "Sex2", "Sex3", "Sex4", "Child1", "Child1Text",
    "Survey0A", "Survey0B",
};

using Answers = IniTest;

TEST_F(Answers, EachKeyLandsInItsOwnFieldCutToWidth)
{
    // Each key holds a value longer than any field, starting with a letter of its own.
    std::string ini = "[User Demographics]\n";
    // The first key gets one A and 150 times a, 151 characters in all. The letters wrap after 26,
    // so Sex2Text at index 26 starts with A like First Name.
    for (size_t i = 0; i < std::size(read_fields); ++i)
        ini += std::string(read_fields[i].key) + "=" + std::string(1, char('A' + i % 26)) +
               std::string(150, char('a' + i % 26)) + "\n";
    write_ini(ini);

    read_answers(&record_);

    for (size_t i = 0; i < std::size(read_fields); ++i) {
        const AnswerField &f = read_fields[i];
        SCOPED_TRACE(f.key);
        const std::string value = f.field(record_);
        // A value must fill its field exactly: a 16-byte field keeps 15 characters and the
        // terminator.
        ASSERT_EQ(value.size(), f.width - 1);
        EXPECT_EQ(value[0], char('A' + i % 26));
        // A two-byte field holds just the capital letter and has no second character to compare.
        if (value.size() > 1) {
            EXPECT_EQ(value[1], char('a' + i % 26));
        }
    }
}

// The fixture makes the directory but no INI file, so each answer must come from its default.
TEST_F(Answers, MissingFileGivesEmptyAnswersAndXSurveys)
{
    read_answers(&record_);
    for (const AnswerField &f : read_fields) {
        SCOPED_TRACE(f.key);
        const std::string key = f.key;
        if (key == "Survey0A" || key == "Survey0B")
            EXPECT_STREQ(f.field(record_), "X");
        else
            EXPECT_STREQ(f.field(record_), "");
    }
    EXPECT_FALSE(fs::exists(ini_)) << "reading must not create the file";
}

// The same key names under another heading must not be picked up: neither Elsewhere nor Q may
// reach the record.
TEST_F(Answers, MissingSectionReadsAsDefaults)
{
    write_ini("[Other]\nFirst Name=Elsewhere\nSurvey0A=Q\n");
    read_answers(&record_);
    EXPECT_STREQ(record_.first_name, "");
    EXPECT_STREQ(record_.survey_a, "X");
    EXPECT_STREQ(record_.survey_b, "X");
}

// A key present with nothing after the equals sign counts as unanswered and reads as X, while B is
// kept as stored.
TEST_F(Answers, StoredSurveyAnswersAreKept)
{
    write_ini("[User Demographics]\nSurvey0A=B\nSurvey0B=\n");
    read_answers(&record_);
    EXPECT_STREQ(record_.survey_a, "B");
    EXPECT_STREQ(record_.survey_b, "X");
}

TEST_F(Answers, FirstSaveWritesEveryEditedKeyInOrderAndNoOthers)
{
    // Reading first, with no file yet, puts the X into both survey fields; the save then carries
    // it into the file.
    read_answers(&record_);
    std::strcpy(record_.first_name, "Ada");
    std::strcpy(record_.sex1, "2");
    std::strcpy(record_.sex1_text, "Female");
    std::strcpy(record_.fax, "555-0100");          // never written by the card
    std::strcpy(record_.serial_number, "SN-1");

    write_answers(&record_);

    const auto written = entries("User Demographics");
    std::vector<std::string> keys;
    for (const auto &[key, value] : written)
        keys.push_back(key);
    // Comparing whole vectors catches a wrong order, a missing key, a repeated key and an extra
    // one such as Fax or Serial Number, both set above.
    EXPECT_EQ(keys, written_order);
    for (const auto &[key, value] : written) {
        if (key == "First Name")
            EXPECT_EQ(value, "Ada");
        else if (key == "Sex1")
            EXPECT_EQ(value, "2");
        else if (key == "Sex1Text")
            EXPECT_EQ(value, "Female");
        else if (key == "Survey0A" || key == "Survey0B")
            EXPECT_EQ(value, "X");
        else
            EXPECT_EQ(value, "") << key;
    }
}

TEST_F(Answers, KeysPlacedByOthersSurviveEverySave)
{
    write_ini("; kept comment\n"
              "[User Demographics]\n"
              "Fax=555-0199\n"
              "Sex=F\n"
              "Experience=Expert\n"
              "Purchased From=Corner Shop\n"
              "Purchase Date=1994-03-01\n"
              "Serial Number=KS-00042\n"
              "Company=Acme\n"
              "[Elsewhere]\n"
              "Setting=1\n");

    read_answers(&record_);
    EXPECT_STREQ(record_.fax, "555-0199");
    EXPECT_STREQ(record_.serial_number, "KS-00042");
    EXPECT_STREQ(record_.purchased_from, "Corner Shop");
    record_.company[0] = '\0';   // the user cleared it
    // This edit must stay in memory: the file has to keep 555-0199 after the saves.
    std::strcpy(record_.fax, "changed in memory");
    write_answers(&record_);
    CounterRecord counters{1, 2, 3};
    // The counters go into the same file between two saves of the answers, so a rewrite by either
    // one has to preserve the comment line, the foreign keys and the other section.
    write_counters(&counters, &record_);
    write_answers(&record_);

    const std::string text = read_ini();
    EXPECT_NE(text.find("; kept comment"), std::string::npos);
    const auto demographics = entries("User Demographics");
    // An empty optional means the key is gone, which keeps a removed key apart from one stored
    // with an empty value, as Company is.
    auto value_of = [&](const std::string &key) -> std::optional<std::string> {
        for (const auto &[k, v] : demographics)
            if (k == key)
                return v;
        return std::nullopt;
    };
    EXPECT_EQ(value_of("Fax"), "555-0199");
    EXPECT_EQ(value_of("Sex"), "F");
    EXPECT_EQ(value_of("Experience"), "Expert");
    EXPECT_EQ(value_of("Purchased From"), "Corner Shop");
    EXPECT_EQ(value_of("Purchase Date"), "1994-03-01");
    EXPECT_EQ(value_of("Serial Number"), "KS-00042");
    EXPECT_EQ(value_of("Company"), "") << "a cleared answer is written empty, not removed";
    const auto elsewhere = entries("Elsewhere");
    // Stops the test before the element access below if the section vanished or grew.
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].second, "1");
}

TEST_F(Answers, OverlongValuesAreWrittenBackCut)
{
    write_ini("[User Demographics]\nZip=" + std::string(40, '9') + "\n");
    read_answers(&record_);
    write_answers(&record_);
    bool found = false;
    for (const auto &[key, value] : entries("User Demographics")) {
        if (key == "Zip") {
            found = true;
            // Zip takes 15 of the 40 digits on reading, and the save writes the field, so the cut
            // text replaces the longer one.
            EXPECT_EQ(value, std::string(15, '9'));
        }
    }
    // Without this the loop would pass silently when no Zip key was written.
    EXPECT_TRUE(found);
}

TEST_F(Answers, TheFileHoldingAnswersIsPrivate)
{
    read_answers(&record_);
    write_answers(&record_);
    // The struct keyword is required because the function stat has the same name.
    struct stat info {};
    ASSERT_EQ(stat(ini_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Answers, AFileOthersCanReadBecomesPrivateWhenTheAnswersGoIn)
{
    write_ini("[User Demographics]\nFax=555-0199\n");
    // Sets the mode outright, since the mode of a newly made file depends on the umask.
    ASSERT_EQ(chmod(ini_.c_str(), 0644), 0);
    read_answers(&record_);
    std::strcpy(record_.first_name, "Ada");
    write_answers(&record_);
    struct stat info {};
    ASSERT_EQ(stat(ini_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Tightening the mode must not cost the key that was already there.
    EXPECT_NE(read_ini().find("Fax=555-0199"), std::string::npos);
}

// Every answer goes in one replace of the file; saving the same answers again writes nothing.
TEST_F(Answers, OneSaveIsOneReplaceAndAnUnchangedSaveNone)
{
    write_ini("[User Demographics]\nFax=555-0199\n");
    read_answers(&record_);
    std::strcpy(record_.first_name, "Ada");
    std::strcpy(record_.city, "London");
    // Later counts are compared with this starting value, so replaces made earlier in the same
    // process do not matter.
    const int replaces = zelvo::plat::profile_replace_count();
    write_answers(&record_);
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces + 1);
    write_answers(&record_);
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces + 1);
    std::strcpy(record_.city, "Paris");
    write_answers(&record_);
    // The unchanged save added nothing, so one changed field brings the total to two.
    EXPECT_EQ(zelvo::plat::profile_replace_count(), replaces + 2);
    EXPECT_NE(read_ini().find("City=Paris"), std::string::npos);
}

}  // namespace
