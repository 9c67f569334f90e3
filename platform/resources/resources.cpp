// String resources: the table each library registers under its instance handle, and LoadString.
#include "platform/resources/resources.h"

#include <cstring>
#include <map>
#include <vector>

namespace zelvo::plat {

namespace {

// Several tables may share one module (both libraries linked into one program): each keeps its
// entries, and registering the same table again replaces it.
using Tables = std::vector<std::span<const StringEntry>>;

std::map<HINSTANCE, Tables> &string_tables()
{
    static std::map<HINSTANCE, Tables> tables;
    return tables;
}

}  // namespace

void register_string_table(HINSTANCE module, std::span<const StringEntry> entries)
{
    Tables &tables = string_tables()[module];
    for (auto &table : tables)
        if (table.data() == entries.data()) {
            table = entries;
            return;
        }
    tables.push_back(entries);
}

int LoadString(HINSTANCE module, uint16_t id, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = '\0';
    auto found = string_tables().find(module);
    if (found == string_tables().end())
        return 0;
    for (const auto &table : found->second) {
        for (const StringEntry &entry : table) {
            if (entry.id != id || entry.text == nullptr)
                continue;
            size_t length = std::strlen(entry.text);
            if (length > static_cast<size_t>(size - 1))
                length = static_cast<size_t>(size - 1);
            std::memcpy(buffer, entry.text, length);
            buffer[length] = '\0';
            return static_cast<int>(length);
        }
    }
    return 0;
}

}  // namespace zelvo::plat
