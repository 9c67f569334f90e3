// Writing the transfer record file: the answers, the hardware texts the user allowed to be sent
// and the system code as 42 TAB-separated fields, formatted and written group by group.
#include "front_end/transfer_record.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace {

using zelvo::plat::HFILE;

constexpr char no_code = 'X';

// Closes the file on every way out; `close` reports whether the data reached the disk.
class OpenFile {
public:
    explicit OpenFile(HFILE file) : file_(file) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile()
    {
        if (file_ != zelvo::plat::HFILE_ERROR)
            zelvo::plat::close_file(file_);
    }
    bool is_open() const { return file_ != zelvo::plat::HFILE_ERROR; }
    HFILE get() const { return file_; }
    bool close()
    {
        HFILE file = file_;
        file_ = zelvo::plat::HFILE_ERROR;
        return zelvo::plat::close_file(file) == 0;
    }

private:
    HFILE file_;
};

// One group of fields, formatted into one buffer and written in one piece.
class Group {
public:
    // A field followed by its TAB. A TAB, CR or LF inside a text would split the field or end
    // the line early at the receiving end, so each becomes a blank.
    Group &field(std::string_view text)
    {
        for (char c : text)
            line_ += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
        line_ += '\t';
        return *this;
    }
    Group &field(char c) { return field(std::string_view(&c, 1)); }
    // The last field of the line carries no TAB.
    Group &last_field()
    {
        if (!line_.empty() && line_.back() == '\t')
            line_.pop_back();
        return *this;
    }
    Group &end_of_line()
    {
        line_ += "\r\n";
        return *this;
    }
    bool write_to(const OpenFile &file) const
    {
        const auto size = static_cast<int32_t>(line_.size());
        return zelvo::plat::write_file(file.get(), line_.data(), size) == size;
    }

private:
    std::string line_;
};

std::string_view hardware(const SessionRecord *record, const char *text)
{
    return record->send_configuration ? std::string_view(text) : std::string_view{};
}

char code_or_x(char c) { return c != '\0' ? c : no_code; }

}  // namespace

void build_system_code(SessionRecord *record, char (&code)[code_count])
{
    record->codes[code_survey_a] = record->survey_a[0];
    record->codes[code_survey_b] = record->survey_b[0];
    code[code_survey_a] = code_or_x(record->codes[code_survey_a]);
    code[code_survey_b] = code_or_x(record->codes[code_survey_b]);
    for (int i = code_cpu; i < code_count; ++i)
        code[i] = record->send_configuration ? code_or_x(record->codes[i]) : no_code;
}

int16_t write_transfer_record(SessionRecord *record)
{
    // 1 and 2. The survey characters into `codes`, then the system code.
    char code[code_count];
    build_system_code(record, code);

    // 3. Create (or truncate) the file; a symbolic link at the path is refused.
    OpenFile file(zelvo::plat::create_private_file(record->transfer_file));
    if (!file.is_open())
        return transfer_not_created;

    // 4. The fields, group by group.
    std::string client_and_product = std::string(record->client_code) + record->product_code;
    const SessionRecord &r = *record;
    Group groups[12];
    groups[0].field(client_and_product).field(r.first_name).field(r.initial).field(r.last_name)
        .field(r.company);
    groups[1].field(r.address1).field(r.address2).field(r.city).field(r.state);
    groups[2].field(r.zip).field(r.country).field(r.phone);
    groups[3].field(r.child1_text);
    groups[4].field(r.age1).field(r.sex1_text).field(r.age2).field(r.sex2_text)
        .field(r.age3).field(r.sex3_text).field(r.age4).field(r.sex4_text);
    groups[5].field(r.age1);
    groups[6].field(r.serial_number);
    groups[7].field(hardware(record, r.memory_text)).field(hardware(record, r.printer_text))
        .field(hardware(record, r.hard_drives_text));
    groups[8].field(hardware(record, r.floppy_drives_text))
        .field(hardware(record, r.other_drives_text))
        .field(hardware(record, r.dos_version_text))
        .field(hardware(record, r.windows_version_text));
    groups[9].field(code[0]).field(code[1]);
    for (int i = code_cpu; i < code_count; ++i)
        groups[10].field(code[i]);
    groups[10].last_field();
    groups[11].end_of_line();

    // 5. A failed write keeps what was written so far.
    for (const Group &group : groups)
        if (!group.write_to(file))
            return transfer_write_failed;

    // 6. A close that cannot get the data to the disk is a failed write too.
    return file.close() ? transfer_written : transfer_write_failed;
}
