// The window-system calls the survey makes (GetWinFlags, the mouse metric, GetDriveType,
// GetVersion and the version resource of "user.exe"), answered by the probes in use.
#include <cstring>
#include <strings.h>
#include "platform/probes/probes.h"

namespace zelvo::plat {

namespace {
// The resource holds one value: the key path, a zero byte, the value, a zero byte.
constexpr char kProductVersionKey[] = "StringFileInfo\\040904E4\\ProductVersion";

bool is_user_module(const char *module) { return module && strcasecmp(module, "user.exe") == 0; }
}  // namespace

uint32_t GetWinFlags() { return machine_probes().win_flags(); }
int16_t GetSystemMetricsMousePresent() { return machine_probes().mouse_present_metric(); }
uint16_t GetDriveType(int drive) { return machine_probes().drive_type(drive); }
uint32_t GetVersion() { return machine_probes().version(); }

uint32_t GetFileVersionInfoSize(const char *module, uint32_t *handle) {
    if (handle) *handle = 0;
    if (!is_user_module(module)) return 0;
    std::string value = machine_probes().window_system_product_version();
    if (value.empty()) return 0;
    return static_cast<uint32_t>(sizeof kProductVersionKey + value.size() + 1);
}

bool GetFileVersionInfo(const char *module, uint32_t, uint32_t size, void *data) {
    if (!is_user_module(module) || !data) return false;
    std::string value = machine_probes().window_system_product_version();
    size_t needed = sizeof kProductVersionKey + value.size() + 1;
    if (value.empty() || size < needed) return false;
    char *out = static_cast<char *>(data);
    std::memcpy(out, kProductVersionKey, sizeof kProductVersionKey);
    std::memcpy(out + sizeof kProductVersionKey, value.c_str(), value.size() + 1);
    return true;
}

bool VerQueryValue(const void *block, const char *sub_block, void **value, uint16_t *length) {
    if (!block || !sub_block || !value) return false;
    const char *data = static_cast<const char *>(block);
    if (std::strcmp(data, kProductVersionKey) != 0 || strcasecmp(sub_block, kProductVersionKey) != 0)
        return false;
    char *text = const_cast<char *>(data + sizeof kProductVersionKey);
    *value = text;
    if (length) *length = static_cast<uint16_t>(std::strlen(text) + 1);
    return true;
}

}  // namespace zelvo::plat
