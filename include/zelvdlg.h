/* zelvdlg: the registration card. A host calls ZELVO_REGISTER; each export is listed with its ordinal. */
#ifndef ZELVDLG_H
#define ZELVDLG_H

#include "zelvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's counters, kept in the INI file between runs. */
typedef struct CounterRecord {
    /* The host and the library share this record through the `counters` pointer of ZELVO_REGISTER,
       so field order and width belong to the C interface: three 16-bit values at offsets 0, 2 and
       4, six bytes with no padding. Moving or inserting a field breaks a host that is not rebuilt
       with this header. */
    uint16_t times_registered;
    /* Has the width of the `bypass_limit` parameter of ZELVO_REGISTER, so both cover the same
       range, 0 to 65535. */
    uint16_t times_bypassed;
    /* Unsigned: adding one to 65535 gives 0, not an error. */
    uint16_t times_run;
} CounterRecord;

/* @1  */ int16_t WEP(int16_t exit_code);
/* @2  */ int16_t ZELVO_REGISTER(HWND owner, int16_t force, int16_t count_run, uint16_t bypass_limit,
                                 CounterRecord *counters, int16_t *is_registered);
/* @3  */ int16_t ZELVO_SHOW3D(void);
/* @4  */ int16_t INFODLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @5  */ int16_t LINEDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @6  */ int16_t REGISTERDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @7  */ int32_t ZELVEDITPROC(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @8  */ int16_t FAILUREDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @9  */ int16_t USERINFO(intptr_t value);
/* @10 */ int16_t REQUIREDDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @11 */ int16_t REMINDERDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @13 */ int16_t SUCCESSDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @15 */ int16_t DETECTDLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @16 */ int16_t METHODDIALOGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
/* @17 */ int16_t INTRODLGPROC(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);

#ifdef __cplusplus
}
#endif

#endif
