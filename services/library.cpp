// Library start and exit of the services library: keep the instance handle and register the
// library's resources under it when the shared object is loaded; exit does nothing else.
#include "services/library.h"

#include "platform/module/module.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "services/resources/dialogs.h"
#include "services/status/status.h"

namespace zelvo::sys {

HINSTANCE library_instance() {
    // Asked for by the first caller, which may be another constructor of this module.
    static HINSTANCE instance =
        plat::module_instance_of(reinterpret_cast<const void *>(&library_instance));
    return instance;
}

namespace {

__attribute__((constructor)) void library_start() {
    HINSTANCE instance = library_instance();
    plat::register_string_table(instance, message_table());
    plat::register_dialog_templates(instance, services_dialog_templates());
}

__attribute__((destructor)) void library_exit() {}

}  // namespace

}  // namespace zelvo::sys
