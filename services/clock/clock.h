// Ticks, timers and waiting: the library's clock from the BIOS tick counter, ten countdown timers
// in hundredths of a second, and waits that keep the host's messages running.
#pragma once
#include <cstdint>
#include "platform/clock/messages.h"

constexpr int16_t TIMER_EXPIRED = 109;
constexpr int16_t TIMER_RUNNING = 110;
constexpr int32_t TICKS_PER_DAY = 1573040;
constexpr int32_t TICKS_AT_22H = 1441954;

int32_t _BiosTicks();
void _AdvanceDosDate();
int16_t _TimerStart(int32_t hundredths);
int16_t _TimerCheck(int16_t slot);
void _TimerStop(int16_t slot);
void _TimerReset();
int32_t _TimerElapsed();
void _WaitMillis(int32_t ms);
void _WaitSeconds(int16_t seconds);
void _PumpMessages();
bool _PeekMessageIdle(zelvo::plat::MSG *msg, HWND window, uint16_t first, uint16_t last,
                      uint16_t remove);

namespace zelvo::sys {
int running_timers();             // slots not free (for the end-of-run checks)
}
