/* zelvsys: the registration services library. Each export is listed with its ordinal. */
#ifndef ZELVSYS_H
#define ZELVSYS_H

#include "zelvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
enum {
    /* The enumerators are ints, while the exports return int16_t: a new code must stay at or below
       32767 to come through the return unchanged. */
    ZELVO_OK = 0,
    /* Has the same number as ZELVO_ERR_NO_VALUE below, so a bare 101 can be told apart only by
       knowing which export returned it. A switch that uses both names as case labels does not
       compile. */
    ZELVO_ERR_FILE = 101,          /* file missing or unreadable */
    ZELVO_ERR_BUSY = 102,          /* a transmission already runs */
    ZELVO_ERR_NO_MODEM = 104,
    ZELVO_ERR_NO_MEMORY = 105,
    ZELVO_ERR_NO_CONNECTION = 106,
    ZELVO_ERR_NOT_VERIFIED = 107,
    ZELVO_ERR_TRANSFER = 108,
    ZELVO_ERR_NOT_HUNG_UP = 109,
    ZELVO_ERR_ABORTED = 110,
    /* Steps back to 101, so the enumerator after it needs its own explicit value: left to count
       on, it would become 102, which is ZELVO_ERR_BUSY. */
    ZELVO_ERR_NO_VALUE = 101,      /* ZELVO_READSTAMP: no value */
    ZELVO_ERR_TOO_LONG = 111,      /* ZELVO_STAMP: value longer than 80 characters */
    ZELVO_ERR_NO_PRINTER = 112,
    /* The list has gaps, 103 and 113 have no name here, so code that turns a result into a table
       index must allow for numbers without an entry. */
    ZELVO_ERR_PAGE = 114
};

/* @1  */ int16_t ZELVO_TRANSMIT(HINSTANCE instance, HWND owner, ZELVO_PROGRESSPROC callback,
                                 int16_t detail_level, const char *file_path, const char *number,
                                 const char *customer_code, int16_t dial_attempts,
                                 int16_t connect_seconds, int16_t first_port, int32_t baud,
                                 int16_t protocol, int16_t block_size, int16_t flags);
/* @2  */ int16_t ZELVO_READSTAMP(const char *ini_file, const char *key, char *value);
/* @3  */ int16_t ZELVO_STAMP(const char *ini_file, const char *key, const char *value);
/* @4  */ int16_t ZELVO_PRINT(const char *path, int16_t use_setup_dialog);
/* @5  */ void ZELVO_ABORT(void);
/* @6  */ int16_t ZELVO_SPEAKER(int16_t mode);
/* @7  */ int16_t ZELVO_HARDWARE(int16_t unused1, int16_t unused2);
/* @8  */ int16_t ZELVO_CPUTYPE(void);
/* @9  */ int32_t ZELVO_MEMORYDATA(int16_t which);
/* @10 */ int16_t ZELVO_VIDEOTYPE(void);
/* @11 */ int16_t ZELVO_GETNEXTDRIVE(int16_t previous);
/* @12 */ int16_t ZELVO_DRIVEDATA(int16_t drive, uint16_t *kind, uint16_t *size);
/* @13 */ int16_t ZELVO_MOUSETYPE(void);
/* @14 */ int16_t ZELVO_DEFAULTPRINTER(char *buffer, int16_t size);
/* @15 */ int16_t ZELVO_PRINTERSTATUS(void);
/* @16 */ int16_t ZELVO_PORTS(int16_t which);
/* @17 */ int16_t ZELVO_OSVERSION(int16_t which, char *buffer, int16_t size);
/* @18 */ int16_t ZELVO_MOUSEPRESENT(void);
/* @20 */ int16_t ABORTPROC(HDC dc, int16_t error);
/* @21 */ int16_t ZELVO_FINDMODEM(int16_t *port, int32_t *rate, int16_t flags);
/* @22 */ void ZELVO_STRINGSUB(char *text);
/* @23 */ void ZELVO_INFOCODES(int16_t on);
/* @24 */ int16_t ZELVO_CODETOSTRING(int32_t number, char *buffer);
/* @25 */ int16_t PRINTDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @30 */ void ZELVO_HDCLIENTCODE(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
