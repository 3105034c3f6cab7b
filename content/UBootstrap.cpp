// The page bootstrap: an HTML page of the web client followed by a script
// block with the catalogues, the requested scheme or template, and the
// server features that are missing.
#include "content/UBootstrap.h"

#include "content/ContentDirs.h"
#include "content/DiskNames.h"
#include "content/USchemes.h"
#include "content/USwitchForms.h"
#include "content/UTemplates.h"
#include "link/ServerLink.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {

namespace {

// The first line of a scheme file, exactly as stored.
std::string SchemeFirstLine(const std::string& path) {
  // LoadLines already raises when the file cannot be opened; an empty file raises here too, naming
  // only the file's base name.
  std::vector<std::string> lines = LoadLines(path);
  if (lines.empty()) {
    std::size_t slash = path.find_last_of('/');
    RaiseError(std::string("Пустой файл схемы \""_w) + path.substr(slash == std::string::npos ? 0 : slash + 1) +
               "\"");
  }
  // The first line goes into the script as _scheme unchanged, byte for byte.
  return lines.front();
}

}  // namespace

std::vector<std::string> BootstrapBlock(const std::string& schemeName, const std::string& viewTemplateName,
                                        const std::string& switchTemplateName) {
  std::vector<std::string> block;
  block.push_back("<script>");
  block.push_back("_schemesList = " + SchemesCatalogueText() + ";");
  block.push_back("_templatesViewList = " + TemplatesCatalogueText(TTemplateKind::View) + ";");
  block.push_back("_templatesSwitchList = " + TemplatesCatalogueText(TTemplateKind::Switch) + ";");
  // Reused as the out-parameter of each lookup; a lookup that fails adds no line.
  std::string path;
  if (!schemeName.empty() && FindSchemeFile(schemeName, path))
    block.push_back("_scheme = " + SchemeFirstLine(path) + ";");
  if (!viewTemplateName.empty() && FindTemplateFile(TTemplateKind::View, viewTemplateName, path))
    block.push_back("_templateContent = " + ReadViewTemplate(path) + ";");
  // Both kinds assign _templateContent. When both names are given and found, this later line is
  // the assignment that stands once the script runs.
  if (!switchTemplateName.empty() && FindTemplateFile(TTemplateKind::Switch, switchTemplateName, path))
    block.push_back("_templateContent = " + ReadSwitchForm(path) + ";");
  // A flag line is written only when the feature is missing.
  if (!EventsArchiveSupported) block.push_back("GATE_GET_EVENTS = false;");
  if (!TechObjectsSupported) block.push_back("GATE_GET_TECH_OBJECTS = false;");
  block.push_back("</script>");
  return block;
}

std::string BuildBootstrapPage(const std::string& filePath, const std::string& schemeName,
                               const std::string& viewTemplateName, const std::string& switchTemplateName) {
  // The page name comes from the request and is converted to Windows-1251 before loading.
  std::vector<std::string> lines = LoadLines(RequestNameToAnsi(filePath));
  for (std::string& line : BootstrapBlock(schemeName, viewTemplateName, switchTemplateName))
    lines.push_back(std::move(line));
  std::string page;
  // Each line, the last too, ends in CR LF, whatever breaks the page file used.
  for (const std::string& line : lines) {
    page += line;
    page += "\r\n";
  }
  return page;
}

}  // namespace zarn
