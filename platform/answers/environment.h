// The card in a host's own CI: a scripted user started from the answers file that ZELVO_ANSWERS
// names, and the rule that a modal dialog nobody can answer is not shown.
#pragma once

namespace zelvo::plat {

// true when a modal dialog made now can be answered: by a person on a display, by the scripted
// user of ZELVO_ANSWERS (started on the first call, which picks the offscreen platform when
// there is no display), or by a scripted user the program installed. false on the offscreen
// platform (or with no display) otherwise: the dialog then fails as one that cannot be made,
// and standard error says why, once per process.
bool modal_dialog_can_be_answered();

}  // namespace zelvo::plat
