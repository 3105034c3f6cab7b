// Reading the simulator's database file (JSON, UTF-8). Every fault is
// reported with the file name, the member path and position (for example
// "ti[12].decimals") and what is wrong with it.
#pragma once

#include <string>
#include <string_view>

#include "tmsim/Database.h"

namespace zarn::tmsim {

// Loads `path`; false with a one-line message in `error` when the file cannot
// be read or is not a valid database.
bool LoadDatabaseFile(const std::string& path, TDatabase& db, std::string& error);
// The same for a text already in memory; `name` stands for the file in
// messages.
bool LoadDatabaseText(std::string_view utf8, const std::string& name, TDatabase& db, std::string& error);

}  // namespace zarn::tmsim
