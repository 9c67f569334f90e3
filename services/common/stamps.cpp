// Stamp values: short named texts that the host keeps in the "STAMP" section of an INI file of
// its choosing, written and read through the profile store.
#include "zelvsys.h"

#include <cstring>

#include "platform/profile/profile.h"

namespace {
constexpr const char *STAMP_SECTION = "STAMP";
constexpr int STAMP_BUFFER = 80;          // the caller's buffer: 79 characters and the NUL
constexpr size_t STAMP_MAX_LENGTH = 80;   // the longest value that is written
}  // namespace

extern "C" int16_t ZELVO_READSTAMP(const char *ini_file, const char *key, char *value) {
    // 1. The empty text.
    if (!value)
        return ZELVO_ERR_NO_VALUE;
    value[0] = '\0';
    // A missing key name would read the list of every key: it has no value.
    if (!ini_file || !key)
        return ZELVO_ERR_NO_VALUE;
    // 2. The value, cut to the buffer.
    const int copied =
        zelvo::plat::GetPrivateProfileString(STAMP_SECTION, key, "", value, STAMP_BUFFER, ini_file);
    // 3. Nothing copied is no value.
    return copied == 0 ? ZELVO_ERR_NO_VALUE : ZELVO_OK;
}

extern "C" int16_t ZELVO_STAMP(const char *ini_file, const char *key, const char *value) {
    // A missing key or value would delete the section or the key instead of writing a stamp.
    if (!ini_file || !key || !value)
        return 0;
    // 1. Too long: nothing is written.
    if (std::strlen(value) > STAMP_MAX_LENGTH)
        return ZELVO_ERR_TOO_LONG;
    // 2. The value; a failed write is the result, not hidden behind the flush below.
    if (!zelvo::plat::WritePrivateProfileString(STAMP_SECTION, key, value, ini_file))
        return 0;
    // 3. The flush request, whose result is given back.
    return zelvo::plat::WritePrivateProfileString(nullptr, nullptr, nullptr, ini_file) ? 1 : 0;
}
