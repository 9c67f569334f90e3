// What the card library does when a host loads it. Built into the shared library only, not into
// the objects that the tests link, so that a test process starts nothing behind its back.
#include "platform/print/print.h"

namespace {

// The hardware summary names the default printer, and the print system may take a while to say
// which it is: the lookup starts as soon as the host has its application, so that it runs while
// the host makes its windows.
[[maybe_unused]] const bool printer_lookup_started =
    (zelvo::plat::start_default_printer_lookup_with_application(), true);

}  // namespace
