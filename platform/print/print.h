// Printer device contexts over Qt Print Support: Print Setup (PrintDlg), CreateDC for a WIN.INI
// "device" entry, the job calls (StartDoc ... EndDoc), the abort procedure, device capabilities,
// text metrics of the default font and DrawText-style measuring and drawing. Tests print to a PDF
// file and answer the Print Setup dialog through the hooks at the end.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "zelvo_types.h"

class QWidget;

namespace zelvo::plat {

#ifndef ZELVO_PLAT_RECT_DEFINED
#define ZELVO_PLAT_RECT_DEFINED
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
#endif

// ---- Print Setup ------------------------------------------------------------------------
constexpr uint32_t PD_RETURNDC = 0x00000100;
constexpr uint32_t PD_PRINTSETUP = 0x00000040;

// The printer request of the Print Setup dialog. Device mode and names are not kept: the
// dialog's choice lives in the device context it returns.
struct PRINTDLG {
    uint32_t lStructSize;   // 52, the size the 16-bit record had
    HWND hwndOwner;
    HDC hDC;                // out: the chosen printer's device context (PD_RETURNDC)
    uint32_t Flags;
    uint16_t nCopies;
};

// Shows the Print Setup dialog (the system's print queues and printing to a PDF file). true
// with pd->hDC set when the user chose a printer (PD_RETURNDC); false when cancelled or when
// no device context could be made.
bool PrintDlg(PRINTDLG *pd);

// ---- Device contexts --------------------------------------------------------------------
// A device context for the print queue `device` (a CUPS queue name). `driver` and `port` are
// kept for the record only. Null when there is no such queue.
HDC CreateDC(const char *driver, const char *device, const char *port, const void *devmode);
// Ends an unfinished job (without printing it) and frees the context. false for an unknown one.
bool DeleteDC(HDC dc);

// The abort procedure: called while the job is spooled (from StartPage, EndPage and EndDoc);
// non-zero goes on, 0 cancels the job.
using ABORTPROC_FN = int16_t (*)(HDC dc, int16_t error);
// The SETABORTPROC escape: registers `proc` (null releases it). Gives 1, or -1 for a bad context.
int SetAbortProc(HDC dc, ABORTPROC_FN proc);

struct DOCINFO {
    int16_t cbSize;
    const char *lpszDocName;
    const char *lpszOutput;   // null: the context's own destination
};

constexpr int SP_ERROR = -1;
constexpr int SP_APPABORT = -2;      // the abort procedure cancelled the job
constexpr int SP_OUTOFDISK = -4;

// A positive job number, or a negative SP_ code (the printer cannot be opened: SP_ERROR).
int StartDoc(HDC dc, const DOCINFO *info);
// Positive on success, negative SP_ code on failure or when the job was cancelled.
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);

// ---- Capabilities, metrics, text --------------------------------------------------------
constexpr int HORZRES = 8;    // width of the printable area, device units
constexpr int VERTRES = 10;   // height of the printable area, device units
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);   // 0 for a bad context or index

struct TEXTMETRIC {
    int32_t tmHeight;
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
};
// Metrics of the context's default font (a fixed-pitch font, so that text laid out with blanks
// keeps its columns). false for a bad context.
bool GetTextMetrics(HDC dc, TEXTMETRIC *metrics);

constexpr uint32_t DT_TOP = 0x0000;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_EXPANDTABS = 0x0040;
constexpr uint32_t DT_NOCLIP = 0x0100;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;

// Lays out the first `count` characters of `text` (-1: up to its zero byte) in the rectangle:
// CR, LF, CR LF and LF CR each end a line; with DT_WORDBREAK a line wraps at the last blank that
// fits (a word wider than the rectangle is cut where it reaches the edge); with DT_EXPANDTABS a
// tab moves to the next stop of eight average character widths; with DT_NOPREFIX "&" is drawn
// as it is (without it "&&" draws one "&" and a single "&" is dropped). With DT_CALCRECT nothing
// is drawn and rect->bottom becomes rect->top plus the height. Gives the height of the text.
int DrawText(HDC dc, const char *text, int count, RECT *rect, uint32_t format);

// ---- WIN.INI [windows] device -----------------------------------------------------------
// The system's default print queue as WIN.INI's device entry: "name,CUPS,name:" (device name,
// driver, port), cut to size - 1 characters. false, and an empty buffer, when the system has no
// default queue. Needs no application object (the survey calls it from any host).
bool default_printer_device(char *buffer, int size);
// Starts the default-queue lookup now, on a thread of its own, so that it runs while the host
// sets up. The first default_printer_device of this process takes its answer (waiting at most
// until 200 ms after the lookup started) when asked within a few seconds under the same print
// settings, and asks again otherwise. Called once, before other threads ask (a forked child
// may call it again to start one of its own).
void start_default_printer_lookup();
// Starts it the same way once the host's Qt application is made (at once if it is there): the
// window system's own loading then goes first. A host with no application asks at the survey.
void start_default_printer_lookup_with_application();

// ---- Test hooks -------------------------------------------------------------------------
// Every device context made from now on prints into this PDF file instead of a print queue
// (CreateDC then accepts any device name). An empty path goes back to the queues.
void print_to_pdf_file(const std::string &path);

// How the Print Setup dialog is answered: shown to the user (the default), or answered at once
// as if the user chose the printer (the PDF file of print_to_pdf_file, else the default queue)
// or pressed Cancel.
enum class SetupAnswer { show, choose, cancel };
void answer_print_setup(SetupAnswer answer);

// Called with the Print Setup dialog once it is shown (SetupAnswer::show), so a test can work
// it as a user would. An empty function removes the hook.
void on_print_setup_shown(std::function<void(QWidget *dialog)> hook);

// Called each time the platform is about to call the abort procedure of a job (a test presses
// "&Abort" from here). An empty function removes the hook.
void on_abort_check(std::function<void(HDC dc)> hook);

// The number of device contexts made and not yet deleted.
int live_device_contexts();

}  // namespace zelvo::plat
