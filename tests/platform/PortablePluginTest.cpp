// The disc-assignment plug-in as the burning service uses it, on every
// system (on Windows under Wine): loaded from a program folder with a
// non-ASCII name, called by slot, given a non-ASCII item.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assigndisc/IPartivo.h"
#include "platform/files.h"
#include "platform/library.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;

std::string Join(const std::string& folder, const std::string& name) {
  return folder + pf::kPathSeparator + name;
}

// The record named `name` anywhere below `record`, or null.
const IQLXAssignFile* FindRecord(const IQLXAssignFile* record, const std::string& name) {
  if (record == nullptr || record->GetName() == name) return record;
  for (int32_t i = 0; i < record->GetFileCount(); ++i) {
    if (const auto* found = FindRecord(record->GetFile(static_cast<uint32_t>(i)), name)) {
      return found;
    }
  }
  for (int32_t i = 0; i < record->GetDirCount(); ++i) {
    if (const auto* found = FindRecord(record->GetDir(static_cast<uint32_t>(i)), name)) {
      return found;
    }
  }
  return nullptr;
}

TEST(PortablePlugin, PartivoFromANonAsciiFolderPlacesANonAsciiItem) {
  const qlx::testsupport::TempFolder folder(u8"qlx-插件-");
  const std::string root = fs::u8path(folder.Path()).make_preferred().u8string();
  const std::string program = Join(root, u8"程序");
  const std::string source = Join(root, u8"光盘资料");
  ASSERT_TRUE(pf::MakeDirectory(program));
  ASSERT_TRUE(pf::MakeDirectory(source));
  const std::string fileName = u8"文件-é.txt";
  const std::string content(1000, 'x');
  ASSERT_TRUE(pf::AppendToFile(Join(source, fileName), content.data(), content.size()));
  fs::copy_file(fs::path(QLX_BIN_DIR) / "Partivo.dll", fs::u8path(Join(program, "Partivo.dll")));

  pf::LibraryHandle library = pf::LoadLibraryAt(Join(program, "Partivo.dll"));
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<CreatePartivoFunc>(pf::FindExport(library, kCreatePartivoName));
  ASSERT_NE(create, nullptr);
  IPartivo* partivo = create();
  ASSERT_NE(partivo, nullptr);
  partivo->AddItem(source.c_str(), "", ITEM_OBJECT_1);
  ASSERT_TRUE(partivo->AssignDiscByDisc(CD));
  ASSERT_EQ(partivo->GetDiscCount(), 1);
  const IQLXAssignFile* disc = partivo->GetDisc(0);
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->GetTotalFileCount(), 1);
  const IQLXAssignFile* file = FindRecord(disc, fileName);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), content.size());
  EXPECT_EQ(fs::u8path(file->GetSourcePath()), fs::u8path(Join(source, fileName)));
  partivo->Release();
  // The plug-in stays loaded (libraries are never unloaded), so on Windows
  // its copy cannot be removed: the folder goes without it.
}

}  // namespace
