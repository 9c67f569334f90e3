# The edition the libraries are built for: ZELVO_EDITION names an INI file whose keys are the
# entries of the card's string table (plus the client code of the services library). The file is
# checked here, so that a value the libraries could not hold stops the configure step with the
# key's name, and turned into two generated sources:
#   edition_strings.inc      the string table's entries, included by front_end/resources/strings.cpp
#   edition_client_code.h    the client code, included by the services library
# Texts are UTF-8 in the file and Windows-1252 in the libraries; characters outside Latin-1 are
# refused.

set(ZELVO_EDITION "${CMAKE_CURRENT_LIST_DIR}/../front_end/resources/edition.ini" CACHE FILEPATH
  "INI file with the edition's texts (product, company, service numbers, file names)")
get_filename_component(ZELVO_EDITION "${ZELVO_EDITION}" ABSOLUTE)

# key | string table entry | longest text in characters | kind of check
# The lengths are the session record's field widths less the terminator (the error texts: the
# 49-byte buffer of the problem dialog; the missing-field message: its 257-byte buffer).
set(ZELVO_EDITION_KEYS
  "product_code|string_product_code|9|code"
  "transfer_file|string_transfer_file|259|file"
  "ini_file|string_ini_file|259|file"
  "product_name|string_product_name|49|text"
  "company_name|string_company_name|49|text"
  "mail_address1|string_mail_address1|49|text"
  "mail_address2|string_mail_address2|49|text"
  "fax_number|string_fax_number|39|text"
  "modem_number|string_modem_number|39|dial"
  "demographics_section|string_demographics_section|39|section"
  "counters_section|string_counters_section|39|section"
  "missing_field|string_missing_field|256|text"
  "error_memory|string_error_memory|48|text"
  "error_file|string_error_file|48|text"
  "error_ports|string_error_ports|48|text"
  "error_no_modem|string_error_no_modem|48|text"
  "error_connect|string_error_connect|48|text"
  "error_transmit|string_error_transmit|48|text"
  "error_log_on|string_error_log_on|48|text"
  "error_hang_up|string_error_hang_up|48|text"
  "error_abort|string_error_abort|48|text"
  "error_generic|string_error_generic|48|text"
  "client_code|-|3|client")

function(zelvo_edition_fail key message)
  message(FATAL_ERROR "Edition file ${ZELVO_EDITION}: ${key}: ${message}")
endfunction()

# Reads `file` into variables ZELVO_EDITION_VALUE_<key>, refusing unknown and repeated keys.
# A line is "key = value", "[section]", empty, or a comment starting with ';' or '#'.
function(zelvo_read_edition file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Edition file ${file} does not exist")
  endif()
  set(known "")
  foreach(row ${ZELVO_EDITION_KEYS})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 key)
    list(APPEND known ${key})
  endforeach()
  file(READ "${file}" content)
  # A ';' inside a value would split CMake's lists, and an unmatched bracket would join list
  # elements: carry them as control characters until the value stands alone.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${open}" content "${content}")
  string(REPLACE "]" "${close}" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "" OR stripped MATCHES "^[${semicolon}#]" OR stripped MATCHES "^${open}.*${close}$")
      continue()
    endif()
    if(NOT stripped MATCHES "^([A-Za-z_0-9]+)[ \t]*=(.*)$")
      message(FATAL_ERROR "Edition file ${file}, line ${number}: expected key = value")
    endif()
    set(key "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" value)
    string(REPLACE "${semicolon}" ";" value "${value}")
    string(REPLACE "${open}" "[" value "${value}")
    string(REPLACE "${close}" "]" value "${value}")
    if(NOT key IN_LIST known)
      message(FATAL_ERROR "Edition file ${file}, line ${number}: ${key}: unknown key")
    endif()
    if(DEFINED seen_${key})
      message(FATAL_ERROR "Edition file ${file}, line ${number}: ${key}: given twice")
    endif()
    set(seen_${key} 1)
    set(ZELVO_EDITION_VALUE_${key} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# The Windows-1252 bytes of a UTF-8 value as a C string literal (in `out_literal`) and their count
# (in `out_length`); fails naming `key` for a control character or a character the code page of
# the libraries does not hold.
function(zelvo_edition_literal key value out_literal out_length)
  string(HEX "${value}" hex)
  string(LENGTH "${hex}" hex_length)
  set(literal "")
  set(length 0)
  set(at 0)
  while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 2 byte_hex)
    math(EXPR byte "0x${byte_hex}")
    math(EXPR at "${at} + 2")
    if(byte GREATER_EQUAL 128)
      # Latin-1 in UTF-8: C2 80..BF gives 80..BF, C3 80..BF gives C0..FF.
      set(next 0)
      if(at LESS hex_length)
        string(SUBSTRING "${hex}" ${at} 2 next_hex)
        math(EXPR next "0x${next_hex}")
      endif()
      if((byte EQUAL 194 OR byte EQUAL 195) AND next GREATER_EQUAL 128 AND next LESS 192)
        math(EXPR byte "(${byte} - 194) * 64 + ${next}")
        math(EXPR at "${at} + 2")
      else()
        zelvo_edition_fail(${key} "holds a character the libraries' code page (Windows-1252, Latin-1 letters) cannot hold; the file must be UTF-8")
      endif()
      if(byte LESS 160)
        zelvo_edition_fail(${key} "holds a control character")
      endif()
    elseif(byte LESS 32 OR byte EQUAL 127)
      zelvo_edition_fail(${key} "holds a control character")
    endif()
    math(EXPR length "${length} + 1")
    # Printable ASCII stands as it is, except the quote and the backslash; every other byte is
    # written as a three-digit octal escape, which never runs into the next character.
    if(byte GREATER_EQUAL 32 AND byte LESS 127 AND NOT byte EQUAL 34 AND NOT byte EQUAL 92)
      string(ASCII ${byte} character)
      string(APPEND literal "${character}")
    else()
      math(EXPR d1 "${byte} / 64")
      math(EXPR d2 "(${byte} / 8) % 8")
      math(EXPR d3 "${byte} % 8")
      string(APPEND literal "\\${d1}${d2}${d3}")
    endif()
  endwhile()
  set(${out_literal} "${literal}" PARENT_SCOPE)
  set(${out_length} ${length} PARENT_SCOPE)
endfunction()

# Writes `content` to `file` only when it differs, so that an unchanged edition rebuilds nothing.
function(zelvo_write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()

function(zelvo_generate_edition output_dir)
  zelvo_read_edition("${ZELVO_EDITION}")
  set(entries "")
  foreach(row ${ZELVO_EDITION_KEYS})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 key)
    list(GET fields 1 entry)
    list(GET fields 2 longest)
    list(GET fields 3 kind)
    if(NOT DEFINED ZELVO_EDITION_VALUE_${key})
      zelvo_edition_fail(${key} "missing (every key of the string table must be given)")
    endif()
    set(value "${ZELVO_EDITION_VALUE_${key}}")
    zelvo_edition_literal(${key} "${value}" literal length)
    if(kind STREQUAL "client" AND NOT value MATCHES "^[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]$")
      zelvo_edition_fail(${key} "\"${value}\" must be exactly 3 letters or digits (the service reads the product code after the first three characters)")
    endif()
    if(length GREATER longest)
      zelvo_edition_fail(${key} "\"${value}\" is ${length} characters long; its field holds at most ${longest}")
    endif()
    if(kind STREQUAL "code" AND NOT value MATCHES "^[A-Za-z0-9]+$")
      zelvo_edition_fail(${key} "\"${value}\" must be 1 to ${longest} letters or digits (it follows the client code in the login identity and the transfer record)")
    elseif(kind STREQUAL "dial" AND NOT value MATCHES "^[0-9*#,WwPpTt@!A-Da-d]*[0-9][0-9*#,WwPpTt@!A-Da-d]*$")
      zelvo_edition_fail(${key} "\"${value}\" is not a dial string: use digits and the dial characters * # , W P T @ ! A B C D only (no spaces, dashes or brackets)")
    elseif(kind STREQUAL "section" AND (value STREQUAL "" OR value MATCHES "[][]"))
      zelvo_edition_fail(${key} "\"${value}\" must be a non-empty INI section name without brackets")
    elseif(kind STREQUAL "file" AND (value STREQUAL "" OR value MATCHES "/$"))
      zelvo_edition_fail(${key} "\"${value}\" must name a file")
    endif()
    if(kind STREQUAL "client")
      set(client_literal "${literal}")
    else()
      string(APPEND entries "    {${entry}, \"${literal}\"},\n")
    endif()
  endforeach()
  set(header "// Generated by cmake/ZelvoEdition.cmake from ${ZELVO_EDITION}; edit that file instead.\n")
  zelvo_write_if_changed("${output_dir}/edition_strings.inc" "${header}${entries}")
  zelvo_write_if_changed("${output_dir}/edition_client_code.h"
    "${header}#pragma once\n#define ZELVO_EDITION_CLIENT_CODE \"${client_literal}\"\n")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELVO_EDITION}")
  endif()
  message(STATUS "Zelvo edition: ${ZELVO_EDITION_VALUE_product_name} (${ZELVO_EDITION_VALUE_product_code}) from ${ZELVO_EDITION}")
endfunction()
