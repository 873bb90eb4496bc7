/*
 * Reads the simulator's settings once per process. Load applies the QLX_SIM_CONFIG file line by
 * line, then each QLX_SIM_<KEY> environment variable, so a variable overrides the file's value for
 * the same key. ApplyConfigValue sends a key to tables of member pointers (clamped integers,
 * 32-bit codes, texts) or to the list parsers for robots and drives. A malformed value keeps the
 * previous setting and records only the first problem; CheckConfig then checks settings that
 * depend on each other.
 */
#include "sim/robot/SimConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "sim/robot/SimRobot.h"

namespace qlx::sim {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // An all-blank text gives empty; otherwise "  ab \n" keeps first=2, last=3, so the length is 2.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Remembers the first malformed setting; later ones are not reported.
void Refuse(SimConfig& config, const std::string& key, const std::string& value,
            const std::string& why) {
  // The first refusal wins, so the error text names the earliest malformed setting seen.
  if (config.problem.empty()) config.problem = key + "=" + value + ": " + why;
}

// A whole number (decimal, 0x hex or 0 octal); false unless all of `text` is one.
bool ParseNumber(const std::string& text, long long& number) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll only sets errno on overflow and never clears it, so it is reset first; base 0 reads
  // "010" as 8 and "0x10" as 16, and "12ab" is refused because end stops at 'a'.
  errno = 0;
  number = std::strtoll(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

// Counts and times outside [low, high] are clamped; non-numbers are refused.
bool ToInt(const std::string& key, const std::string& value, int low, int high, int& out,
           SimConfig& config) {
  long long number = 0;
  if (!ParseNumber(value, number)) {
    Refuse(config, key, value, "not a number");
    return false;
  }
  // Clamping instead of refusing: bin_capacity "0" becomes 1, delay_ms "-5" becomes 0.
  out = static_cast<int>(std::clamp<long long>(number, low, high));
  return true;
}

// Result codes and handles: 32-bit, negative values wrap as the vendor's do.
bool ToCode(const std::string& key, const std::string& value, uint32_t& out, SimConfig& config) {
  long long number = 0;
  // Accepts INT32_MIN to UINT32_MAX, so "-1" is stored as 0xFFFFFFFF while "4294967296" is
  // refused.
  if (!ParseNumber(value, number) || number < INT32_MIN || number > UINT32_MAX) {
    Refuse(config, key, value, "not a 32-bit number");
    return false;
  }
  out = static_cast<uint32_t>(number);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  // Empty and blank parts are dropped: "1,,2" gives {"1", "2"} and "" gives none.
  for (std::string part; std::getline(in, part, separator);) {
    part = Trim(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool Handles(const std::string& key, const std::string& list, size_t limit,
             std::vector<int32_t>& handles, SimConfig& config) {
  handles.clear();
  for (const std::string& item : Split(list, ',')) {
    uint32_t handle = 0;
    if (!ToCode(key, item, handle, config)) return false;
    // Items past `limit` are still checked but not kept, so a list of 12 robot handles keeps the
    // first 10.
    if (handles.size() < limit) handles.push_back(static_cast<int32_t>(handle));
  }
  return true;
}

// "robots = 3" is a count; "robots = 1,2,3" lists the handles.
void ApplyRobots(const std::string& value, SimConfig& config) {
  // Without a comma the value is a count; a single handle can still be listed as "5,", which Split
  // reads as one handle.
  if (value.find(',') == std::string::npos) {
    // A valid count drops any earlier handle list so generated handles apply again; a refused
    // count leaves both as they were.
    if (ToInt("robots", value, 0, kMaxRobots, config.robots, config)) config.robotHandles.clear();
    return;
  }
  std::vector<int32_t> handles;
  if (!Handles("robots", value, kMaxRobots, handles, config)) return;
  config.robotHandles = handles;
  config.robots = static_cast<int>(handles.size());
}

// "drives = 2" is a count per robot; "drives = 1:101,70; 2:69" lists the
// drive handles of robots by robot handle (robots not named get no drives).
void ApplyDrives(const std::string& value, SimConfig& config) {
  if (value.find(':') == std::string::npos) {
    if (ToInt("drives", value, 0, kMaxDrives, config.drives, config)) config.driveLists.clear();
    return;
  }
  // Groups are collected here and stored only at the end, so a malformed group leaves earlier
  // driveLists untouched. A robot named twice keeps its last group, since Handles clears the
  // vector first.
  std::map<int32_t, std::vector<int32_t>> lists;
  for (const std::string& group : Split(value, ';')) {
    const auto colon = group.find(':');
    uint32_t robot = 0;
    if (colon == std::string::npos) {
      Refuse(config, "drives", value, "\"" + group + "\" is not robot:drive,drive...");
      return;
    }
    // "1:101,70; 2:69" yields {1: [101, 70], 2: [69]}; the robot part goes through ToCode, so it
    // is a 32-bit handle.
    if (!ToCode("drives", Trim(group.substr(0, colon)), robot, config) ||
        !Handles("drives", group.substr(colon + 1), kMaxDrives, lists[static_cast<int32_t>(robot)],
                 config)) {
      return;
    }
  }
  config.driveLists = lists;
}

// Every key ApplyConfigValue accepts, used to find its QLX_SIM_<KEY> environment variable.
const char* const kKeys[] = {"robots",        "drives",         "input_discs",
                             "bin_capacity",  "init_result",    "enum_robots_failures",
                             "delay_ms",      "delay_function", "hang_function",
                             "exit_function", "fail_function",  "fail_result",
                             "serial_reads",  "movebd_result",  "move_ms",
                             "print_ms",      "state"};

SimConfig Load() {
  SimConfig config;
  std::string file;
  if (platform::ReadEnvironmentVariable("QLX_SIM_CONFIG", file)) {
    std::ifstream in(std::filesystem::u8path(file));
    std::stringstream text;
    text << in.rdbuf();
    // The file is applied before the environment loop, which is what lets a variable override it.
    ApplyConfigText(text.str(), config);
  }
  for (const char* key : kKeys) {
    std::string name = "QLX_SIM_" + std::string(key);
    // "delay_ms" becomes QLX_SIM_DELAY_MS.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string value;
    // A set but empty variable still applies: for state it means process-only state, for a number
    // it is refused as not a number.
    if (platform::ReadEnvironmentVariable(name, value)) ApplyConfigValue(key, Trim(value), config);
  }
  // Runs after both sources, so fail_function from the file and fail_result from the environment
  // are checked together.
  CheckConfig(config);
  return config;
}

}  // namespace

bool ApplyConfigValue(const std::string& key, const std::string& value, SimConfig& config) {
  using IntField = int SimConfig::*;
  using CodeField = uint32_t SimConfig::*;
  using TextField = std::string SimConfig::*;
  struct IntKey {
    const char* key;
    IntField field;
    int low;
    int high;
  };
  static const IntKey kInts[] = {
      {"input_discs", &SimConfig::inputDiscs, 0, 100000},
      {"bin_capacity", &SimConfig::binCapacity, 1, 100000},
      {"enum_robots_failures", &SimConfig::enumRobotsFailures, 0, 1000000},
      {"delay_ms", &SimConfig::delayMs, 0, 3600000},
      {"serial_reads", &SimConfig::serialReads, 0, 1000000},
      {"move_ms", &SimConfig::moveMs, 0, 3600000},
      {"print_ms", &SimConfig::printMs, 0, 3600000},
  };
  static const std::pair<const char*, CodeField> kCodes[] = {
      {"init_result", &SimConfig::initResult},
      {"fail_result", &SimConfig::failResult},
      {"movebd_result", &SimConfig::moveBdResult},
  };
  static const std::pair<const char*, TextField> kTexts[] = {
      {"delay_function", &SimConfig::delayFunction},
      {"hang_function", &SimConfig::hangFunction},
      {"exit_function", &SimConfig::exitFunction},
      {"fail_function", &SimConfig::failFunction},
  };
  for (const IntKey& entry : kInts) {
    if (key == entry.key) {
      // True means the key is known, even when the value was refused.
      ToInt(key, value, entry.low, entry.high, config.*entry.field, config);
      return true;
    }
  }
  for (const auto& entry : kCodes) {
    if (key == entry.first) {
      ToCode(key, value, config.*entry.second, config);
      return true;
    }
  }
  for (const auto& entry : kTexts) {
    if (key == entry.first) {
      config.*entry.second = value;
      return true;
    }
  }
  if (key == "robots") {
    ApplyRobots(value, config);
  } else if (key == "drives") {
    ApplyDrives(value, config);
  } else if (key == "state") {
    // Stored even when empty; the optional tells an empty setting apart from an unset one.
    config.state = value;
  } else {
    return false;
  }
  return true;
}

void CheckConfig(SimConfig& config) {
  // With fail_result 0, ApplyInjectedFaults would return 0 for those functions and the fault would
  // never show.
  if (!config.failFunction.empty() && config.failResult == 0) {
    Refuse(config, "fail_function", config.failFunction,
           "needs fail_result, the nonzero code those calls return");
  }
}

void ApplyConfigText(const std::string& text, SimConfig& config) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    // A line is cut at its first '=', so a value may contain '='; '#' only comments out a whole
    // line, so "delay_ms = 5 # x" is refused as not a number.
    if (equals == std::string::npos || Trim(line).rfind('#', 0) == 0) continue;
    ApplyConfigValue(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), config);
  }
}

bool NamesFunction(const std::string& list, const std::string& function) {
  for (const std::string& name : Split(list, ',')) {
    // Names match exactly and case-sensitively; "*" anywhere in the list matches every function.
    if (name == "*" || name == function) return true;
  }
  return false;
}

const SimConfig& Config() {
  // Loaded on first use; later changes to the file or environment are not seen by this process.
  static const SimConfig config = Load();
  return config;
}

}  // namespace qlx::sim
