// Modem response matching: the one wait for modem and service replies (ttrap), reading a line,
// and sending a command until its reply comes.
#pragma once
#include <cstdint>

constexpr int16_t WAIT_ABORTED = 124;
constexpr int16_t WAIT_TIMED_OUT = 126;

// Up to ten expected texts, ended by a null pointer. 0..9 the text that arrived, 126 time out,
// 124 abort, -1 error.
int16_t ttrap(int32_t hundredths, ...);
int16_t _ModemReadLine(char *buffer, int16_t *size, char end_char, int32_t hundredths);
int16_t _ModemExpect(const char *command, const char *reply, int32_t hundredths, int16_t tries);
void _ModemReleaseBuffers();
