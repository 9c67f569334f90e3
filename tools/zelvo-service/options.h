// What the commands of zelvo-service share on their command lines: the tool's name, the default
// database, the --since time, and opening a database that must exist already.
#pragma once
#include <string>

#include "tools/zelvo-service/store.h"

namespace zelvo::service {

extern const char TOOL[];   // "zelvo-service"

// $XDG_DATA_HOME/zelvo/registrations.db, else ~/.local/share/zelvo/registrations.db.
std::string default_db_path();

// Makes the missing directories above a database path (0700 each): a fresh account has no
// ~/.local yet.
void make_parent(const std::string &path);

// A --since time: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z], with a month, day and time of day that
// a clock shows. Empty when `text` is one; else the usage error to give.
std::string since_error(const std::string &text);

// The filter as the store compares it: a time without its trailing "Z".
Filter store_filter(Filter filter);

// Opens a database that `list`, `stats` and `report` read: a missing SQLite file is an error, never
// created. False after printing why on standard error.
bool open_existing(const std::string &db, Store &store);

}  // namespace zelvo::service
