// The abort crossing from the host into the services library: ZELVO_ABORT sets both flags; the
// response waits end with 124 when they see the abort flag, the run looks at the request.
#pragma once
#include <cstdint>

namespace zelvo::sys {
struct RunFlags {
    int16_t busy = 0;            // a transmission run is in progress
    int16_t abort_request = 0;   // looked at by the run after each long step
    int16_t abort_flag = 0;      // looked at by the response waits
};
RunFlags &run_flags();
}
