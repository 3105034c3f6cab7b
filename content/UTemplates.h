// The catalogues of view templates (templates/view/) and switching forms
// (templates/switch/), the lookup of a requested template, its title, and the
// reading of a view template into the document a page receives.
#pragma once

#include <string>

#include "support/UJson.h"

namespace zarn {

enum class TTemplateKind { View, Switch };

// "templates/view/" or "templates/switch/".
std::string TemplateKindFolder(TTemplateKind kind);
// "tvid" or "tcid".
const char* TemplateKindKey(TTemplateKind kind);

// The catalogue of <kind folder><folder> (folder empty or ending in "/"):
// folder entries {"dir","name","files"} first, then {"tvid"|"tcid","name"}.
JsonValue BuildTemplatesCatalogue(TTemplateKind kind, const std::string& folder);
std::string TemplatesCatalogueText(TTemplateKind kind);
// [{"id":…,"name":…}] of the .txt files directly in the kind's folder.
JsonValue ListTemplatesFlat(TTemplateKind kind);
// The file of a requested template (letter case ignored; sub-folders
// separated by "/"); false when there is none or the request leaves the folder.
bool FindTemplateFile(TTemplateKind kind, const std::string& requested, std::string& fullPath);
// The path as stored on disk (letter case ignored), else the path itself.
std::string StoredPath(const std::string& fullPath);
// The file's name as stored, without its ".txt".
std::string TemplateTitle(const std::string& fullPath);
// {"tii":[…],"ts":[…],"ti":[…],"title":…} written compactly.
std::string ReadViewTemplate(const std::string& fullPath);

}  // namespace zarn
