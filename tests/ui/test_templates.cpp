// The test dialogs: every control kind, in a template order that differs from the id order.
#include "ui/test_templates.h"

namespace ui_test {

namespace {

namespace p = zelvo::plat;
using K = p::ControlKind;

// The group bit makes each such control start a new group. Radio buttons two and three go without
// it and so belong to radio_one, and the next control with the bit closes that group.
constexpr uint32_t stop = p::WS_TABSTOP | p::WS_GROUP;
constexpr uint32_t edit = stop | p::WS_BORDER | p::ES_AUTOHSCROLL;

// code_edit comes before name_edit although it is placed lower, at y 20 against 4, so a tab order
// taken from position or identifier would differ from template order.
constexpr p::ControlTemplate with_default[] = {
    {plain_static,  K::Static,        "&Name:",        4,   4,  40, 8,  0},
    {code_edit,     K::Edit,          "",              50,  20, 60, 12, edit | p::ES_UPPERCASE},
    {name_edit,     K::Edit,          "",              50,  4,  90, 12, edit},
    {radio_one,     K::RadioButton,   "One",           4,   40, 40, 10, stop},
    {radio_two,     K::RadioButton,   "Two",           50,  40, 40, 10, 0},
    {radio_three,   K::RadioButton,   "Three",         96,  40, 40, 10, 0},
    {disabled_edit, K::Edit,          "",              4,   56, 60, 12, edit | p::WS_DISABLED},
    {agree_check,   K::CheckBox,      "Agree",         70,  56, 60, 10, stop},
    {later_button,  K::DefPushButton, "Register &Later", 4, 76, 64, 14, stop},
    {ok_button,     K::PushButton,    "OK",            76,  76, 50, 14, stop},
};

// The same dialog without the disabled edit, and with later_button as an ordinary push button, so
// no button is the default.
constexpr p::ControlTemplate without_default[] = {
    {plain_static,  K::Static,     "&Name:",        4,   4,  40, 8,  0},
    {code_edit,     K::Edit,       "",              50,  20, 60, 12, edit | p::ES_UPPERCASE},
    {name_edit,     K::Edit,       "",              50,  4,  90, 12, edit},
    {radio_one,     K::RadioButton, "One",          4,   40, 40, 10, stop},
    {radio_two,     K::RadioButton, "Two",          50,  40, 40, 10, 0},
    {radio_three,   K::RadioButton, "Three",        96,  40, 40, 10, 0},
    {agree_check,   K::CheckBox,   "Agree",         70,  56, 60, 10, stop},
    {later_button,  K::PushButton, "Register &Later", 4, 76, 64, 14, stop},
    {ok_button,     K::PushButton, "OK",            76,  76, 50, 14, stop},
};

constexpr p::ControlTemplate small[] = {
    {name_edit, K::Edit, "", 4, 4, 90, 12, edit},
};

// The tables are constants with static storage, so they stay valid for as long as the program runs
// after being registered.
constexpr p::DialogTemplate templates[] = {
    {dialog_with_default, nullptr, "With default", 0, 0, 150, 96, "MS Sans Serif", 8,
     p::DS_MODALFRAME | p::WS_CAPTION, with_default},
    {dialog_without_default, nullptr, "Without default", 0, 0, 150, 96, "MS Sans Serif", 8,
     p::DS_MODALFRAME | p::WS_CAPTION, without_default},
    {small_dialog, nullptr, "Small", 0, 0, 100, 50, "MS Sans Serif", 8,
     p::DS_MODALFRAME | p::WS_CAPTION, small},
};

// Just its address matters: it serves as a module handle that no other object can share. The value
// is not used.
int module_marker;

}  // namespace

// Registers the templates on the first call and returns the same handle every time, so tests can
// call it in any order without registering twice.
HINSTANCE test_module()
{
    static bool registered = false;
    HINSTANCE module = reinterpret_cast<HINSTANCE>(&module_marker);
    if (!registered) {
        p::register_dialog_templates(module, templates);
        registered = true;
    }
    return module;
}

// For callers that need the templates registered but not the handle.
void register_test_templates()
{
    test_module();
}

}  // namespace ui_test
