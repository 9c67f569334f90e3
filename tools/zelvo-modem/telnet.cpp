// Skipping the far side's telnet negotiation: IAC commands, options and sub-negotiations, until
// the first byte that is data.
#include "tools/zelvo-modem/telnet.h"

namespace zelvo::modem {

bool TelnetSkipper::skip(uint8_t b)
{
    constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    switch (state_) {
    case kDone:
        return false;
    case kIdle:
        if (b == kIac) {
            state_ = kCommand;
            return true;
        }
        state_ = kDone;   // the first data byte ends the negotiation
        return false;
    case kCommand:
        state_ = (b >= kWill && b <= kDont) ? kOption : b == kSb ? kSub : kIdle;
        return true;
    case kOption:
        state_ = kIdle;
        return true;
    case kSub:
        if (b == kIac)
            state_ = kSubIac;
        return true;
    case kSubIac:
        state_ = b == kSe ? kIdle : kSub;
        return true;
    }
    return false;
}

}  // namespace zelvo::modem
