// The dialog templates of the registration card (dialogs 103 to 111 and 113), registered under the
// library's instance handle at library start.
#pragma once
#include <span>
#include "platform/ui/ui.h"

std::span<const zelvo::plat::DialogTemplate> card_dialog_templates();
