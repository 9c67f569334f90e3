// The listings of stored registrations: Windows-1252 bytes shown as the characters they are,
// JSON's raw as the exact bytes, callers' controls as visible escapes, no formulas in CSV.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

#include "records.h"
#include "tools/zelvo-service/listing.h"

namespace {

using zelvo::service::StoredRow;

StoredRow stored(const std::string &record, const std::string &identity = "136TOVRS")
{
    StoredRow row;
    row.id = 7;
    row.received_at = "2026-12-20T10:00:00Z";
    row.identity = identity;
    row.peer = "127.0.0.1:4000";
    row.raw = record;
    if (const auto fields = zelvo::service::split_record(record)) {
        row.well_formed = true;
        row.fields = *fields;
    }
    return row;
}

// A record whose first name is `first` and company `company`.
std::string record_with(const std::string &first, const std::string &company)
{
    std::string record = service_stats::transfer_record("TOVRS", first, std::nullopt);
    const size_t tab = record.find('\t', record.find('\t', record.find('\t', record.find('\t') + 1) + 1) + 1);
    return record.insert(tab + 1, company);
}

TEST(ServiceListing, StoredBytesAreReadAsWindows1252)
{
    struct Case {
        const char *bytes, *shown;
    };
    const Case cases[] = {
        {"Zo\xEB", "Zo\xC3\xAB"},                       // the card's own byte for e-diaeresis
        {"Zo\xC3\xAB", "Zo\xC3\x83\xC2\xAB"},           // UTF-8 sent as bytes shows as the fault it is
        {"\x80 \x9F \x8A", "\xE2\x82\xAC \xC5\xB8 \xC5\xA0"},   // euro sign, Y-diaeresis, S-caron
        {"\x81", "\xC2\x81"},                           // undefined in the code page: its C1 control
    };
    for (const auto &c : cases)
        EXPECT_EQ(zelvo::service::to_utf8(c.bytes), c.shown) << c.bytes;

    const StoredRow row = stored(record_with("Zo\xC3\xAB", "M\xFCller \x81"));
    std::ostringstream table;
    zelvo::service::print_table({row}, table);
    EXPECT_NE(table.str().find("Zo\xC3\x83\xC2\xAB Tester"), std::string::npos) << table.str();

    std::ostringstream json;
    zelvo::service::print_json_lines({row}, json);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.str()), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.str();
    EXPECT_EQ(object["fields"].toObject()["first_name"].toString(), QString::fromUtf8("Zo\xC3\x83\xC2\xAB"));
    EXPECT_EQ(object["fields"].toObject()["company"].toString(), QString::fromUtf8("M\xC3\xBCller \xC2\x81"));
    EXPECT_NE(json.str().find("\"company\":\"M\xC3\xBCller \\u0081\""), std::string::npos) << json.str();
    // raw: one character per stored byte, so it gives back the bytes exactly.
    EXPECT_EQ(object["raw"].toString().toLatin1().toStdString(), row.raw);
    EXPECT_NE(json.str().find("\"raw\":\"136TOVRS\\tZo\\u00c3\\u00ab\\t"), std::string::npos) << json.str();
}

TEST(ServiceListing, CsvCellsAreNeverFormulasNorControls)
{
    struct Case {
        const char *field, *cell;
    };
    const Case cases[] = {
        {"=1+2", "\"'=1+2\""},
        {"+44 20 7946 0000", "\"'+44 20 7946 0000\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"Acme, Inc.", "\"Acme, Inc.\""},
        {"A=B", "A=B"},
        {"Tab\there", "Tab\\x09here"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x9d" "end", "\\x9dend"},
        {"'quoted", "\"'quoted\""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zelvo::service::csv_quote(c.field), c.cell) << c.field;

    // Through the whole listing: a formula in a field and controls in the login.
    std::ostringstream csv;
    zelvo::service::print_csv({stored(record_with("Ada", "=cmd|' /C calc'!A0"), "136\x1b]0;x\x07")}, csv);
    const std::string text = csv.str();
    EXPECT_NE(text.find(",\"'=cmd|' /C calc'!A0\","), std::string::npos) << text;
    EXPECT_NE(text.find(",136\\x1b]0;x\\x07,"), std::string::npos) << text;
    for (char c : text)
        EXPECT_TRUE(static_cast<uint8_t>(c) >= 0x20 || c == '\r' || c == '\n') << "control byte " << int(c);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "the header and one line";
}

}  // namespace
