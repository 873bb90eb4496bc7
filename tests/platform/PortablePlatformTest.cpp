// The platform services through their OS-neutral headers only, so that the
// same cases run against every backend (on Windows under Wine): non-ASCII
// paths, the system's path separator, code page 936 and library loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bulk_memory.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/shared_file.h"
#include "platform/text.h"
#include "platform/version.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;

// A folder with Chinese and accented letters in its name under the system's
// temporary folder; UTF-8 paths, as the platform layer takes them.
class NonAsciiFolder {
 public:
  // The random suffix keeps parallel runs apart, and u8path makes every system read the name as
  // UTF-8. If MakeDirectory fails, path_ stays empty, which each test checks with
  // ASSERT_FALSE(Path().empty()).
  NonAsciiFolder() {
    std::random_device random;
    const std::string name = u8"qlx-测试-é-" + std::to_string(random());
    path_ = (fs::temp_directory_path() / fs::u8path(name)).u8string();
    if (!pf::MakeDirectory(path_)) path_.clear();
  }
  // Uses the error_code overload so a failed removal cannot throw out of the destructor; nothing
  // is removed when creation failed.
  ~NonAsciiFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(fs::u8path(path_), ignored);
  }
  const std::string& Path() const { return path_; }
  // Joins with the platform's own separator rather than '/', so the paths look native on each
  // backend; the name is not checked or normalised.
  std::string operator/(const std::string& name) const { return path_ + pf::kPathSeparator + name; }

 private:
  std::string path_;
};

// Appends text, creating the file if it is missing, and returns AppendToFile's result.
bool Write(const std::string& path, const std::string& text) {
  return pf::AppendToFile(path, text.data(), text.size());
}

TEST(PortableFiles, NonAsciiNamesWorkThroughEveryFileService) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string fileName = u8"光盘-ü.txt";
  const std::string folderName = u8"子目录";
  ASSERT_TRUE(Write(folder / fileName, "12345"));
  ASSERT_TRUE(Write(folder / fileName, "678"));  // appended, not replaced
  ASSERT_TRUE(pf::MakeDirectory(folder / folderName));
  EXPECT_FALSE(pf::MakeDirectory(folder / folderName));

  const pf::FileAttributes attributes = pf::GetAttributes(folder / fileName);
  EXPECT_TRUE(attributes.exists);
  EXPECT_FALSE(attributes.isDirectory);
  EXPECT_EQ(attributes.size, 8u);
  // 5 + 3 appended bytes give 8. A modification time within 600 seconds of NowSeconds allows for a
  // file system clock that differs from the process clock.
  EXPECT_LE(std::llabs(attributes.modifiedSeconds - pf::NowSeconds()), 600);

  std::vector<std::string> found;
  for (const auto& entry : pf::FindEntries(folder.Path(), "*")) {
    // A trailing "/" marks folders, so one sorted comparison checks both names and kinds.
    found.push_back(entry.name + (entry.isDirectory ? "/" : ""));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{fileName, folderName + "/"}));
  // The pattern "*.TXT" finds the ".txt" file, so case folding also works next to non-ASCII text.
  EXPECT_EQ(pf::FindEntries(folder.Path(), u8"光盘*.TXT").size(), 1u);

  pf::FolderListing listing;
  ASSERT_EQ(pf::ListFolder(folder.Path(), listing), pf::FileStatusResult::kOk);
  // Exactly two entries for the two created items means "." and ".." are not listed.
  ASSERT_EQ(listing.entries.size(), 2u);
  for (const auto& entry : listing.entries) {
    EXPECT_EQ(entry.result, pf::FileStatusResult::kOk);
    const bool isFile = listing.Name(entry) == fileName;
    EXPECT_EQ(entry.status.isDirectory, !isFile) << listing.Name(entry);
    if (isFile) {
      EXPECT_EQ(entry.status.size, 8u);
    }
  }

  EXPECT_TRUE(pf::RemoveFile(folder / fileName));
  EXPECT_FALSE(pf::GetAttributes(folder / fileName).exists);
  EXPECT_FALSE(pf::RemoveFile(folder / fileName));
}

TEST(PortableFiles, AppendToExistingFileNeverCreates) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const char data[] = "record";
  const struct {
    std::string path;
    pf::AppendResult expected;
  } cases[] = {
      {folder / u8"缺少.log", pf::AppendResult::kMissing},
      {folder / u8"缺少" + pf::kPathSeparator + "a.log", pf::AppendResult::kMissing},
  };
  for (const auto& c : cases) {
    // sizeof data includes the terminating NUL: 6 letters + 1 = 7 bytes. This matters for the size
    // check on present.log.
    EXPECT_EQ(pf::AppendToExistingFile(c.path, data, sizeof data), c.expected) << c.path;
    EXPECT_FALSE(pf::GetAttributes(c.path).exists) << c.path;
  }
  ASSERT_TRUE(Write(folder / "present.log", ""));
  EXPECT_EQ(pf::AppendToExistingFile(folder / "present.log", data, sizeof data),
            pf::AppendResult::kWritten);
  EXPECT_EQ(pf::GetAttributes(folder / "present.log").size, sizeof data);
}

// 8 threads × 300 records give 2400 newline-terminated lines. Each Write opens and appends
// separately, so a lost or overwritten record lowers the count. The 1 MiB read limit is far above
// the tens of kilobytes written.
TEST(PortableFiles, ConcurrentAppendsLoseNoRecord) {
  // Each thread opens the file for every record, as loggers and journals do.
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder / "records.log";
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      for (int i = 0; i < kRecords; ++i) {
        Write(path, "thread " + std::to_string(t) + " record " + std::to_string(i) + "\n");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text;
  ASSERT_EQ(pf::ReadRegularFile(path, 1 << 20, text), pf::ReadResult::kRead);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kRecords);
}

TEST(PortableFiles, CreateNewFileNeverTakesAnExistingName) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder / u8"标签.txt";
  ASSERT_TRUE(pf::CreateNewFile(path, "new", 3));
  // A second create on the same name fails and leaves the first content, "new", in place; a
  // missing parent folder also fails.
  EXPECT_FALSE(pf::CreateNewFile(path, "again", 5));
  std::string text;
  ASSERT_EQ(pf::ReadRegularFile(path, 100, text), pf::ReadResult::kRead);
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(pf::CreateNewFile(folder / u8"缺少" + pf::kPathSeparator + "a.txt", "x", 1));
}

TEST(PortableFiles, ReadRegularFileReadsOnlyWholePlainFiles) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  ASSERT_TRUE(Write(folder / u8"设置.ini", "a=1\r\nb=2\n"));
  ASSERT_TRUE(pf::MakeDirectory(folder / "sub"));
  const struct {
    std::string path;
    size_t maxBytes;
    pf::ReadResult expected;
    std::string content;
  } cases[] = {
      {folder / u8"设置.ini", 100, pf::ReadResult::kRead, "a=1\r\nb=2\n"},
      {folder / u8"设置.ini", 8, pf::ReadResult::kTooLarge, ""},
      {folder / u8"设置.ini", 9, pf::ReadResult::kRead, "a=1\r\nb=2\n"},
      {folder / "missing.ini", 100, pf::ReadResult::kMissing, ""},
      {folder / "sub", 100, pf::ReadResult::kNotRegular, ""},
  };
  for (const auto& c : cases) {
    std::string content;
    EXPECT_EQ(pf::ReadRegularFile(c.path, c.maxBytes, content), c.expected) << c.path;
    if (c.expected == pf::ReadResult::kRead) {
      EXPECT_EQ(content, c.content) << c.path;  // bytes unchanged, line ends included
    }
  }
  const pf::FileAttributes file = pf::GetAttributes(folder / u8"设置.ini");
  EXPECT_TRUE(file.isRegular);
  // Both times come from the same timestamp, so whole seconds of the nanosecond value equal
  // modifiedSeconds.
  EXPECT_EQ(file.modifiedNanoseconds / 1000000000, file.modifiedSeconds);
  EXPECT_FALSE(pf::GetAttributes(folder / "sub").isRegular);
}

TEST(PortableLocks, FileLockIsExclusiveAndEndsWithItsObject) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder / u8"机器人.lock";
  pf::FileLock first, second;
  // The second argument allows creating the file: without it a missing file gives kMissing, with
  // it the file is created and locked.
  EXPECT_EQ(first.TryLock(path, false), pf::LockResult::kMissing);
  ASSERT_EQ(first.TryLock(path, true), pf::LockResult::kLocked);
  EXPECT_TRUE(first.Held());
  // A second FileLock object in the same process is refused while the first holds the file.
  EXPECT_EQ(second.TryLock(path, true), pf::LockResult::kBusy);
  EXPECT_TRUE(pf::FileLock::IsHeldElsewhere(path));
  first.Unlock();
  EXPECT_FALSE(pf::FileLock::IsHeldElsewhere(path));
  EXPECT_EQ(second.TryLock(path, false), pf::LockResult::kLocked);
  // After a refused attempt on a folder, second holds nothing, so the lock it had just taken is
  // not kept.
  EXPECT_EQ(second.TryLock(folder.Path(), false), pf::LockResult::kRefused);  // a folder
  EXPECT_FALSE(second.Held());

  std::string runtime;
  // The runtime folder is returned through the out parameter and must exist afterwards.
  ASSERT_TRUE(pf::PrivateRuntimeFolder("qlx-portable-test", runtime));
  EXPECT_TRUE(pf::GetAttributes(runtime).isDirectory);
}

TEST(PortableSharedFile, MapsGrowsAndLocksBytes) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string path = folder / u8"状态.bin";
  std::string error;
  // Open sizes the file to 4096 bytes and maps it, so the last byte, at offset 4095, is writable
  // memory.
  auto shared = pf::SharedFile::Open(path, 4096, error);
  ASSERT_NE(shared, nullptr) << error;
  EXPECT_EQ(pf::GetAttributes(path).size, 4096u);
  static_cast<unsigned char*>(shared->Memory())[4095] = 42;
  EXPECT_TRUE(shared->TryLock(7, true));
  // Locking slot 7 again in shared mode converts the object's own exclusive lock instead of
  // conflicting with it.
  EXPECT_TRUE(shared->TryLock(7, false));  // converts its own lock
  shared->Unlock(7);
  shared.reset();

  auto again = pf::SharedFile::Open(path, 4096, error);
  ASSERT_NE(again, nullptr) << error;
  // Reopening after reset shows that the write reached the file, not just private memory.
  EXPECT_EQ(static_cast<unsigned char*>(again->Memory())[4095], 42);  // the file kept it
  again.reset();
  // Opening a folder fails with null and leaves an error text.
  EXPECT_EQ(pf::SharedFile::Open(folder.Path(), 4096, error), nullptr);
  EXPECT_FALSE(error.empty());

  const std::string runtime = pf::UserRuntimeFolder("qlx-portable-test", error);
  ASSERT_FALSE(runtime.empty()) << error;
  EXPECT_TRUE(pf::GetAttributes(runtime).isDirectory);
  // One MiB of pages must read as zero up to its last byte and is freed with the same size.
  void* pages = pf::AllocateZeroedPages(1 << 20);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(pages)[(1 << 20) - 1], 0);
  pf::FreeZeroedPages(pages, 1 << 20);
}

TEST(PortableFileStatus, FailuresAndFolderIdentity) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  ASSERT_TRUE(Write(folder / "file", "x"));
  ASSERT_TRUE(pf::MakeDirectory(folder / "a"));
  ASSERT_TRUE(pf::MakeDirectory(folder / "b"));

  pf::FileStatus status;
  EXPECT_EQ(pf::QueryFileStatus(folder / "missing", status), pf::FileStatusResult::kNotFound);
  // A name under a missing folder is reported as kNotFound too, not as another failure.
  EXPECT_EQ(pf::QueryFileStatus(folder / "missing" + pf::kPathSeparator + "x", status),
            pf::FileStatusResult::kNotFound);
  pf::FolderListing listing;
  EXPECT_EQ(pf::ListFolder(folder / "file", listing), pf::FileStatusResult::kNotADirectory);
  EXPECT_EQ(pf::ListFolder(folder / "missing", listing), pf::FileStatusResult::kNotFound);

  // The folder walk tells folders apart by device and file id.
  pf::FileStatus a, b, aAgain;
  ASSERT_EQ(pf::QueryFileStatus(folder / "a", a), pf::FileStatusResult::kOk);
  ASSERT_EQ(pf::QueryFileStatus(folder / "b", b), pf::FileStatusResult::kOk);
  const std::string dotted = folder / "b" + pf::kPathSeparator + ".." + pf::kPathSeparator + "a";
  ASSERT_EQ(pf::QueryFileStatus(dotted, aAgain), pf::FileStatusResult::kOk);
  EXPECT_TRUE(a.isDirectory);
  EXPECT_NE(std::make_pair(a.device, a.fileId), std::make_pair(b.device, b.fileId));
  // Reaching "a" through "b/.." gives the same device and file id pair, and "b" a different one,
  // so the pair identifies a folder whatever the path spelling.
  EXPECT_EQ(std::make_pair(a.device, a.fileId), std::make_pair(aAgain.device, aAgain.fileId));
  ASSERT_EQ(pf::ListFolder(folder.Path(), listing), pf::FileStatusResult::kOk);
  for (const auto& entry : listing.entries) {
    if (listing.Name(entry) != "a") continue;
    EXPECT_EQ(std::make_pair(entry.status.device, entry.status.fileId),
              std::make_pair(a.device, a.fileId));
  }
}

TEST(PortableProcess, ExecutablePathUsesTheSystemSeparator) {
  const std::string path = pf::ExecutablePath();
  ASSERT_FALSE(path.empty());
  const size_t cut = path.rfind(pf::kPathSeparator);
  ASSERT_NE(cut, std::string::npos);
  // Only the length of the expected name is compared after the last separator, so an extension
  // such as ".exe" is allowed.
  EXPECT_EQ(path.substr(cut + 1, std::strlen("platform_portable_test")), "platform_portable_test");
  EXPECT_TRUE(pf::GetAttributes(path.substr(0, cut)).isDirectory);
  EXPECT_NE(pf::CurrentProcessId(), 0u);
  EXPECT_NE(pf::CurrentThreadId(), 0u);
}

TEST(PortableLibrary, LoadsFromANonAsciiFolderAndKnowsItsOwnPath) {
  NonAsciiFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string copy = folder / "PTBD.dll";
  // QLX_BIN_DIR names the folder the library is copied from; the copy is loaded from the non-ASCII
  // folder.
  fs::copy_file(fs::path(QLX_BIN_DIR) / "PTBD.dll", fs::u8path(copy));

  pf::LibraryHandle library = pf::LoadLibraryAt(copy);
  ASSERT_NE(library, nullptr);
  void* moveBd = pf::FindExport(library, "MoveBD");
  ASSERT_NE(moveBd, nullptr);
  EXPECT_EQ(pf::FindExport(library, "NoSuchExport"), nullptr);
  // The address of an export leads back to the file it was loaded from; comparing as paths rather
  // than strings lets equivalent spellings match.
  EXPECT_EQ(fs::u8path(pf::ModulePathOf(moveBd)), fs::u8path(copy));
  // A missing library file gives a null handle.
  EXPECT_EQ(pf::LoadLibraryAt(folder / "missing.dll"), nullptr);
}

TEST(PortableText, CodePage936) {
  const struct {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"中文", "\xD6\xD0\xCE\xC4"},
      {u"a\u0E01b", "a?b"},  // Thai: not in the code page
      {u"a\xD800"
       u"b",
       "a?b"},                   // unpaired surrogate
      {u"a\U0001F600b", "a?b"},  // a pair outside the code page is one character
  };
  // Each character the code page lacks gives one '?', and a surrogate pair counts as one
  // character. The UTF-8 form of the input is streamed to identify a failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(pf::Utf16ToCp936(c.text), c.expected) << pf::Utf16ToUtf8(c.text);
  }
}

TEST(PortableClock, UtcCalendarOfKnownInstants) {
  const struct {
    int64_t seconds;
    int year, month, day, hour, minute, second, weekday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {951782400, 2000, 2, 29, 0, 0, 0, 2},
      {4102444799, 2099, 12, 31, 23, 59, 59, 4},
  };
  for (const auto& c : cases) {
    const pf::CalendarTime t = pf::UtcTime(c.seconds);
    EXPECT_EQ(std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday),
              std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday))
        << c.seconds;
  }
  const pf::CalendarTime now = pf::UtcNow();
  EXPECT_GE(now.year, 2024);
  // The millisecond field of UtcNow must stay below 1000.
  EXPECT_LT(now.millisecond, 1000);
}

TEST(PortableEnvironment, SetVariableIsSeenByTheRunTime) {
  // The variable must be set where the C runtime's getenv reads it, not only in an OS-level copy.
  ASSERT_TRUE(pf::SetEnvironmentVariable("QLX_PORTABLE_TEST", "value"));
  const char* value = std::getenv("QLX_PORTABLE_TEST");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "value");
}

// Every backend, not only Windows, must report the NT platform id and a major version of at least
// 5.
TEST(PortableVersion, ReportsAnNtVersion) {
  pf::WindowsVersion version;
  ASSERT_TRUE(pf::GetWindowsVersion(version));
  EXPECT_EQ(version.platformId, pf::kPlatformWin32Nt);
  EXPECT_GE(version.major, 5u);
}

TEST(PortableBulkMemory, BlocksAreZeroFilledAndWritable) {
  const size_t bytes = pf::kBulkBlockSize;
  auto* block = static_cast<unsigned char*>(pf::AllocateBulkBlock(bytes));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[bytes - 1], 0);
  // The first and last bytes read as zero, and a write to the last byte sticks, showing the whole
  // block is usable. It is freed with the size it was allocated with.
  block[bytes - 1] = 7;
  EXPECT_EQ(block[bytes - 1], 7);
  pf::FreeBulkBlock(block, bytes);
}

}  // namespace
