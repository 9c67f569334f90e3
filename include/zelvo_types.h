/* Handle and integer types shared by the public headers of zelvsys and zelvdlg.
   Windows handles are opaque pointers here; the 16- and 32-bit widths of the C ABI are kept. */
#ifndef ZELVO_TYPES_H
#define ZELVO_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelvoWindow *HWND;       /* a window: dialog, control or host window */
typedef struct ZelvoModule *HINSTANCE;  /* a loaded module (library or program) */
typedef struct ZelvoPrinterDC *HDC;     /* a device context */

/* Message parameters are pointer-sized so that a creation parameter or a text
   address passes through unchanged on a 64-bit system. */
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

typedef int16_t (*ZELVO_DLGPROC)(HWND dialog, uint16_t message, WPARAM wparam, LPARAM lparam);
typedef int32_t (*ZELVO_WNDPROC)(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);

/* Progress callback of ZELVO_TRANSMIT: a message number, or the address of a
   status text, widened to the size of a pointer. The result is ignored. */
typedef int16_t (*ZELVO_PROGRESSPROC)(intptr_t value);

#ifdef __cplusplus
}
#endif

#endif
