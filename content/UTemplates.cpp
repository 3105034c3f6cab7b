// The catalogues of view templates and switching forms, template lookup,
// titles, and view template documents.
#include "content/UTemplates.h"

#include <optional>

#include "content/ContentDirs.h"
#include "content/DiskNames.h"
#include "support/CodePage.h"
#include "support/UCommon.h"
#include "support/UScan.h"

namespace zarn {

namespace {

constexpr std::string_view kTemplateExtension = ".txt";

// Directories and names shorter than the extension are rejected first, so the suffix taken next
// always exists; the suffix is compared after ASCII lowercasing, so "Plan.TXT" counts as a
// template.
bool IsTemplateFile(const TDirEntry& entry) {
  if (!entry.IsFile || entry.Name.size() < kTemplateExtension.size()) return false;
  return AsciiLowerText(entry.Name.substr(entry.Name.size() - kTemplateExtension.size())) == kTemplateExtension;
}

// Expects a name that passed IsTemplateFile and drops its last four characters, so "Plan.TXT"
// gives "Plan".
std::string TemplateBase(const std::string& fileName) {
  return fileName.substr(0, fileName.size() - kTemplateExtension.size());
}

std::string KindRoot(TTemplateKind kind) { return WebClientRoot() + TemplateKindFolder(kind); }

// Empty when no file of that relative name plus ".txt" is found under the kind's folder; otherwise
// the path ResolveFile found.
std::optional<std::string> ExistingTemplate(TTemplateKind kind, const std::string& relativeName) {
  return ResolveFile(KindRoot(kind) + relativeName + std::string(kTemplateExtension));
}

// A three-integer pattern and the document array that its matches go into; "#TI" and "#PU" both
// feed "tii".
struct TViewMarker {
  const char* Format;
  const char* Member;
};
constexpr TViewMarker kViewMarkers[] = {
    {"#TC%d:%d:%d", "ts"}, {"#TT%d:%d:%d", "ti"}, {"#TI%d:%d:%d", "tii"}, {"#PU%d:%d:%d", "tii"}};

// Walks one listing twice, so all sub-folders come before any template files, and recurses with
// the folder grown by "name/", e.g. "a/" to "a/b/"; each Enter that succeeds is paired with Leave
// after its sub-catalogue is built.
JsonValue BuildCatalogue(TTemplateKind kind, const std::string& folder, TFolderChain& chain) {
  JsonValue catalogue = JsonNewArray();
  std::vector<TDirEntry> entries = ListDirectory(KindRoot(kind) + folder);
  for (const TDirEntry& entry : entries) {
    if (!chain.Enter(entry)) continue;  // a file, or a link back to a folder above
    JsonValue item = JsonNewObject();
    JsonPutA(item, "dir", Transliterate(entry.Name));
    JsonPutA(item, "name", entry.Name);
    JsonPut(item, "files", BuildCatalogue(kind, folder + entry.Name + "/", chain));
    JsonAppend(catalogue, item);
    chain.Leave();
  }
  for (const TDirEntry& entry : entries) {
    if (!IsTemplateFile(entry)) continue;
    std::string base = TemplateBase(entry.Name);
    JsonValue item = JsonNewObject();
    JsonPutA(item, TemplateKindKey(kind), Transliterate(base));
    JsonPutA(item, "name", base);
    JsonAppend(catalogue, item);
  }
  return catalogue;
}

}  // namespace

std::string StoredPath(const std::string& fullPath) {
  std::optional<std::string> stored = ResolveFile(fullPath);
  return stored ? *stored : fullPath;
}

std::string TemplateKindFolder(TTemplateKind kind) {
  return kind == TTemplateKind::View ? "templates/view/" : "templates/switch/";
}

const char* TemplateKindKey(TTemplateKind kind) { return kind == TTemplateKind::View ? "tvid" : "tcid"; }

JsonValue BuildTemplatesCatalogue(TTemplateKind kind, const std::string& folder) {
  TFolderChain chain(KindRoot(kind) + folder);
  return BuildCatalogue(kind, folder, chain);
}

std::string TemplatesCatalogueText(TTemplateKind kind) {
  return JsonWriteCompactA(BuildTemplatesCatalogue(kind, ""));
}

JsonValue ListTemplatesFlat(TTemplateKind kind) {
  JsonValue list = JsonNewArray();
  for (const TDirEntry& entry : ListDirectory(KindRoot(kind))) {
    if (!IsTemplateFile(entry)) continue;
    std::string base = TemplateBase(entry.Name);
    JsonValue item = JsonNewObject();
    JsonPutA(item, "id", Transliterate(base));
    JsonPutA(item, "name", base);
    JsonAppend(list, item);
  }
  return list;
}

// The request is converted, lowercased and checked by IsSafeRelativePath before any disk lookup;
// it is tried as a name, then untransliterated, then as an identifier from the flat lists.
bool FindTemplateFile(TTemplateKind kind, const std::string& requested, std::string& fullPath) {
  if (requested.empty()) return false;
  std::string request = AnsiLowerText(RequestNameToAnsi(requested));
  if (!IsSafeRelativePath(request)) return false;

  std::optional<std::string> found = ExistingTemplate(kind, request);
  if (!found) found = ExistingTemplate(kind, Untransliterate(request));
  // Identifiers that do not turn back into their names: both flat lists, the
  // view templates first, whatever kind was asked for.
  for (TTemplateKind listKind : {TTemplateKind::View, TTemplateKind::Switch}) {
    if (found) break;
    JsonValue list = ListTemplatesFlat(listKind);
    // The flat lists cover only each kind's top folder, so a template inside a sub-folder is found
    // only by the first two tries.
    for (std::size_t i = 0; i < JsonLength(list) && !found; ++i) {
      JsonValue item = JsonAt(list, i);
      if (JsonAsTextA(JsonGet(item, "id")) != request) continue;
      // A matching identifier supplies a name that is then looked up under the requested kind, so
      // the match counts only if that kind has a file of that name.
      found = ExistingTemplate(kind, JsonAsTextA(JsonGet(item, "name")));
    }
  }
  if (!found) return false;
  fullPath = *found;
  return true;
}

std::string TemplateTitle(const std::string& fullPath) {
  std::string name;
  // The stored path is split at "/" only; the given path, when nothing is stored, is split at "/"
  // or "\\".
  if (std::optional<std::string> stored = ResolveFile(fullPath)) {
    std::size_t slash = stored->find_last_of('/');
    name = slash == std::string::npos ? *stored : stored->substr(slash + 1);
  } else {
    std::size_t slash = fullPath.find_last_of("/\\");
    name = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
  }
  std::size_t point = name.find_last_of('.');
  // Erases up to four characters from the last dot: "Plan.txt" gives "Plan", "x.json.bak" gives
  // "x.json".
  if (point != std::string::npos) name.erase(point, 4);
  return name;
}

std::string ReadViewTemplate(const std::string& fullPath) {
  JsonValue document = JsonNewObject();
  // All three arrays exist even when no line matches, so the page always receives them.
  for (const char* member : {"ts", "ti", "tii"}) JsonPut(document, member, JsonNewArray());
  JsonPutA(document, "title", TemplateTitle(fullPath));
  for (const std::string& line : LoadLines(StoredPath(fullPath))) {
    // Every marker is tried on every line, so one line can add addresses to more than one array.
    for (const TViewMarker& marker : kViewMarkers) {
      int32_t channel = 0, rtu = 0, point = 0;
      if (ScanText(line.c_str(), marker.Format, {&channel, &rtu, &point}) != 3) continue;
      // The address is rebuilt from the scanned integers, so the stored text is normalised, and
      // JsonAppendUnique keeps a repeated address once.
      std::string address = std::to_string(channel) + ":" + std::to_string(rtu) + ":" + std::to_string(point);
      JsonAppendUnique(address, JsonGet(document, marker.Member));
    }
  }
  return JsonWriteCompactA(document);
}

}  // namespace zarn
