// ZELVO_PRINT: prints a text file on the chosen printer, with the "Printing..." box and its
// "&Abort" button, breaking pages only at line ends.
#include "services/print/printing.h"

#include <cstring>

#include "zelvsys.h"
#include "platform/files/files.h"
#include "platform/memory/global_memory.h"
#include "platform/module/module.h"
#include "platform/print/print.h"
#include "platform/profile/profile.h"
#include "platform/ui/ui.h"

namespace plat = zelvo::plat;

namespace {

constexpr int abort_button = 100;

// Library-wide printing state: one job at a time.
struct PrintState {
    int16_t abort_flag = 0;
    HWND box = nullptr;
    plat::PRINTDLG request{};
    char device_entry[80] = {};
};

PrintState &state() {
    static PrintState s;
    return s;
}

HINSTANCE library_instance() {
    return plat::module_instance_of(reinterpret_cast<const void *>(&ZELVO_PRINT));
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Everything a job took, given back on every way out: the abort procedure, the device context
// and the printing box.
struct JobGuard {
    HDC dc;
    ~JobGuard() {
        plat::SetAbortProc(dc, nullptr);
        plat::DeleteDC(dc);
        if (state().box != nullptr) {
            plat::DestroyWindow(state().box);
            state().box = nullptr;
        }
    }
};

struct FileGuard {
    plat::HFILE file;
    ~FileGuard() {
        if (file != plat::HFILE_ERROR)
            plat::close_file(file);
    }
};

struct BlockGuard {
    plat::HGLOBAL block;
    ~BlockGuard() {
        if (block != nullptr) {
            plat::GlobalUnlock(block);
            plat::GlobalFree(block);
        }
    }
};

int measure(HDC dc, const char *text, int n, plat::RECT *rect) {
    return plat::DrawText(dc, text, n, rect,
                          plat::DT_CALCRECT | plat::DT_NOPREFIX | plat::DT_NOCLIP |
                              plat::DT_EXPANDTABS | plat::DT_WORDBREAK);
}

// A paragraph taller than the rest of the page has no line end to cut at: the page takes the
// longest start of it that fits, ending after a blank where one lies in that start, and always
// at least one character, so that every page takes some text and the job ends.
int fit_within_paragraph(HDC dc, const char *text, int n, int page_height, plat::RECT rect) {
    int low = 1;    // fits, or is the least a page takes
    int high = n;   // known not to fit
    while (high - low > 1) {
        int mid = low + (high - low) / 2;
        plat::RECT r = rect;
        if (measure(dc, text, mid, &r) <= page_height)
            low = mid;
        else
            high = mid;
    }
    for (int cut = low; cut > 0; --cut) {
        if (text[cut - 1] == ' ' || text[cut - 1] == '\t')
            return cut;
    }
    return low;
}

}  // namespace

namespace zelvo::sys {

bool split_printer_entry(const char *entry, PrinterEntry *out) {
    *out = PrinterEntry{};
    if (entry == nullptr)
        return false;
    const char *s = entry;
    while (*s == ',')
        ++s;
    size_t i = 0;
    while (*s != '\0' && *s != ',' && i + 1 < sizeof out->device)
        out->device[i++] = *s++;
    while (*s != '\0' && *s != ',')
        ++s;   // a name longer than the field is cut
    auto field = [&s](char *to, size_t size) {
        while (*s == ',' || *s == ' ')
            ++s;
        size_t k = 0;
        while (*s != '\0' && *s != ',' && *s != ' ' && k + 1 < size)
            to[k++] = *s++;
        while (*s != '\0' && *s != ',' && *s != ' ')
            ++s;
    };
    field(out->driver, sizeof out->driver);
    field(out->port, sizeof out->port);
    return out->device[0] != '\0' && out->driver[0] != '\0' && out->port[0] != '\0';
}

int16_t print_abort_flag() { return state().abort_flag; }
HWND printing_box() { return state().box; }

}  // namespace zelvo::sys

HDC _GetPrinterDC(int16_t use_setup_dialog) {
    PrintState &s = state();
    if (use_setup_dialog != 0) {
        s.request = plat::PRINTDLG{};
        s.request.lStructSize = 52;
        s.request.Flags = plat::PD_RETURNDC | plat::PD_PRINTSETUP;
        s.request.nCopies = 1;
        s.request.hwndOwner = nullptr;
        if (!plat::PrintDlg(&s.request))
            return nullptr;
        return s.request.hDC;
    }
    plat::GetProfileString("windows", "device", ",,,", s.device_entry, sizeof s.device_entry);
    zelvo::sys::PrinterEntry entry;
    if (!zelvo::sys::split_printer_entry(s.device_entry, &entry))
        return nullptr;
    return plat::CreateDC(entry.driver, entry.device, entry.port, nullptr);
}

int16_t _PrintTextFile(HDC dc, const char *path) {
    // 1. Open the file and find its length.
    if (path == nullptr)
        return ZELVO_ERR_FILE;
    FileGuard file{plat::open_for_reading(path)};
    if (file.file == plat::HFILE_ERROR)
        return ZELVO_ERR_FILE;
    const int32_t length = plat::seek_file(file.file, 0, 2);
    if (length < 0 || plat::seek_file(file.file, 0, 0) != 0)
        return ZELVO_ERR_FILE;
    if (length >= print_file_limit)
        return ZELVO_ERR_NO_MEMORY;

    // 2. The zero-filled block holds the whole text and always ends in a zero byte.
    BlockGuard block{plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_ZEROINIT,
                                       static_cast<uint32_t>(length) + 10)};
    if (block.block == nullptr)
        return ZELVO_ERR_NO_MEMORY;
    char *text = static_cast<char *>(plat::GlobalLock(block.block));
    if (text == nullptr)
        return ZELVO_ERR_NO_MEMORY;
    for (int32_t got = 0; got < length;) {
        int32_t r = plat::read_file(file.file, text + got, length - got);
        if (r <= 0)
            return ZELVO_ERR_FILE;   // a read error is not the end of the text
        got += r;
    }

    // 3. The page height and the widest character.
    const int page_height = plat::GetDeviceCaps(dc, plat::VERTRES);
    plat::TEXTMETRIC tm{};
    plat::GetTextMetrics(dc, &tm);
    const int widest = tm.tmMaxCharWidth;

    // 4. One page a round.
    const char *p = text;
    for (;;) {
        plat::RECT rect{0, 0, plat::GetDeviceCaps(dc, plat::HORZRES) - 4 * widest, 0};
        int n = static_cast<int>(std::strlen(p));
        bool more_pages = false;
        for (;;) {
            rect.bottom = 0;
            measure(dc, p, n, &rect);
            if (rect.bottom <= page_height)
                break;
            // Cut at the end of the previous line and leave the line ends to the next page.
            int cut = n;
            while (cut > 0 && !is_line_end(p[cut - 1]))
                --cut;
            while (cut > 0 && is_line_end(p[cut - 1]))
                --cut;
            more_pages = true;
            if (cut == 0) {
                n = fit_within_paragraph(dc, p, n, page_height, rect);
                break;
            }
            n = cut;
        }
        plat::RECT draw{0, 0, rect.right, rect.bottom};
        plat::DrawText(dc, p, n, &draw,
                       plat::DT_NOPREFIX | plat::DT_NOCLIP | plat::DT_EXPANDTABS |
                           plat::DT_WORDBREAK);
        if (!more_pages)
            break;
        plat::EndPage(dc);
        plat::StartPage(dc);
        p += n;
    }

    // 5. The guards give back the block and the file.
    return ZELVO_OK;
}

extern "C" int16_t ZELVO_PRINT(const char *path, int16_t use_setup_dialog) {
    PrintState &s = state();
    // 1. The printer.
    HDC dc = _GetPrinterDC(use_setup_dialog);
    if (dc == nullptr)
        return ZELVO_ERR_NO_PRINTER;
    int16_t result;
    {
        JobGuard job{dc};

        // 2. The printing box.
        s.abort_flag = 0;
        s.box = plat::CreateDialogParam(library_instance(), "PRINTDIALOG", nullptr, PRINTDLGPROC, 0);

        // 3. The abort procedure.
        plat::SetAbortProc(dc, ABORTPROC);

        // 4. The document, named after the file.
        plat::DOCINFO info{static_cast<int16_t>(sizeof(plat::DOCINFO)), path, nullptr};
        int started = plat::StartDoc(dc, &info);
        if (started <= 0) {
            // A refusal that claims to be zero would read as "printed".
            result = static_cast<int16_t>(started == 0 ? plat::SP_ERROR : started);
        } else {
            // 5. The text.
            plat::StartPage(dc);
            result = _PrintTextFile(dc, path);
            // 6. The last page and the document are ended even when the text could not be read.
            int page_end = plat::EndPage(dc);
            int doc_end = plat::EndDoc(dc);
            if (page_end < 0 || doc_end < 0)
                result = ZELVO_ERR_PAGE;
        }
        // 7. The guard releases the abort procedure, the context and the box.
    }
    // 8. An abort wins over every other result.
    return s.abort_flag != 0 ? int16_t{ZELVO_ERR_ABORTED} : result;
}

extern "C" int16_t PRINTDLGPROC(HWND, uint16_t message, WPARAM wparam, LPARAM) {
    if (message == plat::WM_COMMAND && (wparam & 0xFFFF) == abort_button) {
        state().abort_flag = 1;
        return 1;
    }
    return 0;
}

extern "C" int16_t ABORTPROC(HDC, int16_t) {
    PrintState &s = state();
    plat::MSG msg;
    while (s.abort_flag == 0 && plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE)) {
        if (s.box == nullptr || !plat::IsDialogMessage(s.box, &msg)) {
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
        }
    }
    return s.abort_flag == 0 ? 1 : 0;
}
