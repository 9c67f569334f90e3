// A small dialog of every control kind for the dialog manager's tests, registered under a module
// handle of its own.
#pragma once
#include "platform/ui/ui.h"

namespace ui_test {

// Identifiers of the test dialog's controls.
enum : int {
    name_edit = 201,     // tab stop
    code_edit = 202,     // tab stop, upper case, limited by tests
    radio_one = 211,     // first of a group of three, tab stop
    radio_two = 212,
    radio_three = 213,
    agree_check = 220,   // tab stop
    disabled_edit = 230, // tab stop, but disabled: never reached by Tab
    plain_static = 240,
    ok_button = 250,     // push button, tab stop
    later_button = 251,  // default push button, tab stop
};

constexpr uint16_t dialog_with_default = 900;     // has the default push button 251
constexpr uint16_t dialog_without_default = 901;  // the same without a default push button
constexpr uint16_t small_dialog = 902;            // 100 x 50 units, one edit

HINSTANCE test_module();   // the templates are registered on first use
void register_test_templates();

}  // namespace ui_test
