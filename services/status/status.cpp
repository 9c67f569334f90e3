// The status channel: reports by detail level to the caller's progress callback (texts, or
// message numbers in info-code mode) or to the library's own status window, and the $-codes.
#include "services/status/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "zelvsys.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "services/common/allocator.h"
#include "services/common/run_flags.h"
#include "services/library.h"

namespace {

constexpr uint16_t TEXT_BUFFER_SIZE = 162;
constexpr int TEXT_SIZE = 81;          // a message text: 80 characters and the terminator
constexpr int VALUE_SIZE = 101;

struct StatusChannel {
    int16_t level = 0;
    ZELVO_PROGRESSPROC callback = nullptr;
    HWND window = nullptr;
    char *buffer = nullptr;
};

StatusChannel channel;
int16_t info_codes = 0;

struct CodeValue {
    const char *code;
    int most;                    // characters kept of a value set
    char value[VALUE_SIZE];
};

// Substitution order.
CodeValue code_values[] = {
    {"$#", 39, ""},
    {"$P", 100, ""},
    {"$B", 100, ""},
    {"$F", 100, ""},
    {"$L", 100, ""},
    {"$S", 100, ""},
    {"$A", 100, ""},
    {"$N", 100, ""},
    {"$I", 50, ""},
    {"$W", 100, ""},
};

int16_t status_dialog_proc(HWND, uint16_t, WPARAM, LPARAM) { return 0; }

}  // namespace

void _StatusOpen(HWND owner, int16_t detail_level, ZELVO_PROGRESSPROC callback) {
    if (channel.buffer || channel.window) _StatusClose();   // never two buffers or windows
    // 1. The text buffer and the level.
    channel.buffer = static_cast<char *>(_MemAlloc(TEXT_BUFFER_SIZE));
    channel.level = detail_level;
    // 2. A callback takes every report.
    if (callback) {
        channel.callback = callback;
        return;
    }
    // 3. Nothing will be delivered.
    if (detail_level == 0) return;
    // 4. The library's own window; its texts need no number translation.
    info_codes = 0;
    channel.window = zelvo::plat::CreateDialogParam(zelvo::sys::library_instance(), "STATUSDIALOG",
                                                    owner, status_dialog_proc, 0);
}

void _StatusClose() {
    channel.level = 0;
    channel.callback = nullptr;
    if (channel.window) {
        zelvo::plat::DestroyWindow(channel.window);
        channel.window = nullptr;
    }
    if (channel.buffer) {
        _MemFree(channel.buffer);
        channel.buffer = nullptr;
    }
}

int16_t _StatusReport(int16_t level, int16_t number, const char *format, ...) {
    // 1. Above the channel's level.
    if (level > channel.level) return 1;
    if (!channel.buffer) return 1;   // no text buffer could be had: reports are dropped
    // 2. Info-code mode: the number only.
    if (info_codes) {
        if (!channel.callback) return 1;
        channel.callback(static_cast<intptr_t>(level == 4 ? 0 : number));
        return 0;
    }
    // 3. The text: a formatted log line, or the table's text for the number.
    char *text = channel.buffer;
    text[0] = '\0';
    if (level == 4) {
        if (format) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, TEXT_BUFFER_SIZE, format, args);
            va_end(args);
        }
        number = 0;
    } else {
        if (number == 0) return 1;
        if (zelvo::plat::LoadString(zelvo::sys::library_instance(), static_cast<uint16_t>(number),
                                    text, TEXT_SIZE) == 0)
            return 1;
    }
    // 4. Even numbers (log lines among them) carry $-codes.
    if (number % 2 == 0) ZELVO_STRINGSUB(text);
    // 5. Deliver.
    if (channel.callback) {
        channel.callback(reinterpret_cast<intptr_t>(text));
        return 0;
    }
    if (!channel.window) return 1;
    zelvo::plat::SetDlgItemText(channel.window, zelvo::sys::STATUS_TEXT_ID, text);
    return 0;
}

int16_t _SubstituteCode(char *text, const char *code, const char *value) {
    if (!text || !code || !*code) return 1;
    if (!value) value = "";
    // 1. The first occurrence.
    char *at = std::strstr(text, code);
    if (!at) return 1;
    // 2. Text before the code, the value, the rest, in a scratch buffer.
    auto *scratch = static_cast<char *>(_MemAlloc(TEXT_SIZE));
    if (!scratch) return 1;
    constexpr size_t most = TEXT_SIZE - 1;
    size_t used = 0;
    auto append = [&](const char *from, size_t count) {
        size_t room = most - used;
        if (count > room) count = room;
        std::memcpy(scratch + used, from, count);
        used += count;
    };
    append(text, static_cast<size_t>(at - text));
    append(value, std::strlen(value));
    const char *rest = at + std::strlen(code);
    append(rest, std::strlen(rest));
    scratch[used] = '\0';
    // 3. Cut to 80 characters, back over the text.
    std::memcpy(text, scratch, used + 1);
    _MemFree(scratch);
    return 0;
}

extern "C" void ZELVO_STRINGSUB(char *text) {
    if (!text) return;
    for (const CodeValue &entry : code_values) _SubstituteCode(text, entry.code, entry.value);
}

extern "C" void ZELVO_INFOCODES(int16_t on) {
    if (zelvo::sys::run_flags().busy) return;
    info_codes = on ? 1 : 0;
}

extern "C" int16_t ZELVO_CODETOSTRING(int32_t number, char *buffer) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    int loaded = zelvo::plat::LoadString(zelvo::sys::library_instance(),
                                         static_cast<uint16_t>(number & 0xFFFF), buffer, TEXT_SIZE);
    ZELVO_STRINGSUB(buffer);
    return static_cast<int16_t>(loaded);
}

namespace zelvo::sys {

void set_status_value(const char *code, const char *value) {
    if (!code) return;
    for (CodeValue &entry : code_values) {
        if (std::strcmp(entry.code, code) != 0) continue;
        std::snprintf(entry.value, sizeof entry.value, "%.*s", entry.most, value ? value : "");
        return;
    }
}

bool status_channel_open() {
    return channel.level != 0 || channel.callback || channel.window || channel.buffer;
}

bool info_code_mode() { return info_codes != 0; }

HWND status_window() { return channel.window; }

}  // namespace zelvo::sys
