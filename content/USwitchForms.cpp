// Switching forms: reading, writing, deleting, and the log of their actions.
#include "content/USwitchForms.h"

#include <optional>

#include "content/ContentDirs.h"
#include "content/DiskNames.h"
#include "content/UTemplates.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UCommon.h"
#include "support/UScan.h"

namespace zarn {

namespace {

const char* WriteError() { return "Ошибка при записи файла"_w; }
const char* NotFoundError() { return "Невозможно удалить - бланк переключений не найден в базе"_w; }

std::string SwitchRoot() { return WebClientRoot() + TemplateKindFolder(TTemplateKind::Switch); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The normal form "ch:rtu:point" of a marked address, or nothing.
std::optional<std::string> ScanAddress(const std::string& text, const char* format) {
  int32_t channel = 0, rtu = 0, point = 0;
  if (ScanText(text.c_str(), format, {&channel, &rtu, &point}) != 3) return std::nullopt;
  return std::to_string(channel) + ":" + std::to_string(rtu) + ":" + std::to_string(point);
}

// --- Reading -----------------------------------------------------------------

struct TFormReader {
  JsonValue Document;

  JsonValue Member(const char* name) const { return JsonGet(Document, name); }

  // SWITCH, ADDPLACARD, REMOVEPLACARD: "#TCch:rtu:point=value".
  JsonValue ReadMarkedValue(const std::string& cmd, const std::string& operand) const {
    std::size_t equals = operand.find('=');
    if (equals == std::string::npos || equals + 1 >= operand.size()) return nullptr;
    std::optional<std::string> address = ScanAddress(operand.substr(0, equals), "#TC%d:%d:%d");
    if (!address) return nullptr;
    JsonAppendUnique(*address, Member("ts"));

    JsonValue step = JsonNewObject();
    JsonPutA(step, "cmd", cmd);
    JsonPutA(step, "ts", *address);
    if (cmd == "SWITCH") {
      std::string value = operand.substr(equals + 1, 1);
      if (!IsIntInRange(value, 0, 1)) return nullptr;
      JsonPutA(step, "v", value);
    } else {
      // The whole placard index: saving writes it whole (up to two digits).
      std::size_t end = equals + 1;
      while (end < operand.size() && operand[end] >= '0' && operand[end] <= '9') ++end;
      std::string index = operand.substr(equals + 1, end - equals - 1);
      if (!IsIntInRange(index, 0, 99)) return nullptr;
      JsonPutA(step, "index", index);
    }
    return step;
  }

  // Adds an item to the step's array of its kind and the address to the
  // document's.
  void AddSignal(const JsonValue& step, const char* member, const JsonValue& item, const std::string& address) const {
    JsonValue list = JsonGet(step, member);
    if (!list) {
      list = JsonNewArray();
      JsonPut(step, member, list);
    }
    JsonAppend(list, item);
    JsonAppendUnique(address, Member(member));
  }

  // LOOKUP, CONTROL: conditions "#TCa:b:c[op value]" separated by commas.
  JsonValue ReadConditions(const std::string& cmd, const std::string& operand) const {
    JsonValue step = JsonNewObject();
    JsonPutA(step, "cmd", cmd);
    std::size_t pos = 0;
    for (;;) {
      std::string token;
      std::size_t i = pos;
      for (; i < operand.size() && std::string_view(",<=>").find(operand[i]) == std::string_view::npos; ++i)
        if (!IsBlank(operand[i])) token += operand[i];
      int code = 0;
      std::string value;
      if (i < operand.size() && operand[i] != ',') {
        code = operand[i] == '=' ? 1 : operand[i] == '>' ? 2 : 3;
        std::size_t end = operand.find(',', i + 1);
        if (end == std::string::npos) end = operand.size();
        value = operand.substr(i + 1, end - i - 1);
        i = end;
      }
      const char* member = "ts";
      std::optional<std::string> address = ScanAddress(token, "#TC%d:%d:%d");
      if (!address) {
        member = "ti";
        address = ScanAddress(token, "#TT%d:%d:%d");
      }
      if (address) {
        JsonValue condition = JsonNewArray();
        JsonAppendA(condition, *address);
        if (code != 0) {
          JsonAppendA(condition, value);
          JsonAppend(condition, JsonInteger(code));
        }
        AddSignal(step, member, condition, *address);
      }
      if (i >= operand.size()) break;
      pos = i + 1;  // past the comma
    }
    return step;
  }

  // STOPCONTROL: marked addresses separated by commas.
  JsonValue ReadSignals(const std::string& cmd, const std::string& operand) const {
    JsonValue step = JsonNewObject();
    JsonPutA(step, "cmd", cmd);
    std::size_t pos = 0;
    for (;;) {
      std::size_t end = operand.find(',', pos);
      if (end == std::string::npos) end = operand.size();
      std::string token;
      for (std::size_t i = pos; i < end; ++i)
        if (!IsBlank(operand[i])) token += operand[i];
      if (std::optional<std::string> status = ScanAddress(token, "#TC%d:%d:%d"))
        AddSignal(step, "ts", JsonStringA(*status), *status);
      else if (std::optional<std::string> analog = ScanAddress(token, "#TT%d:%d:%d"))
        AddSignal(step, "ti", JsonStringA(*analog), *analog);
      if (end >= operand.size()) break;
      pos = end + 1;
    }
    return step;
  }

  void ReadLine(const std::string& line) const {
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) return;
    std::string keyword = line.substr(0, blank);
    std::string operand = line.substr(blank + 1);
    JsonValue step;
    if (keyword == "N") {
      JsonPutA(Document, "index", operand);
    } else if (keyword == "MESSAGE") {
      step = JsonNewObject();
      JsonPutA(step, "cmd", keyword);
      JsonPutA(step, "msg", operand);
    } else if (keyword == "SWITCH" || keyword == "ADDPLACARD" || keyword == "REMOVEPLACARD") {
      step = ReadMarkedValue(keyword, operand);
    } else if (keyword == "LOOKUP" || keyword == "CONTROL") {
      step = ReadConditions(keyword, operand);
    } else if (keyword == "STOPCONTROL") {
      step = ReadSignals(keyword, operand);
    }
    if (step) JsonAppend(Member("steps"), step);
  }
};

// --- Writing -----------------------------------------------------------------

[[noreturn]] void FailWrite() { RaiseError(WriteError()); }

// A member that must hold a scalar (text or number): its text, narrowed back
// to the bytes the client sent.
std::string ScalarText(const JsonValue& value) {
  switch (JsonKind(value)) {
    case TJsonKind::String:
    case TJsonKind::Integer:
    case TJsonKind::Currency:
    case TJsonKind::Double:
      return JsonAsTextA(value);
    default:
      FailWrite();
  }
}

std::string MemberText(const JsonValue& step, const char* member) { return ScalarText(JsonGet(step, member)); }

// The message text: the client's UTF-8 bytes decoded; a text that is no
// UTF-8 came as real characters (\u escapes) and is kept as it is.
std::string MessageText(const JsonValue& step) {
  std::string bytes = MemberText(step, "msg");
  return IsNonAsciiUtf8(bytes) ? Utf8ToAnsi(bytes) : bytes;
}

const char* OperatorText(const JsonValue& code) {
  if (JsonKind(code) != TJsonKind::Integer && JsonKind(code) != TJsonKind::String) FailWrite();
  switch (JsonAsInteger(code)) {
    case 1: return "=";
    case 2: return ">";
    case 3: return "<";
    default: FailWrite();
  }
}

// An optional array member of a step; absent and null give an empty list.
JsonValue OptionalArray(const JsonValue& step, const char* member) {
  JsonValue list = JsonGetPresent(step, member);
  if (!list) return JsonNewArray();
  if (JsonKind(list) != TJsonKind::Array) FailWrite();
  return list;
}

std::string ConditionsLine(const std::string& cmd, const JsonValue& step) {
  std::string line = cmd + " ";
  for (auto [member, marker] : {std::pair{"ts", "#TC"}, std::pair{"ti", "#TT"}}) {
    JsonValue conditions = OptionalArray(step, member);
    for (std::size_t i = 0; i < JsonLength(conditions); ++i) {
      JsonValue condition = JsonAt(conditions, i);
      if (JsonKind(condition) != TJsonKind::Array || JsonLength(condition) == 0) FailWrite();
      line += marker;
      line += ScalarText(JsonAt(condition, 0));
      if (JsonLength(condition) == 3) {
        line += OperatorText(JsonAt(condition, 2));
        line += ScalarText(JsonAt(condition, 1));
      }
      line += ",";
    }
  }
  line.pop_back();  // the last comma, or the blank when there is no condition
  return line;
}

std::string SignalsLine(const std::string& cmd, const JsonValue& step) {
  std::string line = cmd + " ";
  for (auto [member, marker] : {std::pair{"ts", "#TC"}, std::pair{"ti", "#TT"}}) {
    JsonValue signals = OptionalArray(step, member);
    for (std::size_t i = 0; i < JsonLength(signals); ++i) {
      line += marker;
      line += ScalarText(JsonAt(signals, i));
      line += ",";
    }
  }
  line.pop_back();
  return line;
}

// The line of one step; empty for a command this format does not know.
std::string StepLine(const JsonValue& step) {
  if (JsonKind(step) != TJsonKind::Object) FailWrite();
  std::string cmd = JsonAsTextA(JsonGet(step, "cmd"));
  if (cmd == "MESSAGE") return "MESSAGE " + MessageText(step);
  if (cmd == "SWITCH") return cmd + " #TC" + MemberText(step, "ts") + "=" + MemberText(step, "v");
  if (cmd == "LOOKUP" || cmd == "CONTROL") return ConditionsLine(cmd, step);
  if (cmd == "STOPCONTROL") return SignalsLine(cmd, step);
  if (cmd == "ADDPLACARD" || cmd == "REMOVEPLACARD")
    return cmd + " #TC" + MemberText(step, "ts") + "=" + MemberText(step, "index");
  return "";
}

// A line break or NUL inside a field would turn one step into several lines
// (or cut it) when the form is read back.
void AppendLine(std::string& text, const std::string& line) {
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) FailWrite();
  text += line;
  text += "\r\n";
}

}  // namespace

std::string FormFolder(const std::string& fullPath) {
  std::string rest = fullPath.substr(std::min(SwitchRoot().size(), fullPath.size()));
  std::size_t slash = rest.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

std::string ReadSwitchForm(const std::string& fullPath) {
  TFormReader reader{JsonNewObject()};
  for (const char* member : {"ts", "ti", "tii", "steps"}) JsonPut(reader.Document, member, JsonNewArray());
  JsonPutA(reader.Document, "title", TemplateTitle(fullPath));
  JsonPutA(reader.Document, "folder", FormFolder(fullPath));
  for (const std::string& line : LoadLines(StoredPath(fullPath)))
    if (!line.empty()) reader.ReadLine(line);
  return JsonWriteCompactA(reader.Document);
}

std::string SwitchFormText(const std::string& index, const std::string& content) {
  // The content is the client's bytes: widened one byte to one code unit,
  // so that narrowing a text member gives its bytes back.
  JsonValue document = JsonParse(AnsiToWide(content));
  JsonValue steps = JsonGet(document, "steps");
  if (JsonKind(steps) != TJsonKind::Array) FailWrite();
  std::string text;
  if (!index.empty()) AppendLine(text, "N " + index);
  for (std::size_t i = 0; i < JsonLength(steps); ++i) {
    std::string line = StepLine(JsonAt(steps, i));
    if (!line.empty()) AppendLine(text, line);
  }
  return text;
}

void SaveSwitchForm(const std::string& folder, const std::string& formName, const std::string& index,
                    const std::string& content) {
  if (WebClientRoot().empty() || !IsSafeRelativePath(folder) || !IsSafeName(formName)) FailWrite();
  std::string text = SwitchFormText(index, content);
  // Nothing is created through a link that leads out of the web client
  // directory.
  if (!StaysInsideRoot(SwitchRoot() + folder, WebClientRoot())) FailWrite();
  std::optional<std::string> directory = ResolveOrMakeDirectories(SwitchRoot() + folder);
  if (!directory || !StaysInsideRoot(*directory, WebClientRoot())) FailWrite();
  std::string file = *directory + "/" + formName + ".txt";
  if (std::optional<std::string> stored = ResolveFile(file)) file = *stored;
  if (!WriteFileAtomically(file, text)) FailWrite();
}

void DeleteSwitchForm(const std::string& folder, const std::string& formName) {
  if (WebClientRoot().empty() || !IsSafeRelativePath(folder) || !IsSafeName(formName))
    RaiseError(NotFoundError());
  std::optional<std::string> file = ResolveFile(SwitchRoot() + folder + "/" + formName + ".txt");
  if (!file) RaiseError(NotFoundError());
  // The folder that holds the entry must be inside; a link entry itself is
  // removed as a link, never its target.
  if (!StaysInsideRoot(file->substr(0, file->find_last_of('/')), WebClientRoot())) RaiseError(NotFoundError());
  RemoveFile(*file);
}

void AppendSwitchLog(const std::string& rawValue, const std::string& peerIp, const std::string& line) {
  std::string form = RequestNameToAnsi(rawValue);
  std::string address = peerIp;
  for (char& c : address)
    if (c == '.') c = '-';
  std::string fileName = form + "_" + address + ".txt";
  if (WebClientRoot().empty() || !IsSafeName(form) || !IsSafeName(fileName)) FailWrite();
  if (line.size() > kMaxSwitchLogLine) RaiseError("Запись лога бланка переключений длиннее 4 КБ"_w);

  std::optional<std::string> templates = ResolvePath(WebClientRoot() + "templates");
  if (!templates) FailWrite();
  std::string logDir = *templates + "/switch-log";
  if (std::optional<std::string> stored = ResolvePath(logDir)) logDir = *stored;
  if (!StaysInsideRoot(logDir, WebClientRoot()) || !MakeDirectory(logDir)) FailWrite();
  std::string file = logDir + "/" + fileName;
  if (std::optional<std::string> stored = ResolveFile(file)) file = *stored;

  // One entry is one line: line breaks inside it would forge further entries.
  std::string entry = line;
  for (char& c : entry)
    if (c == '\r' || c == '\n') c = ' ';
  entry += "\r\n";
  TFolderUsage usage = FolderUsage(logDir);
  if (usage.Bytes + entry.size() > kMaxSwitchLogFolderBytes ||
      (usage.Files >= kMaxSwitchLogFiles && !FileExists(file)))
    RaiseError("Папка логов бланков переключений заполнена"_w);
  switch (AppendBounded(file, entry, kMaxSwitchLogFileBytes)) {
    case TAppendResult::Written: return;
    case TAppendResult::FileFull: RaiseError("Лог бланка переключений достиг предельного размера 16 МБ"_w);
    case TAppendResult::CannotOpen: FailWrite();
  }
}

}  // namespace zarn
