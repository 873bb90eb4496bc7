/*
 * Maps command-line disc type names to the plug-in's type numbers and back by walking kDiscTypes,
 * where type n is row n - 1. Capacities are read through the plug-in's ReadDiscCapacities, and its
 * problems are echoed as warnings.
 */
#include "host/DiscTypes.h"

#include <Poco/String.h>

#include "assigndisc/DiscTypes.h"

namespace qlx::host {

int32_t DiscTypeByName(const std::string& name) {
  for (int32_t type = 1; type <= kDiscTypeCount; ++type) {
    if (Poco::icompare(name, std::string(kDiscTypes[type - 1].name)) == 0) return type;
  }
  return 0;
}

std::string DiscTypeName(int32_t type) {
  return type >= 1 && type <= kDiscTypeCount ? kDiscTypes[type - 1].name : "";
}

std::string DiscTypeChoices() {
  std::string choices;
  for (const DiscTypeRow& row : kDiscTypes) {
    choices += (choices.empty() ? "" : "|") + std::string(row.name);
  }
  return choices;
}

uint64_t DiscCapacity(int32_t type, const std::string& folder, std::ostream& warnings) {
  // `folder` is joined without a separator, so it must end with one.
  const std::string path = folder + "assign_disc.ini";
  const DiscCapacities capacities = ReadDiscCapacities(path);
  for (const std::string& problem : capacities.problems) {
    warnings << "qlxhost: warning: " << path << ": " << problem << '\n';
  }
  return capacities.Bytes(type);
}

}  // namespace qlx::host
