// The dialog platform (USER and GDI over Qt 6 Widgets): window handles, dialogs built from templates,
// the dialog manager, controls, edit-control subclassing, painting, message boxes and the message loop.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "platform/clock/messages.h"
#include "zelvo_types.h"

struct ZelvoFont;   // a font made by the dialog platform (also named so in the session record)

namespace zelvo::plat {

// ---- message numbers ------------------------------------------------------------------------
constexpr uint16_t WM_DESTROY = 0x0002;
constexpr uint16_t WM_SETTEXT = 0x000C;
constexpr uint16_t WM_GETTEXT = 0x000D;
constexpr uint16_t WM_PAINT = 0x000F;
constexpr uint16_t WM_CLOSE = 0x0010;
constexpr uint16_t WM_SETFONT = 0x0030;
constexpr uint16_t WM_GETFONT = 0x0031;
constexpr uint16_t WM_KEYDOWN = 0x0100;
constexpr uint16_t WM_CHAR = 0x0102;
constexpr uint16_t WM_INITDIALOG = 0x0110;
constexpr uint16_t WM_COMMAND = 0x0111;
constexpr uint16_t WM_TIMER = 0x0113;
// Edit and button control messages (SendMessage / SendDlgItemMessage).
constexpr uint16_t EM_GETSEL = 0x0400;     // result: start in the low 16 bits, end in the high 16 bits
constexpr uint16_t EM_SETSEL = 0x0401;     // lparam: start in the low 16 bits, end in the high 16 bits
constexpr uint16_t EM_LIMITTEXT = 0x0415;  // wparam: most characters (0 = no limit)
constexpr uint16_t BM_GETCHECK = 0x0400 + 0x80;
constexpr uint16_t BM_SETCHECK = 0x0401 + 0x80;

// Command codes the keyboard produces.
constexpr int IDOK = 1;      // Enter in a dialog without a default push button
constexpr int IDCANCEL = 2;  // Esc

// DialogBoxParam's result when the dialog cannot be made (no procedure, no template, no memory).
constexpr int16_t DIALOG_FAILED = -1;

// ---- templates --------------------------------------------------------------------------------
enum class ControlKind : uint8_t {
    Static, Edit, PushButton, DefPushButton, RadioButton, CheckBox, GroupBox
};

// Control styles (bits of ControlTemplate::style).
constexpr uint32_t WS_TABSTOP = 0x0001;
constexpr uint32_t WS_GROUP = 0x0002;       // starts a group (radio buttons move within it)
constexpr uint32_t WS_DISABLED = 0x0004;
constexpr uint32_t WS_BORDER = 0x0008;
constexpr uint32_t ES_UPPERCASE = 0x0010;   // typed letters become capitals
constexpr uint32_t ES_AUTOHSCROLL = 0x0020; // without it, text is refused beyond the visible width
constexpr uint32_t SS_CENTER = 0x0040;
constexpr uint32_t SS_RIGHT = 0x0080;
constexpr uint32_t SS_NOPREFIX = 0x0100;    // '&' is shown as it is, not as a mnemonic
constexpr uint32_t ES_READONLY = 0x0400;

// Dialog frame styles (bits of DialogTemplate::style).
constexpr uint32_t DS_MODALFRAME = 0x0001;
constexpr uint32_t WS_CAPTION = 0x0002;
constexpr uint32_t WS_SYSMENU = 0x0004;
constexpr uint32_t WS_VISIBLE = 0x0008;     // a modeless dialog is shown when made
constexpr uint32_t DS_ABSALIGN = 0x0010;    // x, y are screen positions in dialog units

constexpr uint16_t NO_ID = 0xFFFF;          // a control the procedure does not address (-1)

// One control; positions and sizes in dialog units of the template's font.
struct ControlTemplate {
    uint16_t id;
    ControlKind kind;
    const char *text;   // Windows-1252
    int16_t x, y, cx, cy;
    uint32_t style;
};

// One dialog resource: a number (name null) or a name (number 0).
struct DialogTemplate {
    uint16_t number;
    const char *name;
    const char *caption;          // Windows-1252
    int16_t x, y, cx, cy;         // dialog units
    const char *font_face;        // "MS Sans Serif" maps to the system's sans-serif face
    int16_t point_size;
    uint32_t style;
    std::span<const ControlTemplate> controls;   // template order = tab order
};

// A resource reference: a number (MAKEINTRESOURCE) or a name.
struct ResourceId {
    uint16_t number = 0;
    const char *name = nullptr;
    constexpr ResourceId(int n) : number(static_cast<uint16_t>(n)) {}
    constexpr ResourceId(const char *s) : name(s) {}
};

// Registers the dialog templates of `module` (the same table again replaces itself; other tables
// of the module stay); they must outlive the module.
void register_dialog_templates(HINSTANCE module, std::span<const DialogTemplate> templates);
// The template `id` of `module`, or null.
const DialogTemplate *find_dialog_template(HINSTANCE module, ResourceId id);

// ---- the dialog manager -----------------------------------------------------------------------
// Makes a QApplication when the host has none (first use of any call below does this too).
bool ensure_application();   // false for a non-widget Qt application, or no display and no platform chosen

// Runs a modal dialog from template `id` of `module`, owned by `owner` (may be null). The procedure
// gets WM_INITDIALOG with `param` as lparam (and the first tab stop as wparam: a nonzero answer
// gives that control the focus). Gives the value passed to EndDialog, or DIALOG_FAILED.
int16_t DialogBoxParam(HINSTANCE module, ResourceId id, HWND owner, ZELVO_DLGPROC proc, LPARAM param);
// Makes a modeless dialog (shown when its template has WS_VISIBLE); gives its handle or null.
HWND CreateDialogParam(HINSTANCE module, ResourceId id, HWND owner, ZELVO_DLGPROC proc, LPARAM param);
// Ends a modal dialog with `result` once its procedure returns; false for a bad handle.
bool EndDialog(HWND dialog, int16_t result);
// Destroys a window (a modeless dialog, or any of ours); WM_DESTROY goes to its procedure first.
bool DestroyWindow(HWND window);
// true while `window` is a live window (dialog, control, message box or host window).
bool IsWindow(HWND window);

bool ShowWindow(HWND window, bool show);
bool IsWindowVisible(HWND window);
void UpdateWindow(HWND window);          // paints now what is pending
void InvalidateRect(HWND window);        // repaints the whole window later

// Sends a message to a window: to a dialog's procedure, or through a control's window procedure.
intptr_t SendMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);
intptr_t SendDlgItemMessage(HWND dialog, int id, uint16_t message, WPARAM wparam, LPARAM lparam);
// Queues a WM_COMMAND-style message for the dialog's procedure, delivered by the event loop.
bool PostMessage(HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);

// ---- items and texts --------------------------------------------------------------------------
HWND GetDlgItem(HWND dialog, int id);     // null when the dialog has no such control
int GetDlgCtrlID(HWND control);           // 0 for a bad handle
HWND GetParent(HWND window);              // a control's dialog, a dialog's owner; null otherwise
// Copies the text (Windows-1252) into `buffer`, cut to size - 1 and terminated; gives the length copied.
int GetDlgItemText(HWND dialog, int id, char *buffer, int size);
bool SetDlgItemText(HWND dialog, int id, const char *text);
int GetWindowText(HWND window, char *buffer, int size);   // a dialog's caption, a control's text
bool SetWindowText(HWND window, const char *text);
int GetWindowTextLength(HWND window);

constexpr unsigned BST_UNCHECKED = 0;
constexpr unsigned BST_CHECKED = 1;
bool CheckDlgButton(HWND dialog, int id, unsigned check);
unsigned IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears every other button with an identifier from first to last.
bool CheckRadioButton(HWND dialog, int first, int last, int check);

bool EnableWindow(HWND window, bool enable);  // gives true when the window was disabled before
bool IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);               // gives the window that had the focus
HWND GetFocus();
// The next (or previous) tab stop after `control` in template order, wrapping; null on a bad handle.
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
// "BUTTON", "EDIT", "STATIC", or "#32770" for a dialog; gives the length copied, 0 for a bad handle.
int GetClassName(HWND window, char *buffer, int size);

// ---- per-window data and subclassing ----------------------------------------------------------
constexpr int GWL_WNDPROC = -4;   // a control's window procedure (ZELVO_WNDPROC as an integer)
constexpr int GWL_ID = -12;
constexpr int DWL_USER = 8;       // the dialog's user data word
constexpr int GWL_USERDATA = -21; // a control's user data word
intptr_t GetWindowLong(HWND window, int index);
// Sets the value and gives the previous one (0 on a bad handle or index).
intptr_t SetWindowLong(HWND window, int index, intptr_t value);
// Calls a saved window procedure (the control's own one, or any other).
int32_t CallWindowProc(ZELVO_WNDPROC proc, HWND window, uint16_t message, WPARAM wparam, LPARAM lparam);
// The built-in procedure of an edit control: inserts WM_CHAR characters, paints on WM_PAINT.
int32_t edit_window_proc(HWND control, uint16_t message, WPARAM wparam, LPARAM lparam);

// ---- fonts and drawing (GDI) ------------------------------------------------------------------
using HGDIOBJ = struct GdiObject *;
using HFONT = ::ZelvoFont *;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HBITMAP = HGDIOBJ;
// A drawing context on a window while it paints.
using HWINDC = struct WindowDC *;
using COLORREF = uint32_t;   // 0x00bbggrr
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }

struct LOGFONT {
    int16_t height;        // negative: character height in points
    int16_t weight;        // 400 normal, 700 bold
    uint8_t italic;
    uint8_t underline;
    uint8_t strike_out;
    char face_name[32];
};
HFONT CreateFontIndirect(const LOGFONT *font);
// Fills `font` from a font handle; false for a bad handle.
bool GetObject(HFONT object, LOGFONT *font);
bool DeleteObject(HGDIOBJ object);      // pens, brushes, bitmaps; stock objects stay
bool DeleteObject(HFONT font);          // false for a bad handle; controls keep showing their copy
HFONT GetFont(HWND window);             // a dialog's font, or the font set on a control
void SetFont(HWND window, HFONT font, bool redraw);   // null: back to the dialog's font
int live_gdi_objects();                 // tests: objects made and not yet deleted

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
HPEN CreatePen(int style, int width, COLORREF color);
// A monochrome bitmap (planes 1, bits_per_pixel 1): rows of `width` bits, each row a multiple of 16 bits.
HBITMAP CreateBitmap(int width, int height, int planes, int bits_per_pixel, const void *bits);
// A brush of the bitmap's top-left 8x8 pixels: clear bits take the drawing context's text colour,
// set bits its background colour (as on Windows).
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HGDIOBJ GetStockObject(int which);
COLORREF GetSysColor(int which);

#ifndef ZELVO_PLAT_RECT_DEFINED
#define ZELVO_PLAT_RECT_DEFINED
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
#endif
struct POINT { int32_t x, y; };

// A drawing context on the window's client area. Drawing shows when it happens inside the window's
// WM_PAINT, after the control's own procedure has painted; outside a paint it is dropped and the
// window is repainted. Give it back with ReleaseDC. Defaults: black pen, white brush.
HWINDC GetDC(HWND window);
int ReleaseDC(HWND window, HWINDC dc);
HGDIOBJ SelectObject(HWINDC dc, HGDIOBJ object);   // gives the object of that kind it replaced
// Outline with the pen, fill with the brush; the filled area excludes the right and bottom edges
// when there is no pen, as on Windows.
bool Rectangle(HWINDC dc, int left, int top, int right, int bottom);
bool FillRect(HWINDC dc, const RECT *rect, HBRUSH brush);
COLORREF SetTextColor(HWINDC dc, COLORREF color);
COLORREF SetBkColor(HWINDC dc, COLORREF color);

// ---- geometry ---------------------------------------------------------------------------------
bool GetWindowRect(HWND window, RECT *rect);   // screen coordinates, frame included
bool GetClientRect(HWND window, RECT *rect);   // origin 0,0
bool ScreenToClient(HWND window, POINT *point);
bool ClientToScreen(HWND window, POINT *point);
HWND GetDesktopWindow();                       // the screen
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// Tests: pretend the screen has this size (null: the real screen again).
void set_desktop_size(const POINT *size);

// ---- message boxes, beeps, keys ---------------------------------------------------------------
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_ICONHAND = 0x0010;
constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
constexpr unsigned MB_ICONINFORMATION = 0x0040;
constexpr unsigned MB_TASKMODAL = 0x2000;
// A modal box with the text, the caption and an OK button (id IDOK; the text has id NO_ID); gives IDOK,
// or 0 when it cannot be shown. Its window class is "#32770", like a dialog's.
int MessageBox(HWND owner, const char *text, const char *caption, unsigned type);
void MessageBeep(unsigned type);
int beep_count();                     // tests: beeps since the start (or the last reset)
void reset_beep_count();

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
// Negative (high bit set) while the key is held down, as seen by the input being handled.
int16_t GetKeyState(int virtual_key);

// ---- the message loop -------------------------------------------------------------------------
// PeekMessage, TranslateMessage, DispatchMessage and MSG: platform/clock/messages.h.
// true when the message belongs to `dialog` or one of its controls (Qt has delivered it already).
bool IsDialogMessage(HWND dialog, MSG *msg);
// Processes pending events, waiting up to `max_ms` for one to arrive.
void wait_for_messages(int max_ms);

// ---- observing dialogs (tests and scripted users) ----------------------------------------------
// Called once each time a dialog or message box has been made and is about to be used: a modal one
// just before its loop runs, a modeless one once it is shown. Null turns it off.
using DialogShownHook = void (*)(HWND dialog, void *context);
void set_dialog_shown_hook(DialogShownHook hook, void *context);

// true for a dialog run by DialogBoxParam or MessageBox (its caller waits for it to end).
bool dialog_is_modal(HWND dialog);
// The dialog template number of a dialog (0 for a named template or a message box).
uint16_t dialog_template_number(HWND dialog);
// The name of a dialog's template (empty for a numbered one).
const char *dialog_template_name(HWND dialog);

// What is wrong with a dialog's layout as it is drawn now: controls that overlap (a group box may
// hold others), reach outside the dialog, or whose text is cut, and a paragraph split over two
// static texts with a blank gap between them. Empty when the layout is sound.
std::vector<std::string> layout_problems(HWND dialog);

// ---- 3-D look ---------------------------------------------------------------------------------
// The dialogs made from templates of `module` take (or lose) the bevelled 3-D look.
void set_3d_look(HINSTANCE module, bool on);
bool has_3d_look(HINSTANCE module);

}  // namespace zelvo::plat
