// The survey primitives: each asks one service of the machine through the platform probes and
// turns its raw answer into one integer (processor class, drive class and capacity, video code,
// mouse type and IRQ, memory sizes, DR-DOS code).
#pragma once
#include <cstdint>

uint16_t _GetEquipmentWord();
uint16_t _GetBaseMemoryKB();
uint32_t _GetExtMemoryKB();
uint32_t _GetEmsMemoryKB();
uint8_t _GetFloppyTypes();
int16_t _MouseDriverPresent();
uint16_t _GetMouseInfo();
uint8_t _GetDrDosCode();
uint8_t _GetCpuClass();
int16_t _QueryDriveParams(int16_t drive);
int16_t _GetDriveClass(int16_t drive);
uint16_t _GetDriveSizeMB(int16_t drive);
int16_t _IsCdRomDrive(int16_t drive);
uint16_t _GetVideoCode();

namespace zelvo::sys {
// The capacity rule on DOS's three values, without asking DOS.
uint16_t drive_size_mb(uint16_t sectors_per_cluster, uint16_t bytes_per_sector,
                       uint16_t total_clusters);
// The state the primitives keep, as after load (tests).
void reset_survey_state();
int16_t last_queried_drive();
const char *cpu_vendor();         // the 12 characters of the last CPUID vendor text
}
