// The table of session steps the registration session calls, and its replacement by tests.
#include "front_end/session_steps.h"

namespace {
const SessionSteps *current_steps = &default_session_steps;
}

const SessionSteps &session_steps() { return *current_steps; }

const SessionSteps *set_session_steps(const SessionSteps *steps)
{
    const SessionSteps *previous = current_steps;
    current_steps = steps ? steps : &default_session_steps;
    return previous;
}
