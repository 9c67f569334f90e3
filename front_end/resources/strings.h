// The edition string table of the registration card: entry numbers and the table the library
// registers under its instance handle at library start.
#pragma once
#include <cstdint>
#include <span>
#include "platform/resources/resources.h"

enum EditionString : uint16_t {
    string_product_code = 1,
    string_transfer_file = 2,
    string_ini_file = 3,
    string_product_name = 4,
    string_company_name = 5,
    string_mail_address1 = 6,
    string_mail_address2 = 7,
    string_fax_number = 8,
    string_modem_number = 10,
    string_demographics_section = 11,
    string_counters_section = 12,
    string_missing_field = 14,
    string_error_memory = 15,
    string_error_file = 16,
    string_error_ports = 17,
    string_error_no_modem = 18,
    string_error_connect = 19,
    string_error_transmit = 20,
    string_error_log_on = 21,
    string_error_hang_up = 22,
    string_error_abort = 23,
    string_error_generic = 24,
};

// Every entry of the table, in entry order.
std::span<const zelvo::plat::StringEntry> edition_string_table();
