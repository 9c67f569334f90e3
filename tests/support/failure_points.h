// The requests a test can make fail on purpose, the N-th of its kind: block allocator, global
// memory, file creation. Sweeps over a whole run go through this one table.
#pragma once

#include "platform/files/files.h"
#include "platform/memory/global_memory.h"
#include "services/common/allocator.h"

struct FailurePoint {
    const char *name;
    void (*inject)(int after);   // the one after `after` more fails; -1 turns it off
    bool (*pending)();           // the failure has not struck yet
};

inline const FailurePoint failure_points[] = {
    {"block allocator", zelvo::sys::inject_block_failure, zelvo::sys::block_failure_pending},
    {"global memory", zelvo::plat::inject_allocation_failure, zelvo::plat::allocation_failure_pending},
    {"file creation", zelvo::plat::inject_creation_failure, zelvo::plat::creation_failure_pending},
};
