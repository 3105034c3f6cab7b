// The catalogue of mimic schemes under <webclient>schemes/: the display
// names of scheme_aliases.txt, the tree that every page of the web client
// receives, the flat list, and the lookup of a requested scheme's file.
// Everything is read from disk at each call.
#pragma once

#include <string>

#include "support/UJson.h"

namespace zarn {

// [{"name":…,"alias":…}…] from schemes/scheme_aliases.txt (UTF-8 lines
// "name|alias"), in file order. Raises EGateError when the file cannot be read.
JsonValue ReadSchemeAliases();
// The catalogue of schemes/<folder> (folder empty or ending in "/"):
// folder entries {"dir","name","files"} first, then scheme entries
// {"id","name"}; a missing folder gives an empty array.
JsonValue BuildSchemesCatalogue(const std::string& folder, const JsonValue& aliases);
// The whole catalogue written compactly (pure ASCII).
std::string SchemesCatalogueText();
// Appends {"name": folder + base, "transliteratedName": …} for every scheme
// of schemes/<folder>, those of sub-folders first.
void ListSchemesFlat(const std::string& folder, const JsonValue& list);
// The file of a requested scheme (letter case ignored, the part from a "|"
// on cut off); false when there is none or the request leaves schemes/.
bool FindSchemeFile(const std::string& requested, std::string& fullPath);

}  // namespace zarn
