// The phone book: which TCP address a dialed number reaches, and which fault the call meets.
#pragma once

#include <string>

#include "tools/zelvo-modem/options.h"

namespace zelvo::modem {

struct Dialed {
    bool found = false;   // an entry matched
    Entry entry;
    Fault fault;          // the fault of the number, the entry or the whole run
};

// The longest entry that ends the dialed digits ("*" when none does), and the fault that applies:
// a --fault for the number, else the entry's, else the run's.
Dialed look_up(const Options &options, const std::string &digits);

}  // namespace zelvo::modem
