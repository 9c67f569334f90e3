// String resources: the table each library registers under its instance handle, and LoadString.
#include "platform/resources/resources.h"

#include <cstring>
#include <map>

namespace zelvo::plat {

namespace {

std::map<HINSTANCE, std::span<const StringEntry>> &string_tables()
{
    static std::map<HINSTANCE, std::span<const StringEntry>> tables;
    return tables;
}

}  // namespace

void register_string_table(HINSTANCE module, std::span<const StringEntry> entries)
{
    string_tables()[module] = entries;
}

int LoadString(HINSTANCE module, uint16_t id, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = '\0';
    auto table = string_tables().find(module);
    if (table == string_tables().end())
        return 0;
    for (const StringEntry &entry : table->second) {
        if (entry.id != id || entry.text == nullptr)
            continue;
        size_t length = std::strlen(entry.text);
        if (length > static_cast<size_t>(size - 1))
            length = static_cast<size_t>(size - 1);
        std::memcpy(buffer, entry.text, length);
        buffer[length] = '\0';
        return static_cast<int>(length);
    }
    return 0;
}

}  // namespace zelvo::plat
