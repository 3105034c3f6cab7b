// The catalogue of mimic schemes: aliases, tree, flat list, file lookup.
#include "content/USchemes.h"

#include <optional>

#include "content/ContentDirs.h"
#include "content/DiskNames.h"
#include "support/CodePage.h"
#include "support/UCommon.h"
#include "support/UScan.h"

namespace zarn {

namespace {

constexpr std::string_view kSchemeExtension = ".json";

// True for "<base>.json" (extension in any letter case).
bool IsSchemeFile(const TDirEntry& entry) {
  // Regular files only, with links followed. Only the tail is lowered, so "Pump.JSON" matches; a
  // file named just ".json" gives an empty base.
  if (!entry.IsFile || entry.Name.size() < kSchemeExtension.size()) return false;
  return AsciiLowerText(entry.Name.substr(entry.Name.size() - kSchemeExtension.size())) == kSchemeExtension;
}

std::string SchemeBase(const std::string& fileName) {
  // Relies on IsSchemeFile: cuts exactly the extension's length, so "Pump.Json" gives "Pump".
  return fileName.substr(0, fileName.size() - kSchemeExtension.size());
}

// The alias of the first record naming `base` exactly, else `base`.
std::string DisplayName(const std::string& base, const JsonValue& aliases) {
  // The first record whose name equals the base byte for byte wins.
  for (std::size_t i = 0; i < JsonLength(aliases); ++i) {
    JsonValue record = JsonAt(aliases, i);
    if (JsonAsTextA(JsonGet(record, "name")) == base) return JsonAsTextA(JsonGet(record, "alias"));
  }
  return base;
}

std::optional<std::string> ExistingScheme(const std::string& relativeName) {
  // Joined without a separator: "a/b" gives <root>a/b.json, resolved without regard to letter
  // case.
  return ResolveFile(SchemesRoot() + relativeName + std::string(kSchemeExtension));
}

JsonValue BuildCatalogue(const std::string& folder, const JsonValue& aliases, TFolderChain& chain) {
  JsonValue catalogue = JsonNewArray();
  // Listed once and walked twice, so every folder entry comes before every scheme entry.
  std::vector<TDirEntry> entries = ListDirectory(SchemesRoot() + folder);
  for (const TDirEntry& entry : entries) {
    if (!chain.Enter(entry)) continue;  // a file, or a link back to a folder above
    JsonValue item = JsonNewObject();
    JsonPutA(item, "dir", Transliterate(entry.Name));
    JsonPutA(item, "name", entry.Name);
    // "dir" holds the transliterated folder name, "name" the name itself; the recursion passes the
    // folder path ending in "/".
    JsonPut(item, "files", BuildCatalogue(folder + entry.Name + "/", aliases, chain));
    JsonAppend(catalogue, item);
    // Pops what Enter pushed, so only the folders on the current path stay on the chain.
    chain.Leave();
  }
  for (const TDirEntry& entry : entries) {
    if (!IsSchemeFile(entry)) continue;
    std::string base = SchemeBase(entry.Name);
    JsonValue item = JsonNewObject();
    JsonPutA(item, "id", Transliterate(base));
    JsonPutA(item, "name", DisplayName(base, aliases));
    JsonAppend(catalogue, item);
  }
  return catalogue;
}

void ListFlat(const std::string& folder, const JsonValue& list, TFolderChain& chain) {
  std::vector<TDirEntry> entries = ListDirectory(SchemesRoot() + folder);
  for (const TDirEntry& entry : entries) {
    if (!chain.Enter(entry)) continue;
    ListFlat(folder + entry.Name + "/", list, chain);
    chain.Leave();
  }
  for (const TDirEntry& entry : entries) {
    if (!IsSchemeFile(entry)) continue;
    // The path relative to schemes/ without extension, e.g. "sub/Pump". FindSchemeFile compares
    // its transliteration with requests.
    std::string name = folder + SchemeBase(entry.Name);
    JsonValue item = JsonNewObject();
    JsonPutA(item, "name", name);
    JsonPutA(item, "transliteratedName", Transliterate(name));
    JsonAppend(list, item);
  }
}

}  // namespace

JsonValue ReadSchemeAliases() {
  JsonValue aliases = JsonNewArray();
  std::vector<std::string> lines = LoadLines(SchemesRoot() + "scheme_aliases.txt");
  static const std::string kBom = "\xEF\xBB\xBF";
  // Without this, a UTF-8 byte order mark would become part of the first name.
  if (!lines.empty() && lines.front().compare(0, kBom.size(), kBom) == 0) lines.front().erase(0, kBom.size());
  for (const std::string& line : lines) {
    std::string name, alias;
    // Each field needs at least one character, so "|alias" and lines without a bar are skipped;
    // anything after a second bar is ignored.
    if (ScanText(line.c_str(), "%[^|]|%[^|]", {&name, &alias}) < 2) continue;
    JsonValue record = JsonNewObject();
    // Converted to Windows-1251 so names compare with the disk names ListDirectory gives.
    JsonPutA(record, "name", Utf8ToAnsi(name));
    JsonPutA(record, "alias", Utf8ToAnsi(alias));
    JsonAppend(aliases, record);
  }
  return aliases;
}

JsonValue BuildSchemesCatalogue(const std::string& folder, const JsonValue& aliases) {
  // The chain starts at the listed folder, so a link back to it is not entered.
  TFolderChain chain(SchemesRoot() + folder);
  return BuildCatalogue(folder, aliases, chain);
}

std::string SchemesCatalogueText() {
  JsonValue aliases = ReadSchemeAliases();
  return JsonWriteCompactA(BuildSchemesCatalogue("", aliases));
}

void ListSchemesFlat(const std::string& folder, const JsonValue& list) {
  TFolderChain chain(SchemesRoot() + folder);
  ListFlat(folder, list, chain);
}

bool FindSchemeFile(const std::string& requested, std::string& fullPath) {
  if (requested.empty()) return false;
  std::string request = AnsiLowerText(RequestNameToAnsi(requested));
  std::size_t bar = request.find('|');
  // "pump|extra" becomes "pump".
  if (bar != std::string::npos) request.erase(bar);
  // Refuses absolute paths, ".." parts, backslashes and NUL, so the lookup stays under schemes/.
  if (request.empty() || !IsSafeRelativePath(request)) return false;

  std::optional<std::string> found = ExistingScheme(request);
  // The second try turns a transliterated identifier back into a name.
  if (!found) found = ExistingScheme(Untransliterate(request));
  if (!found) {
    // Identifiers that do not turn back into their names (Latin letters in
    // the name): compare with the identifiers of all schemes.
    JsonValue list = JsonNewArray();
    // Costs a walk of the whole tree. Each identifier is compared byte for byte with the lowered
    // request, and the first scheme whose file resolves wins.
    ListSchemesFlat("", list);
    for (std::size_t i = 0; i < JsonLength(list) && !found; ++i) {
      JsonValue item = JsonAt(list, i);
      if (JsonAsTextA(JsonGet(item, "transliteratedName")) != request) continue;
      found = ExistingScheme(JsonAsTextA(JsonGet(item, "name")));
    }
  }
  if (!found) return false;
  fullPath = *found;
  return true;
}

}  // namespace zarn
