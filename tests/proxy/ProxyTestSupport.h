#pragma once
// The test-support kit as the proxy tests use it.
#include "tests/support/Files.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace qlx::proxytest {

using qlx::testsupport::CopyFile;
using qlx::testsupport::ForkDecoyWithPid;
using qlx::testsupport::ProcessListed;
using qlx::testsupport::ReadFile;
using qlx::testsupport::StartChild;
using qlx::testsupport::WaitChild;
using qlx::testsupport::WaitUntil;

class TempDir : public qlx::testsupport::TempFolder {
 public:
  TempDir() : TempFolder("qlxproxy.") {}
};

}  // namespace qlx::proxytest
