// The transmission run: one call that finds the modem, dials, logs on, sends the file and hangs
// up, and the pieces of it that tests reach.
#pragma once
#include <cstdint>

int16_t _AnswerTimeLimit(int32_t line_rate, int16_t block_size);
int16_t _EndRun(int16_t result);

namespace zelvo::sys {
// The login identity for a customer code into `out` (15 bytes).
void login_identity(const char *customer_code, char out[15]);
// The arguments as the run uses them after clamping.
struct RunSettings {
    int16_t detail_level;
    int16_t connect_seconds;
    int16_t first_port;
    int32_t baud;
    int16_t protocol;
    int16_t block_size;
};
RunSettings clamp_run_settings(int16_t detail_level, int16_t connect_seconds, int16_t first_port,
                               int32_t baud, int16_t protocol, int16_t block_size);
// The login header the run sent last (empty before the first login).
const char *last_login_header();
}
