# Edition files the libraries cannot hold stop the configure step with a message naming the key:
cmake_minimum_required(VERSION 3.25)
# each case changes one line of the example edition and expects its message.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P refuses_bad_editions.cmake
set(example "${SOURCE_DIR}/examples/edition/fjordlys.ini")
file(READ "${example}" original)

# name | line to replace (a regular expression) | its replacement | expected message (a regex)
# [| ok: the case must pass]; "<semicolon>" and "<open>" stand for a semicolon and an opening
# bracket, which would split or join the list.
set(cases
  "missing key|\nproduct_name = [^\n]*|\n|product_name: missing"
  "name too long|\nproduct_name = [^\n]*|\nproduct_name = Fjordlys Professional Studio Edition for Harbour Offices|product_name: .* 56 characters long. its field holds at most 49"
  "address too long|\nmail_address1 = [^\n]*|\nmail_address1 = Strandgata 14, Postboks 220, Bryggen Business Quarter|mail_address1: .* at most 49"
  "Latin-1 letters count once|\ncompany_name = [^\n]*|\ncompany_name = ÆØÅæøåÆØÅæøåÆØÅæøåÆØÅæøåÆØÅæøåÆØÅæøåÆØÅæøåÆØÅæøåÆ|company_name: .* 49 characters long. its field holds at most 49|ok"
  "product code too long|\nproduct_code = [^\n]*|\nproduct_code = FJORDLYS10|product_code: .*10 characters long. its field holds at most 9"
  "product code with a blank|\nproduct_code = [^\n]*|\nproduct_code = FJ RD|product_code: .*letters or digits"
  "client code too long|\nclient_code = [^\n]*|\nclient_code = 4821|client_code: .*exactly 3"
  "client code too short|\nclient_code = [^\n]*|\nclient_code = 48|client_code: .*exactly 3"
  "modem number with a dash|\nmodem_number = [^\n]*|\nmodem_number = 47-5555-0191|modem_number: .*not a dial string"
  "modem number ending the call|\nmodem_number = [^\n]*|\nmodem_number = 4755550191<semicolon>|modem_number: .*not a dial string"
  "modem number too long|\nmodem_number = [^\n]*|\nmodem_number = 1234567890123456789012345678901234567890|modem_number: .*at most 39"
  "error text too long|\nerror_connect = [^\n]*|\nerror_connect = Can't connect to the Fjordlys registration service.|error_connect: .*at most 48"
  "character outside the code page|\ncompany_name = [^\n]*|\ncompany_name = Brúnaberg Software ∆S|company_name: .*code page"
  "brackets and semicolons are text|\nmail_address2 = [^\n]*|\nmail_address2 = 5804 Bergen <open>Norway<semicolon> EU|mail_address2|ok"
  "unknown key|\nfax_number = [^\n]*|\nfax_numbr = +47 55 55 01 90|fax_numbr: unknown key"
)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 pattern)
  list(GET fields 2 replacement)
  list(GET fields 3 expected)
  list(LENGTH fields count)
  string(REPLACE "<semicolon>" ";" replacement "${replacement}")
  string(REPLACE "<open>" "[" replacement "${replacement}")
  string(REGEX REPLACE "${pattern}" "${replacement}" content "${original}")
  if(content STREQUAL original)
    message(SEND_ERROR "${name}: the case does not change the example")
  endif()
  file(WRITE "${WORK_DIR}/case.ini" "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DZELVO_EDITION=${WORK_DIR}/case.ini
      -DOUTPUT=${WORK_DIR}/generated -P ${CMAKE_CURRENT_LIST_DIR}/generate_edition.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(count GREATER 4)
    # A case that must pass: the limit counts characters, not UTF-8 bytes.
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: refused: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0 OR NOT err MATCHES "${expected}")
    message(SEND_ERROR "${name}: expected \"${expected}\", got (${status}): ${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  message(STATUS "every bad edition was refused with its key")
endif()
