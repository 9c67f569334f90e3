// The registration service's answer to an accepted login line: one fixed text of ten characters,
// shared by the library that waits for it and the service that sends it.
#pragma once

namespace zelvo::protocol {
inline constexpr char VERIFICATION_TEXT[] = "ZELVREADY!";
static_assert(sizeof(VERIFICATION_TEXT) - 1 == 10, "the verification text has ten characters");
}  // namespace zelvo::protocol
