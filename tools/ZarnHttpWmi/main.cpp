// ZarnHttpWmi: facts about the host for the gateway's administration page.
//
//   ZarnHttpWmi "<request> [<request>...]"
//
// The gateway passes the text after "wmi=" as one argument; it is split at
// blanks (several arguments are joined first, for use from a shell). Each
// word names a section, letter case ignored:
//
//   os       operating system: name, kernel, release, version, machine, host name
//   cpu      processor model, logical processors, clock, load averages
//   memory   physical memory and swap in bytes
//   disks    mounted file systems with their sizes in bytes
//   network  network interfaces: state, MAC, MTU, byte counters, addresses
//   uptime   seconds since boot, boot time (Unix seconds)
//   process  the gateway's own process (the agent's parent when that is
//            zarn-gate, otherwise the first zarn-gate process found)
//   all      every section above
//   help     the list of requests (also for an empty request)
//
// The reply is one JSON object with a member per section asked for, written
// in pure ASCII (every other character as a \u escape). An unknown word gives
// {"error":"unknown request: <word>","requests":[...]} and exit status 2.
// Facts that cannot be read are left out rather than guessed.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/CodePage.h"
#include "support/UJson.h"

using namespace zarn;

namespace {

constexpr const char* kGatewayName = "zarn-gate";

// --- Reading /proc and /sys ------------------------------------------------------

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The first line of a small file, trimmed; empty when unreadable.
std::string ReadLineOf(const std::string& path) {
  std::string text;
  if (!ReadText(path, text)) return "";
  return Trim(text.substr(0, text.find('\n')));
}

bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return end && end != text.c_str();
}

// "Key:   value unit" lines (meminfo, status) as a map of trimmed values.
std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string text;
  if (!ReadText(path, text)) return values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    values[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return values;
}

// --- JSON helpers ------------------------------------------------------------------

// Texts of the host are UTF-8; JSON strings hold UTF-16.
void PutText(const JsonValue& object, const char* key, const std::string& utf8) {
  JsonPut(object, key, JsonString(Utf8ToWide(utf8)));
}

void PutInteger(const JsonValue& object, const char* key, long long value) {
  JsonPut(object, key, JsonInteger(value));
}

// A meminfo-style "1234 kB" value in bytes; left out when absent.
void PutKilobytes(const JsonValue& object, const char* key, const std::map<std::string, std::string>& values,
                  const char* name) {
  auto found = values.find(name);
  long long kilobytes = 0;
  if (found != values.end() && ParseInteger(found->second, kilobytes)) PutInteger(object, key, kilobytes * 1024);
}

void PutDouble(const JsonValue& object, const char* key, double value) {
  JsonPut(object, key, JsonDouble(value));
}

double UptimeSeconds() {
  std::string line = ReadLineOf("/proc/uptime");
  return line.empty() ? 0 : std::strtod(line.c_str(), nullptr);
}

// --- Sections ------------------------------------------------------------------------

JsonValue OsSection() {
  JsonValue os = JsonNewObject();
  std::map<std::string, std::string> release;
  std::string text;
  if (ReadText("/etc/os-release", text) || ReadText("/usr/lib/os-release", text)) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
      release[line.substr(0, equals)] = value;
    }
  }
  if (release.count("PRETTY_NAME")) PutText(os, "name", release["PRETTY_NAME"]);
  utsname names{};
  if (::uname(&names) == 0) {
    PutText(os, "kernel", names.sysname);
    PutText(os, "release", names.release);
    PutText(os, "version", names.version);
    PutText(os, "machine", names.machine);
    PutText(os, "hostName", names.nodename);
  }
  return os;
}

JsonValue CpuSection() {
  JsonValue cpu = JsonNewObject();
  std::string text;
  long long processors = 0;
  std::string model;
  double mhz = 0;
  if (ReadText("/proc/cpuinfo", text)) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = Trim(line.substr(0, colon));
      std::string value = Trim(line.substr(colon + 1));
      if (key == "processor") ++processors;
      if (key == "model name" && model.empty()) model = value;
      if (key == "cpu MHz" && mhz == 0) mhz = std::strtod(value.c_str(), nullptr);
    }
  }
  if (!model.empty()) PutText(cpu, "model", model);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  PutInteger(cpu, "logicalProcessors", online > 0 ? online : processors);
  if (mhz > 0) PutDouble(cpu, "mhz", mhz);
  std::string load = ReadLineOf("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (std::sscanf(load.c_str(), "%lf %lf %lf", &one, &five, &fifteen) == 3) {
    PutDouble(cpu, "load1", one);
    PutDouble(cpu, "load5", five);
    PutDouble(cpu, "load15", fifteen);
  }
  return cpu;
}

JsonValue MemorySection() {
  JsonValue memory = JsonNewObject();
  std::map<std::string, std::string> values = ReadKeyValues("/proc/meminfo");
  PutKilobytes(memory, "totalBytes", values, "MemTotal");
  PutKilobytes(memory, "freeBytes", values, "MemFree");
  PutKilobytes(memory, "availableBytes", values, "MemAvailable");
  PutKilobytes(memory, "buffersBytes", values, "Buffers");
  PutKilobytes(memory, "cachedBytes", values, "Cached");
  PutKilobytes(memory, "swapTotalBytes", values, "SwapTotal");
  PutKilobytes(memory, "swapFreeBytes", values, "SwapFree");
  return memory;
}

// /proc/mounts escapes blanks and the like as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    bool octal = field[i] == '\\' && i + 3 < field.size();
    for (std::size_t k = 1; octal && k <= 3; ++k) octal = field[i + k] >= '0' && field[i + k] <= '7';
    if (octal) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// One disk entry, or nothing when the file system cannot be asked.
void AppendDisk(const JsonValue& disks, const std::string& mount, const std::string& device,
                const std::string& type) {
  struct statvfs info {};
  if (::statvfs(mount.c_str(), &info) != 0 || info.f_blocks == 0) return;
  JsonValue disk = JsonNewObject();
  PutText(disk, "mount", mount);
  PutText(disk, "device", device);
  PutText(disk, "type", type);
  long long unit = static_cast<long long>(info.f_frsize ? info.f_frsize : info.f_bsize);
  PutInteger(disk, "totalBytes", static_cast<long long>(info.f_blocks) * unit);
  PutInteger(disk, "freeBytes", static_cast<long long>(info.f_bfree) * unit);
  PutInteger(disk, "availableBytes", static_cast<long long>(info.f_bavail) * unit);
  JsonAppend(disks, disk);
}

JsonValue DisksSection() {
  static const std::set<std::string> kPseudo = {
      "proc",     "sysfs",   "devpts",  "cgroup",  "cgroup2",   "securityfs", "debugfs",     "tracefs",
      "mqueue",   "hugetlbfs", "pstore", "bpf",    "autofs",    "configfs",   "fusectl",     "binfmt_misc",
      "devtmpfs", "tmpfs",   "rpc_pipefs", "nsfs", "efivarfs",  "ramfs",      "selinuxfs",   "fuse.gvfsd-fuse"};
  JsonValue disks = JsonNewArray();
  std::set<std::string> seen;
  std::string text;
  if (ReadText("/proc/mounts", text)) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string device, mount, type;
      if (!(fields >> device >> mount >> type)) continue;
      if (kPseudo.count(type)) continue;
      mount = UnescapeMountField(mount);
      if (!seen.insert(mount).second) continue;
      AppendDisk(disks, mount, UnescapeMountField(device), type);
    }
  }
  // In a chroot or a container the root may be no mount point of its own;
  // the file system the gateway runs on is always worth showing.
  if (!seen.count("/")) AppendDisk(disks, "/", "", "");
  return disks;
}

JsonValue NetworkSection() {
  std::map<std::string, JsonValue> interfaces;
  std::vector<std::string> order;
  auto interfaceObject = [&](const std::string& name) {
    auto found = interfaces.find(name);
    if (found != interfaces.end()) return found->second;
    JsonValue item = JsonNewObject();
    PutText(item, "name", name);
    JsonPut(item, "ipv4", JsonNewArray());
    JsonPut(item, "ipv6", JsonNewArray());
    interfaces[name] = item;
    order.push_back(name);
    return item;
  };

  if (DIR* dir = ::opendir("/sys/class/net")) {
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      JsonValue item = interfaceObject(name);
      std::string base = "/sys/class/net/" + name + "/";
      std::string mac = ReadLineOf(base + "address");
      if (!mac.empty()) PutText(item, "mac", mac);
      std::string state = ReadLineOf(base + "operstate");
      if (!state.empty()) PutText(item, "state", state);
      long long number = 0;
      if (ParseInteger(ReadLineOf(base + "mtu"), number)) PutInteger(item, "mtu", number);
      if (ParseInteger(ReadLineOf(base + "statistics/rx_bytes"), number)) PutInteger(item, "rxBytes", number);
      if (ParseInteger(ReadLineOf(base + "statistics/tx_bytes"), number)) PutInteger(item, "txBytes", number);
    }
  }

  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) == 0) {
    for (ifaddrs* a = addresses; a; a = a->ifa_next) {
      if (!a->ifa_addr || !a->ifa_name) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const char* member = nullptr;
      if (a->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        member = "ipv4";
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
        member = "ipv6";
      }
      if (member) JsonAppend(JsonGet(interfaceObject(a->ifa_name), member), JsonString(Utf8ToWide(text)));
    }
    ::freeifaddrs(addresses);
  }

  JsonValue list = JsonNewArray();
  for (const std::string& name : order) JsonAppend(list, interfaces[name]);
  return list;
}

JsonValue UptimeSection() {
  JsonValue uptime = JsonNewObject();
  std::string line = ReadLineOf("/proc/uptime");
  double up = 0, idle = 0;
  if (std::sscanf(line.c_str(), "%lf %lf", &up, &idle) >= 1) {
    PutInteger(uptime, "seconds", static_cast<long long>(up));
    PutInteger(uptime, "idleSeconds", static_cast<long long>(idle));
  }
  std::string stat;
  if (ReadText("/proc/stat", stat)) {
    std::size_t at = stat.find("\nbtime ");
    if (at != std::string::npos) PutInteger(uptime, "bootTime", std::atoll(stat.c_str() + at + 7));
  }
  return uptime;
}

std::string ProcessName(long pid) { return ReadLineOf("/proc/" + std::to_string(pid) + "/comm"); }

// The gateway: the agent's parent when that is the gateway, else the first
// gateway process in /proc; 0 when there is none.
long FindGateway() {
  long parent = static_cast<long>(::getppid());
  if (ProcessName(parent) == kGatewayName) return parent;
  long found = 0;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      if (ProcessName(pid) == kGatewayName && (found == 0 || pid < found)) found = pid;
    }
    ::closedir(dir);
  }
  return found;
}

JsonValue ProcessSection() {
  JsonValue process = JsonNewObject();
  long pid = FindGateway();
  JsonPut(process, "found", JsonBool(pid != 0));
  if (pid == 0) return process;
  std::string base = "/proc/" + std::to_string(pid) + "/";
  PutInteger(process, "pid", pid);
  std::map<std::string, std::string> status = ReadKeyValues(base + "status");
  if (status.count("Name")) PutText(process, "name", status["Name"]);
  if (status.count("State")) PutText(process, "state", status["State"]);
  long long number = 0;
  if (ParseInteger(status["Threads"], number)) PutInteger(process, "threads", number);
  PutKilobytes(process, "residentBytes", status, "VmRSS");
  PutKilobytes(process, "virtualBytes", status, "VmSize");

  // Field 22 of stat: the start time in clock ticks after boot (the name in
  // field 2 may hold blanks, so count from its closing parenthesis).
  std::string stat;
  if (ReadText(base + "stat", stat)) {
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 1));
      std::string field;
      for (int index = 3; fields >> field; ++index) {
        if (index != 22) continue;
        long ticks = ::sysconf(_SC_CLK_TCK);
        if (ticks > 0)
          PutInteger(process, "runningSeconds",
                     static_cast<long long>(UptimeSeconds() - std::atof(field.c_str()) / static_cast<double>(ticks)));
        break;
      }
    }
  }
  if (DIR* dir = ::opendir((base + "fd").c_str())) {
    long long count = 0;
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    PutInteger(process, "openFiles", count);
  }
  std::string commandLine;
  if (ReadText(base + "cmdline", commandLine)) {
    for (char& c : commandLine)
      if (c == '\0') c = ' ';
    PutText(process, "commandLine", Trim(commandLine));
  }
  return process;
}

struct TSection {
  const char* Name;
  std::function<JsonValue()> Build;
};

const std::vector<TSection>& Sections() {
  static const std::vector<TSection> sections = {
      {"os", OsSection},         {"cpu", CpuSection},         {"memory", MemorySection},
      {"disks", DisksSection},   {"network", NetworkSection}, {"uptime", UptimeSection},
      {"process", ProcessSection}};
  return sections;
}

JsonValue RequestNames() {
  JsonValue names = JsonNewArray();
  for (const TSection& section : Sections()) JsonAppend(names, JsonString(Utf8ToWide(section.Name)));
  for (const char* extra : {"all", "help"}) JsonAppend(names, JsonString(Utf8ToWide(extra)));
  return names;
}

int Reply(const JsonValue& reply, int status) {
  std::string text = JsonWriteCompactA(reply) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string request;
  for (int i = 1; i < argc; ++i) request += std::string(i > 1 ? " " : "") + argv[i];
  std::vector<std::string> words;
  std::istringstream split(request);
  for (std::string word; split >> word;) words.push_back(AsciiLowerText(word));

  JsonValue reply = JsonNewObject();
  if (words.empty() || (words.size() == 1 && words[0] == "help")) {
    JsonPut(reply, "requests", RequestNames());
    return Reply(reply, 0);
  }
  for (const std::string& word : words) {
    bool known = false;
    for (const TSection& section : Sections()) {
      if (word != section.Name && word != "all") continue;
      JsonPut(reply, section.Name, section.Build());
      known = true;
    }
    if (known) continue;
    JsonValue error = JsonNewObject();
    PutText(error, "error", "unknown request: " + word);
    JsonPut(error, "requests", RequestNames());
    return Reply(error, 2);
  }
  return Reply(reply, 0);
}
