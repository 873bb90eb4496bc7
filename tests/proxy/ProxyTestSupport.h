#pragma once
// The test-support kit as the proxy tests use it, on every system.
#include <string>

#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace qlx::proxytest {

using qlx::testsupport::CopyFile;
using qlx::testsupport::ReadFile;
using qlx::testsupport::SetOwnVariable;
using qlx::testsupport::WaitUntil;

class TempDir : public qlx::testsupport::TempFolder {
 public:
  TempDir() : TempFolder("qlxproxy.") {}
};

// The simulated vendor library's settings that a case may change, each with
// the value that means "not set" (agents inherit them from the test).
inline void ResetSimulatorSettings() {
  for (const char* name :
       {"QLX_SIM_DELAY_FUNCTION", "QLX_SIM_HANG_FUNCTION", "QLX_SIM_EXIT_FUNCTION"})
    SetOwnVariable(name, "");
  SetOwnVariable("QLX_SIM_DELAY_MS", "0");
  SetOwnVariable("QLX_SIM_DRIVES", "2");
}

}  // namespace qlx::proxytest
