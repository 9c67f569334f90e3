// The dialog templates of the services library (STATUSDIALOG, PRINTDIALOG), registered under the
// library's instance handle at library start.
#pragma once
#include <span>
#include "platform/ui/ui.h"

std::span<const zelvo::plat::DialogTemplate> services_dialog_templates();
