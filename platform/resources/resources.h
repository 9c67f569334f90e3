// String resources: each library registers its string table under its instance handle at library
// start, and LoadString finds a text by instance and number. Dialog templates are registered the
// same way (platform/ui).
#pragma once
#include <cstdint>
#include <span>
#include "zelvo_types.h"

namespace zelvo::plat {

struct StringEntry {
    uint16_t id;
    const char *text;   // Windows-1252 text
};

// Registers (or replaces) the string table of `module`. The entries must outlive the module.
void register_string_table(HINSTANCE module, std::span<const StringEntry> entries);
// Copies string `id` of `module` into `buffer`, cut to size - 1 characters and terminated;
// gives back the number of characters copied (0 and an empty buffer when there is no such text).
int LoadString(HINSTANCE module, uint16_t id, char *buffer, int size);

}  // namespace zelvo::plat
