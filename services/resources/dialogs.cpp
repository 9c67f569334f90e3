// The dialog templates of the services library: the transmission status window and the printing box.
#include "services/resources/dialogs.h"

namespace {

using zelvo::plat::ControlTemplate;
using zelvo::plat::DialogTemplate;
using K = zelvo::plat::ControlKind;
namespace p = zelvo::plat;

constexpr uint16_t none = p::NO_ID;
constexpr const char *face = "MS Sans Serif";

constexpr ControlTemplate status_controls[] = {
//    id    kind       text                                              x   y   cx   cy  style
    {none, K::Static, "This transmission may take just over 1 minute.",  6,  8,  257, 8,  p::SS_CENTER},
    {none, K::Static, "Status:",                                         10, 31, 30,  8,  0},
    {4321, K::Static, "",                                                43, 31, 217, 8,  p::SS_NOPREFIX},
};

constexpr ControlTemplate print_controls[] = {
//    id   kind              text      x   y   cx  cy  style
    {100, K::DefPushButton, "&Abort", 31, 16, 50, 14, p::WS_TABSTOP | p::WS_GROUP},
};

constexpr DialogTemplate services_dialogs[] = {
//   number name            caption                     x    y   cx   cy  font  pt style
    {0, "STATUSDIALOG", "Transmission Information", 35,  60, 270, 56, face, 8,
     p::DS_MODALFRAME | p::WS_CAPTION | p::WS_VISIBLE, status_controls},
    {0, "PRINTDIALOG",  "Printing...",              110, 90, 113, 48, face, 8,
     p::DS_MODALFRAME | p::WS_CAPTION | p::WS_SYSMENU | p::WS_VISIBLE, print_controls},
};

}  // namespace

std::span<const zelvo::plat::DialogTemplate> services_dialog_templates()
{
    return services_dialogs;
}
