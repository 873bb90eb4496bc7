// The logger end to end, the cases that need POSIX: links planted at the
// log file, a FIFO or device as the configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "tests/logging/HostCases.h"

namespace {

using qlx::test::DailyName;
using qlx::test::Exists;
using qlx::test::HostProcess;
using qlx::test::ReadFile;
using qlx::test::TempFolder;
using qlx::test::WriteFile;

// A link planted at today's file is never written through, whether it leads
// to a file or nowhere: the file sink loses the record, the others keep it.
TEST(LoggerPlantedLink, IsAnUnwritableFile) {
  const std::pair<const std::string*, const char*> hosts[] = {{&qlx::test::NarrowHost(), "LogHost"},
                                                              {&qlx::test::WideHost(), "LogHostW"}};
  for (const auto& [program, module] : hosts) {
    for (const bool targetExists : {true, false}) {
      SCOPED_TRACE(std::string(module) + (targetExists ? ", link to a file" : ", dangling link"));
      TempFolder folder;
      const std::string target = folder / "victim";
      if (targetExists) WriteFile(target, "precious");
      std::filesystem::create_directory(folder / "Log");
      const std::string today = folder / ("Log/" + DailyName(module, 0));
      std::filesystem::create_symlink(target, today);
      std::string console;
      {
        HostProcess host(*program, folder, std::string(module) + ".exe");
        console = host.Command("write 3 through the link");
      }
      EXPECT_NE(console.find("through the link"), std::string::npos);
      EXPECT_EQ(Exists(target), targetExists);
      if (targetExists) {
        EXPECT_EQ(ReadFile(target), "precious");
      }
      EXPECT_TRUE(std::filesystem::is_symlink(today));
    }
  }
}

// A configuration that is no plain file is not read, and no record waits
// for it: the defaults apply.
TEST(LoggerConfigFile, NoPlainFileIsNotRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& path) { qlx::test::MakeFifo(path); }},
      {"link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qlx::test::ExpectConfigurationIgnored(c.make);
  }
}

}  // namespace
