// The library's one set of run flags.
#include "services/common/run_flags.h"

namespace zelvo::sys {
RunFlags &run_flags() {
    static RunFlags flags;
    return flags;
}
}
