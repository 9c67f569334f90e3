// A failure asked for by a test: let `after` more requests through, then fail one, then none.
// The owner holds its own lock around every call.
#pragma once

namespace zelvo::plat {

class FailureCountdown {
public:
    // The request after `after` more fails; a negative value turns the failure off.
    void arm(int after) { after_ = after < 0 ? -1 : after; }
    // Counts one request; true when it is the one to fail.
    bool due() {
        if (after_ < 0)
            return false;
        if (after_-- == 0)
            return true;   // after_ is now -1: off
        return false;
    }
    // The failure is armed and has not struck yet.
    bool pending() const { return after_ >= 0; }

private:
    int after_ = -1;
};

}  // namespace zelvo::plat
