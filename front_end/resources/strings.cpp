// The edition string table: the product, the company, the registration service's numbers, the
// file name templates and INI sections, the missing-field message and the transmission errors.
#include "front_end/resources/strings.h"

namespace {

using zelvo::plat::StringEntry;

// The entries come from the edition file the build was configured with (ZELVO_EDITION; by
// default front_end/resources/edition.ini), checked against their fields by CMake.
constexpr StringEntry edition_strings[] = {
#include "edition_strings.inc"
};

}  // namespace

std::span<const StringEntry> edition_string_table() { return edition_strings; }
