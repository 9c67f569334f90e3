// The per-call work record of ZELVO_REGISTER: fixed-size text buffers (widths include the
// terminator, and are behaviour: what is cut, what fits), 16-bit flags and the form's handles.
#pragma once
#include <cstdint>
#include "zelvo_types.h"

struct FormField;            // one entry of a form's field table (the form code defines it)
struct ZelvoFont;            // a font of the dialog platform (zelvo::plat::HFONT)

struct SessionRecord {
    // Hardware summary
    char cpu_text[20];
    char coprocessor_text[20];
    char memory_text[20];
    char display_text[20];
    char floppy_drives_text[50];
    char hard_drives_text[50];
    char other_drives_text[50];
    char parallel_ports_text[6];
    char serial_ports_text[6];
    char mouse_text[20];
    char printer_text[50];
    char dos_version_text[40];
    char windows_version_text[40];
    char codes[13];              // twelve code characters and a terminator
    uint16_t send_configuration; // 1: the hardware summary may be sent
    uint16_t blind_dial;         // 1: dial without waiting for a dial tone

    // Answers
    char first_name[50];
    char initial[2];
    char last_name[50];
    char company[100];
    char address1[100];
    char address2[100];
    char city[50];
    char state[50];
    char zip[16];
    char country[50];
    char phone[32];
    char fax[32];
    char age1[4];
    char age2[4];
    char age3[4];
    char age4[4];
    char sex[20];
    char experience[20];
    char purchased_from[100];
    char purchase_date[32];
    char serial_number[50];
    char sex1_text[20];
    char sex2_text[20];
    char sex3_text[20];
    char sex4_text[20];
    char sex1[10];
    char sex2[10];
    char sex3[10];
    char sex4[10];
    char child1_text[20];
    char child1[10];
    char survey_a[10];
    char survey_b[10];

    // Edition strings and paths
    char product_code[10];
    char client_code[10];
    char transfer_file[260];
    char demographics_section[40];
    char counters_section[40];
    char ini_file[260];
    char product_name[50];
    char company_name[50];
    char mail_address1[50];
    char mail_address2[50];
    char fax_number[40];
    char modem_number[40];
    char dial_string[50];

    // Working handles of the form dialogs and the library
    ZelvoFont *underline_font;   // zelvo::plat::HFONT
    HINSTANCE instance;
    ZELVO_WNDPROC saved_edit_proc;
    uint16_t ctl3d_active;       // 3-D controls were switched on before this call
    const FormField *field_table;
};

// Positions of `codes`.
enum CodePosition : int {
    code_survey_a = 0,
    code_survey_b = 1,
    code_cpu = 2,
    code_coprocessor = 3,
    code_display = 4,
    code_hard_drives = 5,
    code_floppy_drives = 6,
    code_parallel_ports = 7,
    code_serial_ports = 8,
    code_mouse = 9,
    code_send_configuration = 10,
    code_other_drives = 11,
};
constexpr int code_count = 12;

// Command codes: the identifiers of the buttons that end the dialogs.
enum CommandCode : int16_t {
    command_register_now = 161,   // Register Now on the intro, OK on the form dialogs
    command_register_later = 162, // Register Later; also closing a prompt dialog
    command_send = 123,           // Send on the method dialog, Retry on the problem dialog
    command_print = 124,
    command_continue = 145,
};

// Fills the edition strings, the client code and the paths into a zero-filled record whose
// `instance` is already set.
void init_session_record(SessionRecord *record);

// Replaces every "%n" in `text` by `replacement` while the text stays within `capacity`
// characters (terminator not counted). Gives 1, or 0 on overflow (earlier replacements stay).
int16_t substitute_arg(int16_t n, char *text, const char *replacement, int16_t capacity);
