#include "SimTestSupport.h"

#include <stdlib.h>

#include "gtest/gtest.h"
#include "tests/support/ForkedChild.h"

namespace simtest {

namespace ts = qlx::testsupport;

ChildResult RunChild(const Settings& settings, const std::string& journal,
                     const std::function<void()>& body, int waitMs) {
  return WaitChild(StartChild(settings, journal, body), waitMs);
}

int StartChild(const Settings& settings, const std::string& journal,
               const std::function<void()>& body) {
  return ts::StartChild([&] {
    setenv("QLX_SIM_STATE", "", 1);
    for (const auto& setting : settings) setenv(setting.first.c_str(), setting.second.c_str(), 1);
    if (!journal.empty()) setenv("QLX_SIM_JOURNAL", journal.c_str(), 1);
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
}

ChildResult WaitChild(int child, int waitMs) {
  const ts::ChildOutcome outcome = ts::WaitChild(child, waitMs);
  return {outcome.exited, outcome.exitCode, outcome.timedOut};
}

}  // namespace simtest
