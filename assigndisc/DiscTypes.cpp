/*
 * Gives each disc type its default capacity from the table, then lets the keys of an INI file
 * override them. Problems are gathered as texts for the caller instead of being logged here. Bytes
 * converts the MiB figure to bytes with a shift of 20 bits.
 */
#include "assigndisc/DiscTypes.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/IniFileConfiguration.h>

namespace {

void ReadKeys(const std::string& configPath, DiscCapacities& capacities) {
  const Poco::AutoPtr<Poco::Util::IniFileConfiguration> config(
      new Poco::Util::IniFileConfiguration(configPath));
  for (int32_t i = 0; i < kDiscTypeCount; ++i) {
    uint64_t& slot = capacities.mebibytes[i];
    // The current default is passed as the fallback, so a missing key keeps it; a value that isn't
    // a number throws, which is caught in ReadDiscCapacities.
    const uint64_t value = config->getUInt64(kDiscTypes[i].key, slot);
    // Above this limit the shift by 20 would drop high bits.
    if (value > kMaxDiscMiB) {
      capacities.problems.push_back(std::string(kDiscTypes[i].key) + " = " + std::to_string(value) +
                                    " MiB does not fit a byte count, default " +
                                    std::to_string(slot) + " applies");
      continue;
    }
    slot = value;
  }
}

}  // namespace

uint64_t DiscCapacities::Bytes(int32_t discType) const {
  if (discType < 1 || discType > kDiscTypeCount) return 0;
  // For example, DVD (2) gives 4403 << 20 = 4616880128 bytes.
  return mebibytes[discType - 1] << 20;
}

DiscCapacities ReadDiscCapacities(const std::string& configPath) {
  DiscCapacities capacities{};
  for (int32_t i = 0; i < kDiscTypeCount; ++i) capacities.mebibytes[i] = kDiscTypes[i].defaultMiB;
  try {
    // A missing file is not a problem: the defaults stand and no text is added.
    if (Poco::File(configPath).exists()) ReadKeys(configPath, capacities);
  } catch (const Poco::Exception& e) {
    capacities.problems.push_back("Exception; " + e.displayText());
  }
  return capacities;
}
