// Filling a new session record (client code, edition strings, library directory, INI and
// transfer file paths) and the "%n" marker substitution every dialog text goes through.
#include "front_end/session_record.h"

#include <cstring>
#include <string>
#include <string_view>

#include "front_end/resources/strings.h"
#include "zelvsys.h"
#include "platform/files/files.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"

namespace {

constexpr int16_t path_capacity = 259;

// The drive and directory of a path, ending in the separator; empty when it names no directory.
std::string_view directory_part(std::string_view path)
{
    size_t separator = path.find_last_of('/');
    return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator + 1);
}

// The base name and extension of a path.
std::string_view file_name_part(std::string_view path)
{
    size_t separator = path.find_last_of('/');
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Copies `text` into a buffer of `size` bytes, cut to size - 1 characters.
void copy_cut(char *buffer, size_t size, std::string_view text)
{
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

template <size_t N>
void load_edition_string(const SessionRecord *record, uint16_t entry, char (&field)[N])
{
    zelvo::plat::LoadString(record->instance, entry, field, static_cast<int>(N));
}

std::string library_directory(const SessionRecord *record)
{
    char module_name[path_capacity + 1] = {};
    zelvo::plat::GetModuleFileName(record->instance, module_name, sizeof module_name);
    return std::string(directory_part(module_name));
}

// The directory that holds the platform's temporary files. The name the platform hands out is
// created as an empty file; only its directory is wanted, so the file goes again at once.
std::string temporary_directory()
{
    char temp_name[path_capacity + 1] = {};
    if (zelvo::plat::GetTempFileName("xxx", temp_name) == 0)
        return {};
    zelvo::plat::delete_file(temp_name);
    return std::string(directory_part(temp_name));
}

}  // namespace

void init_session_record(SessionRecord *record)
{
    // 1. The client code.
    ZELVO_HDCLIENTCODE(record->client_code);

    // 2. The edition strings, each cut to its field.
    load_edition_string(record, string_product_code, record->product_code);
    load_edition_string(record, string_transfer_file, record->transfer_file);
    load_edition_string(record, string_ini_file, record->ini_file);
    load_edition_string(record, string_product_name, record->product_name);
    load_edition_string(record, string_company_name, record->company_name);
    load_edition_string(record, string_mail_address1, record->mail_address1);
    load_edition_string(record, string_mail_address2, record->mail_address2);
    load_edition_string(record, string_fax_number, record->fax_number);
    load_edition_string(record, string_modem_number, record->modem_number);
    load_edition_string(record, string_demographics_section, record->demographics_section);
    load_edition_string(record, string_counters_section, record->counters_section);

    // 3. The directory of this library.
    const std::string library_dir = library_directory(record);

    // 4. The INI path.
    substitute_arg(1, record->ini_file, library_dir.c_str(), path_capacity);
    substitute_arg(2, record->ini_file, "2", path_capacity);

    // 5. The temporary directory.
    const std::string temp_dir = temporary_directory();

    // 6. The transfer file: the template's "%1" is the temporary directory; a template without
    // the marker puts the file into the library directory under the template's file name.
    // Without a private temporary directory a template with the marker has no safe place, so the
    // path stays empty and writing the record fails.
    const size_t template_length = std::strlen(record->transfer_file);
    if (temp_dir.empty()) {
        if (std::strstr(record->transfer_file, "%1") != nullptr) {
            record->transfer_file[0] = '\0';
            return;
        }
    } else {
        substitute_arg(1, record->transfer_file, temp_dir.c_str(), path_capacity);
    }
    if (std::strlen(record->transfer_file) == template_length) {
        const std::string file_name(file_name_part(record->transfer_file));
        copy_cut(record->transfer_file, sizeof record->transfer_file, library_dir + file_name);
    }
}

int16_t substitute_arg(int16_t n, char *text, const char *replacement, int16_t capacity)
{
    if (text == nullptr || replacement == nullptr || n < 0 || n > 9)
        return 0;
    size_t length = std::strlen(text);
    if (capacity < 0 || length > static_cast<size_t>(capacity))
        return 0;

    const char digit = static_cast<char>('0' + n);
    const size_t replacement_length = std::strlen(replacement);
    for (size_t at = 0; at < length;) {
        if (text[at] != '%' || text[at + 1] != digit) {
            ++at;
            continue;
        }
        const size_t new_length = length - 2 + replacement_length;
        if (new_length > static_cast<size_t>(capacity))
            return 0;
        // Open or close the gap (the rest of the text moves with its terminator), then copy.
        std::memmove(text + at + replacement_length, text + at + 2, length - at - 2 + 1);
        std::memcpy(text + at, replacement, replacement_length);
        length = new_length;
        // Go on after the inserted text, so a replacement that holds the marker itself is not
        // expanded again.
        at += replacement_length;
    }
    return 1;
}
