// ZELVO_REGISTER: one registration session, from reading the counters through the prompts,
// the sending and printing loop, to counting the outcome and saving the counters.
#include <cstring>

#include "front_end/library.h"
#include "front_end/saved_data.h"
#include "front_end/session_record.h"
#include "front_end/session_steps.h"
#include "front_end/transfer_record.h"
#include "platform/files/files.h"
#include "platform/memory/global_memory.h"
#include "platform/profile/profile.h"
#include "platform/ui/ui.h"
#include "zelvdlg.h"

namespace {

// The session record, allocated zero-filled and locked; unlocked and freed on every way out.
class RecordBlock {
public:
    RecordBlock()
        : block_(zelvo::plat::GlobalAlloc(zelvo::plat::GMEM_MOVEABLE | zelvo::plat::GMEM_ZEROINIT,
                                          sizeof(SessionRecord)))
    {
        if (block_ != nullptr)
            record_ = static_cast<SessionRecord *>(zelvo::plat::GlobalLock(block_));
    }
    RecordBlock(const RecordBlock &) = delete;
    RecordBlock &operator=(const RecordBlock &) = delete;
    ~RecordBlock()
    {
        if (record_ != nullptr)
            zelvo::plat::GlobalUnlock(block_);
        if (block_ != nullptr)
            zelvo::plat::GlobalFree(block_);
    }
    SessionRecord *get() const { return record_; }

private:
    zelvo::plat::HGLOBAL block_;
    SessionRecord *record_ = nullptr;
};

struct Outcome {
    bool registered = false;   // sent or printed in this call
    bool bypassed = false;     // put off, or the print failed
};

// The send and print loop, entered with the method dialog's command code.
void run_send_and_print(HWND owner, SessionRecord *record, int16_t command, Outcome &outcome)
{
    const SessionSteps &steps = session_steps();
    for (;;) {
        if (command == command_send) {
            steps.line_dialog(owner, record);
            if (const int16_t written = steps.write_transfer_record(record); written != 0) {
                // No transmission follows to delete a partly written record, so it goes here:
                // the file lives only for the call.
                if (written == transfer_write_failed)
                    zelvo::plat::delete_file(record->transfer_file);
                return;
            }
            const int16_t result = steps.send_registration(owner, record);
            if (result == 0) {
                command = steps.success_dialog(owner, record);
                outcome.registered = true;
                continue;
            }
            command = steps.error_text_for(owner, result, record);
            if (command == command_register_later) {
                outcome.bypassed = true;
                return;
            }
        } else if (command == command_print) {
            if (steps.write_card_text(record) != 0) {
                outcome.bypassed = true;
                return;
            }
            const bool was_registered = outcome.registered;
            outcome.registered = true;
            if (was_registered)
                return;
            command = steps.reminder_dialog(owner, record);
        } else {
            return;
        }
    }
}

// The prompts: intro, form (and the required information), hardware, method, then the loop.
void run_prompts(HWND owner, SessionRecord *record, Outcome &outcome)
{
    const SessionSteps &steps = session_steps();

    if (steps.intro_dialog(owner, record) == command_register_later) {
        outcome.bypassed = true;
        return;
    }

    const int16_t form = steps.registration_form(owner, record);
    write_answers(record);
    if (form == command_register_later) {
        outcome.bypassed = true;
        return;
    }
    if (form != 0) {
        const int16_t required = steps.required_dialog(owner, record);
        write_answers(record);
        if (required == command_register_later) {
            outcome.bypassed = true;
            return;
        }
    }

    steps.hardware_dialog(owner, record);

    const int16_t method = steps.method_dialog(owner, record);
    if (method == command_register_later) {
        outcome.bypassed = true;
        return;
    }
    run_send_and_print(owner, record, method, outcome);
}

}  // namespace

extern "C" int16_t ZELVO_REGISTER(HWND owner, int16_t force, int16_t count_run,
                                  uint16_t bypass_limit, CounterRecord *counters,
                                  int16_t *is_registered)
{
    // 1. Unusable arguments: nothing is read or written.
    if (!zelvo::plat::IsWindow(owner) || counters == nullptr || is_registered == nullptr)
        return -1;

    // 2. The record.
    RecordBlock block;
    SessionRecord *record = block.get();
    if (record == nullptr)
        return -1;

    // 3. The library's instance and the one-call 3-D request.
    record->instance = library_instance;
    record->ctl3d_active = ctl3d_pending;
    ctl3d_pending = 0;

    // 4 to 6. Strings and paths; the saved counters replace the host's; this run is counted.
    init_session_record(record);
    read_counters(counters, record);
    if (count_run != 0)
        bump_counter(&counters->times_run);

    // 7. Already registered: nothing to show.
    if (force == 0 && counters->times_registered != 0) {
        *is_registered = 1;
        write_counters(counters, record);
        return 0;
    }

    // 8. The answers and the hardware summary, over codes that read 'X' until something sets them.
    *is_registered = 0;
    std::memset(record->codes, 'X', code_count);
    record->codes[code_count] = '\0';
    read_answers(record);
    session_steps().collect_hardware_summary(record);

    // 9 to 14. The prompts, unless the bypass limit has been reached.
    Outcome outcome;
    if (force != 0 || below_bypass_threshold(counters, bypass_limit) != 0)
        run_prompts(owner, record, outcome);

    // 15. Count the outcome and save the counters. A forced call on a product registered
    // earlier still tells the host it is registered, whatever the user chose this time.
    if (outcome.registered)
        bump_counter(&counters->times_registered);
    else if (outcome.bypassed && force == 0)
        bump_counter(&counters->times_bypassed);
    *is_registered = (outcome.registered || counters->times_registered != 0) ? 1 : 0;
    write_counters(counters, record);
    return 0;
}
