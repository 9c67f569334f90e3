// The HTML report of `zelvo-service report`: one self-contained page with the figures of
// `stats` as charts (drawn by the inlined Chart.js) and tables beside them.
#pragma once
#include <ostream>

#include "tools/zelvo-service/stats.h"

namespace zelvo::service {

void write_report_html(const Stats &stats, std::ostream &out);

}  // namespace zelvo::service
