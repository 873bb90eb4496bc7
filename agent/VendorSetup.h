#pragma once
// How the agent sets up the vendor library: at start-up and again after each
// PTRobot_Initialize that a client asks for, with the debug and trace files
// of the occasion.
#include <cstdint>
#include <string>

#include "vendor/PTRobotApi.h"

namespace qlx::agent {

constexpr int32_t kVendorDebugLevel = 4;
constexpr int32_t kVendorApplicationId = 0;

// Points the library's debug and trace output at the two files and gives it
// the application id. The library's results are not examined.
inline void SetUpVendorLibrary(const std::u16string& debugFile, const std::u16string& traceFile) {
  PTRobot_SetupDebugging(debugFile.c_str(), kVendorDebugLevel, traceFile.c_str());
  PTRobot_SetApplicationID(kVendorApplicationId);
}

}  // namespace qlx::agent
