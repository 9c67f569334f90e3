// The driver in use and the calls of the services library on it, and the mapping from a port
// name ("COM1") to a device path through WIN.INI.
#include "platform/comm/comm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include "platform/profile/profile.h"

namespace zelvo::plat {

namespace {
// The free functions of the services library hand their arguments unchanged to the driver this
// pointer selects, and comm_device_path separately turns a port name into a device path. Null here
// stands for the termios driver. The choice is made afresh at each call, so an identifier from
// OpenComm means something only while the driver that gave it stays installed.
CommDriver *installed = nullptr;
}

CommDriver &comm_driver() { return installed ? *installed : termios_comm_driver(); }

void set_comm_driver(CommDriver *driver) { installed = driver; }

std::string comm_device_path(const char *name) {
    if (!name) return {};
    // The tests stop at the first mismatch, so a name shorter than three characters ends at its
    // terminator and is not read beyond it. Lower case is accepted too.
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return {};
    const char *digits = name + 3;
    if (*digits == '\0') return {};
    long number = 0;
    for (const char *d = digits; *d; ++d) {
        if (!std::isdigit(static_cast<unsigned char>(*d))) return {};
        number = number * 10 + (*d - '0');
        // Checked after each digit, so a long run such as COM99999 stops at 999 and number cannot
        // overflow.
        if (number > 255) return {};
    }
    if (number < 1) return {};
    char key[16];
    // The key is rebuilt from the number, so "com01" looks up the entry COM1.
    std::snprintf(key, sizeof key, "COM%ld", number);
    char value[512];
    GetProfileString("ports", key, "", value, sizeof value);
    if (value[0] == '/') return value;  // the [ports] "COM1:" entries of line settings are no path
    // Ports count from 1 and the devices from 0: COM3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(number - 1);
}

int16_t OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) {
    return comm_driver().OpenComm(name, in_queue, out_queue);
}
int16_t CloseComm(int16_t cid) { return comm_driver().CloseComm(cid); }
int16_t GetCommState(int16_t cid, DCB *dcb) { return comm_driver().GetCommState(cid, dcb); }
int16_t SetCommState(const DCB *dcb) { return comm_driver().SetCommState(dcb); }
uint16_t GetCommError(int16_t cid, COMSTAT *stat) { return comm_driver().GetCommError(cid, stat); }
int16_t ReadComm(int16_t cid, void *buffer, int16_t count) {
    return comm_driver().ReadComm(cid, buffer, count);
}
int16_t WriteComm(int16_t cid, const void *buffer, int16_t count) {
    return comm_driver().WriteComm(cid, buffer, count);
}
int16_t FlushComm(int16_t cid, int16_t queue) { return comm_driver().FlushComm(cid, queue); }
int32_t EscapeCommFunction(int16_t cid, int16_t function) {
    return comm_driver().EscapeCommFunction(cid, function);
}
uint16_t *SetCommEventMask(int16_t cid, uint16_t mask) {
    return comm_driver().SetCommEventMask(cid, mask);
}
bool EnableCommNotification(int16_t cid, HWND window, int16_t in_threshold, int16_t out_threshold) {
    return comm_driver().EnableCommNotification(cid, window, in_threshold, out_threshold);
}

}  // namespace zelvo::plat
