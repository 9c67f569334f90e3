// The edition string table: the product, the company, the registration service's numbers, the
// file name templates and INI sections, the missing-field message and the transmission errors.
#include "front_end/resources/strings.h"

namespace {

using zelvo::plat::StringEntry;

constexpr StringEntry edition_strings[] = {
    //  entry                         text
    {string_product_code,         "TOVRS"},
    {string_transfer_file,        "%1zelvtovr.txt"},
    {string_ini_file,             "zelvtovr.ini"},
    {string_product_name,         "Kestrin"},
    {string_company_name,         "Tovaris, Inc."},
    {string_mail_address1,        "1200 Harbor Point Drive, Suite 400"},
    {string_mail_address2,        "Portland, OR 97209"},
    {string_fax_number,           "1-800-555-0142"},
    {string_modem_number,         "8005550136"},
    {string_demographics_section, "User Demographics"},
    {string_counters_section,     "Registration Counters"},
    {string_missing_field,        "Please enter your %1 so that we can correctly process your registration."},
    {string_error_memory,         "Memory allocation error."},
    {string_error_file,           "File I/O error."},
    {string_error_ports,          "Cannot find COM ports."},
    {string_error_no_modem,       "Cannot find a modem."},
    {string_error_connect,        "Can't connect to server."},
    {string_error_transmit,       "Can't transmit to server."},
    {string_error_log_on,         "Can't log on to server."},
    {string_error_hang_up,        "Can't hang up the phone."},
    {string_error_abort,          "User Abort."},
    {string_error_generic,        "Generic error."},
};

}  // namespace

std::span<const StringEntry> edition_string_table() { return edition_strings; }
