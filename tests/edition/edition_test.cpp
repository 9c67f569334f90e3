// The built edition against its edition file: every text of the file reaches the session record
// and the string table as the file gives it (UTF-8 in the file, Windows-1252 in the libraries),
// and the user and the service see the edition's names in the intro dialog, the transfer record
// and the printed card. Runs for whichever edition the build was configured with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dialogs/card_script.h"
#include "front_end/card_text.h"
#include "front_end/library.h"
#include "front_end/resources/strings.h"
#include "front_end/session_record.h"
#include "front_end/session_steps.h"
#include "front_end/text_encoding.h"
#include "front_end/transfer_record.h"
#include "platform/resources/resources.h"

namespace {

using namespace card_test;

// The edition file's keys and values, converted to the libraries' code page.
std::map<std::string, std::string> read_edition(const std::string &path)
{
    // Section headers are skipped, so the keys of all sections share this one map, and a key given
    // twice keeps its last value.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        // A comment sign counts only as the first visible character of a line; after a value it
        // stays part of the value.
        if (start == std::string::npos || line[start] == ';' || line[start] == '#' || line[start] == '[')
            continue;
        // The first equals sign splits the line, so a value may contain more of them: a = b=c
        // gives key a and value b=c. Lines without one are passed over, including a line holding
        // only a carriage return.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto trim = [](std::string text) {
            const size_t first = text.find_first_not_of(" \t\r");
            const size_t last = text.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        std::string value;
        // A value that can't be converted fails the test with its line shown, but reading goes on,
        // so one run names every such line.
        EXPECT_TRUE(text_encoding::utf8_to_1252(trim(line.substr(equals + 1)), value)) << line;
        values[trim(line.substr(0, equals))] = value;
    }
    return values;
}

std::string file_text(const std::string &path)
{
    // Binary mode keeps the bytes as written. A file that can't be opened gives an empty string,
    // which the callers' searches then report.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Edition : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ensure_application();
        edition = read_edition(ZELVO_EDITION_FILE);
        // Stops here when nothing was read, since the tests look keys up with operator[], which
        // gives an empty text for a missing key instead of failing.
        ASSERT_FALSE(edition.empty()) << "cannot read " << ZELVO_EDITION_FILE;
        std::memset(&record, 0, sizeof record);
        // The instance is set after the memset, which would wipe it, and before
        // init_session_record, which receives nothing but the record.
        record.instance = library_instance;
        init_session_record(&record);
        std::memset(record.codes, 'X', code_count);
    }
    std::map<std::string, std::string> edition;
    PrivateTmpdir tmpdir;   // before the record: its transfer file goes there
    SessionRecord record;
};

TEST_F(Edition, SessionRecordHoldsTheEditionsTexts)
{
    const std::pair<const char *, const char *> fields[] = {
        {"product_code", record.product_code},
        {"client_code", record.client_code},
        {"product_name", record.product_name},
        {"company_name", record.company_name},
        {"mail_address1", record.mail_address1},
        {"mail_address2", record.mail_address2},
        {"fax_number", record.fax_number},
        {"modem_number", record.modem_number},
        {"demographics_section", record.demographics_section},
        {"counters_section", record.counters_section},
    };
    // One side is a std::string, so this compares the characters and not the addresses. A mismatch
    // names its key and the loop goes on to the other fields.
    for (const auto &[key, field] : fields)
        EXPECT_EQ(field, edition[key]) << key;
    // A template without a directory marker stays a bare name in the profile store's directory.
    if (edition["ini_file"].find('%') == std::string::npos) {
        EXPECT_EQ(record.ini_file, edition["ini_file"]);
    }
}

TEST_F(Edition, StringTableHoldsTheEditionsMessages)
{
    const std::pair<const char *, uint16_t> messages[] = {
        {"missing_field", string_missing_field},   {"error_memory", string_error_memory},
        {"error_file", string_error_file},         {"error_ports", string_error_ports},
        {"error_no_modem", string_error_no_modem}, {"error_connect", string_error_connect},
        {"error_transmit", string_error_transmit}, {"error_log_on", string_error_log_on},
        {"error_hang_up", string_error_hang_up},   {"error_abort", string_error_abort},
        {"error_generic", string_error_generic},
    };
    for (const auto &[key, entry] : messages) {
        // Starts as an empty text, so an entry that writes nothing is compared as empty and not as
        // leftover bytes. A message has to fit in 300 bytes with its terminator.
        char text[300] = "";
        plat::LoadString(library_instance, entry, text, sizeof text);
        EXPECT_EQ(text, edition[key]) << key;
    }
}

TEST_F(Edition, IntroDialogNamesTheEditionsProductAndCompany)
{
    std::string text, benefits;
    CardScript script;
    // The step must be registered before show_intro_dialog, which returns only once the dialog is
    // closed. It reads both texts first, because the click on 161 ends the dialog; the same 161
    // then comes back as the result.
    script.then(103, [&](HWND d) {
        text = text_of(d, 167);
        benefits = text_of(d, 168);
        click(d, 161);
    });
    EXPECT_EQ(show_intro_dialog(nullptr, &record), 161);
    // The full stop right after the name is part of the search, so a dialog showing a longer name,
    // or one cut short, does not match.
    EXPECT_NE(text.find("register your copy of " + edition["product_name"] + "."), std::string::npos) << text;
    EXPECT_NE(benefits.find("special discounts on " + edition["company_name"] + " products."),
              std::string::npos)
        << benefits;
}

TEST_F(Edition, TransferRecordCarriesTheEditionsCodesUnderItsFileName)
{
    // Plain ASCII names have the same bytes in UTF-8 and Windows-1252, so the search in the file
    // below needs no conversion.
    std::strcpy(record.first_name, "Grace");
    std::strcpy(record.last_name, "Hopper");
    ASSERT_EQ(write_transfer_record(&record), 0);
    const std::string path = record.transfer_file;
    std::string name = edition["transfer_file"];
    // A leading %1 in the template stands for the directory, so only the rest is expected as the
    // file's name: %1card.txt must give a path ending in /card.txt.
    if (name.rfind("%1", 0) == 0)
        name.erase(0, 2);
    EXPECT_TRUE(path.ends_with("/" + name)) << path;
    const std::string line = file_text(path);
    // The first tab-separated field is the client code directly followed by the product code: 136
    // and ABC give 136ABC.
    EXPECT_EQ(line.substr(0, line.find('\t')), edition["client_code"] + edition["product_code"]) << line;
    // The tabs on both sides make this a match of one whole field that is neither the first nor
    // the last.
    EXPECT_NE(line.find("\tGrace\t"), std::string::npos) << line;
}

TEST_F(Edition, CardNamesTheEditionsProductCompanyAddressAndFax)
{
    // No user fields are filled in here, so what the card is searched for can come only from the
    // edition's texts in the record.
    const std::string card = format_card_text(&record);
    for (const char *key : {"product_name", "company_name", "mail_address1", "mail_address2", "fax_number"})
        EXPECT_NE(card.find(edition[key]), std::string::npos) << key << " not on the card:\n" << card;
    EXPECT_NE(card.find(edition["client_code"] + edition["product_code"]), std::string::npos) << card;
}

}  // namespace
