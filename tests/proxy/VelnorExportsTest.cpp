// Velnor.dll exports the vendor's 43 names and its two own, and nothing else,
// each found by name as the robot controller looks them up.
#include <set>
#include <string>

#include "VelnorLoader.h"
#include "gtest/gtest.h"
#include "tests/support/Exports.h"

namespace qlx::proxytest {
namespace {

const std::string kVelnor = QLX_BIN_DIR "/Velnor.dll";

TEST(VelnorExports, ExactlyTheVendorNamesAndTheTwoOwnOnes) {
  std::set<std::string> expected = {"PTRobot_InitializeEx", "PTRobot_DestroyEx"};
#define VELNOR_EXPECT_NAME(Name, Params, Args) expected.insert(#Name);
  PTROBOT_FUNCTIONS(VELNOR_EXPECT_NAME)
#undef VELNOR_EXPECT_NAME
  ASSERT_EQ(expected.size(), 45u);
  EXPECT_EQ(testsupport::ExportedNames(kVelnor), expected);
}

TEST(VelnorExports, EveryExportResolvesByName) {
  VelnorLibrary velnor(kVelnor);
  ASSERT_TRUE(velnor.Loaded());
  const VelnorApi& api = velnor.Api();
#define VELNOR_EXPECT_RESOLVED(Name, Params, Args) EXPECT_NE(api.Name, nullptr) << #Name;
  PTROBOT_FUNCTIONS(VELNOR_EXPECT_RESOLVED)
#undef VELNOR_EXPECT_RESOLVED
  EXPECT_NE(api.PTRobot_InitializeEx, nullptr);
  EXPECT_NE(api.PTRobot_DestroyEx, nullptr);
}

}  // namespace
}  // namespace qlx::proxytest
