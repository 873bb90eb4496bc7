/*
 * Supports the Partivo tests. Record walks an assignment's disc tree through index-based child
 * lookups, reached from Partivo::GetDisc and descended with Files, Dirs, DirAt and FileTargets.
 * Partivo loads the plug-in's one export once per process and makes and releases one object per
 * instance. The remaining helpers write files, capture the log printed to stdout, flatten every
 * disc into names or target paths, recheck the size and count sums, and run the probe host. A
 * LogCapture must exist before the call whose output is wanted, and Text ends the capture.
 */
#include "PartivoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/library.h"
#include "tests/support/Files.h"
#include "tests/support/HostFolder.h"
#include "tests/support/Processes.h"

namespace partivo_test {

// A file record reports a FileCount of -1, so for a file the loop never runs and the list is
// empty.
std::vector<Record> Record::Files() const {
  std::vector<Record> files;
  for (int32_t i = 0; i < FileCount(); ++i) files.push_back(File(static_cast<uint32_t>(i)));
  return files;
}

std::vector<Record> Record::Dirs() const {
  std::vector<Record> dirs;
  for (int32_t i = 0; i < DirCount(); ++i) dirs.push_back(Dir(static_cast<uint32_t>(i)));
  return dirs;
}

// Walks one '/'-separated name per level. At each level the last child with that exact name wins.
// A missing name makes the result null, and the loop stops there. For example, "a/b" looks up "a"
// in this record and then "b" in that result.
Record Record::DirAt(const std::string& namePath) const {
  Record current = *this;
  size_t start = 0;
  while (!current.IsNull() && start <= namePath.size()) {
    const size_t slash = namePath.find('/', start);
    const std::string name =
        namePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Record found;
    for (const Record& dir : current.Dirs()) {
      if (dir.Name() == name) found = dir;
    }
    current = found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

// Lists this record's own files first and then each subfolder depth-first. The expected vectors in
// the tests follow this order.
std::vector<std::string> Record::FileTargets() const {
  std::vector<std::string> targets;
  for (const Record& file : Files()) targets.push_back(file.TargetPath());
  for (const Record& dir : Dirs()) {
    for (const std::string& target : dir.FileTargets()) targets.push_back(target);
  }
  return targets;
}

// The static is initialised only on the first call, so the library is loaded and searched once.
// Every later call returns the same pointer, which is null if the lookup failed.
CreatePartivoFunc LoadCreatePartivo() {
  static CreatePartivoFunc create = [] {
    auto library = qlx::platform::LoadLibraryAt(std::string(QLX_BIN_DIR) + "/Partivo.dll");
    return reinterpret_cast<CreatePartivoFunc>(qlx::platform::FindExport(library, "CreatePartivo"));
  }();
  return create;
}

// ADD_FAILURE marks the test failed but lets it go on, so the later calls see a null object.
Partivo::Partivo() : object_(nullptr) {
  CreatePartivoFunc create = LoadCreatePartivo();
  if (create) object_ = create();
  if (!object_) ADD_FAILURE() << "Partivo.dll gave no object";
}

Partivo::~Partivo() {
  // Slot 0 of the object's interface is called to release it, and only when an object was made.
  if (object_) CallSlot<void>(object_, 0);
}

std::vector<Record> Partivo::Discs() {
  std::vector<Record> discs;
  for (int32_t i = 0; i < GetDiscCount(); ++i) discs.push_back(GetDisc(static_cast<uint32_t>(i)));
  return discs;
}

void MakeDir(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::u8path(path));
}

// The file is first truncated to empty and then resized, so its bytes are zeros of exactly `size`.
// A `modified` of 0 leaves the file's time as the file system set it.
void MakeFile(const std::string& path, uint64_t size, int64_t modified) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
  std::error_code error;
  std::filesystem::resize_file(file, size, error);
  if (error) ADD_FAILURE() << "resize " << path << ": " << error.message();
  if (modified != 0 && !qlx::testsupport::SetModifiedTime(path, modified)) {
    ADD_FAILURE() << "setting the time of " << path;
  }
}

}  // namespace partivo_test

namespace partivo_test {

LogCapture::LogCapture() { testing::internal::CaptureStdout(); }

// If the test never called Text, the capture is ended here so stdout is not left captured for
// later tests.
LogCapture::~LogCapture() {
  if (capturing_) Text();
}

// Clearing the flag first keeps the destructor from ending the capture a second time.
std::string LogCapture::Text() {
  capturing_ = false;
  return testing::internal::GetCapturedStdout();
}

namespace {
void CollectNames(const Record& folder, std::vector<std::string>& names) {
  for (const Record& file : folder.Files()) names.push_back(file.Name());
  for (const Record& dir : folder.Dirs()) CollectNames(dir, names);
}
}  // namespace

// Makes one list of file names per disc, in FileTargets order, so two assignments can be compared
// name by name.
Layout LayoutOf(Partivo& partivo) {
  Layout layout;
  for (const Record& disc : partivo.Discs()) {
    layout.emplace_back();
    CollectNames(disc, layout.back());
  }
  return layout;
}

std::vector<std::string> AllFileTargets(Partivo& partivo) {
  std::vector<std::string> targets;
  for (const Record& disc : partivo.Discs()) {
    for (const std::string& target : disc.FileTargets()) targets.push_back(target);
  }
  return targets;
}

}  // namespace partivo_test

namespace partivo_test {

// Checks children before their parent, recomputing each record's sums from its direct children.
// Each subfolder counts as one folder plus its own total. For example, a disc whose folder holds
// one subfolder must report a TotalDirCount of 2.
void ExpectSumsBelow(const Record& record) {
  uint64_t size = 0, aligned = 0;
  int32_t files = 0, dirs = 0;
  for (const Record& file : record.Files()) {
    size += file.Size();
    aligned += file.AlignedSize();
    ++files;
  }
  for (const Record& dir : record.Dirs()) {
    ExpectSumsBelow(dir);
    size += dir.Size();
    aligned += dir.AlignedSize();
    files += dir.TotalFileCount();
    dirs += dir.TotalDirCount() + 1;
  }
  SCOPED_TRACE(record.TargetPath());
  EXPECT_EQ(record.Size(), size);
  EXPECT_EQ(record.AlignedSize(), aligned);
  EXPECT_EQ(record.TotalFileCount(), files);
  EXPECT_EQ(record.TotalDirCount(), dirs);
}

}  // namespace partivo_test

namespace partivo_test {

// Turns the platform separator into '/', so source paths compare equal to the test's own
// '/'-joined strings.
std::string GenericPath(std::string path) {
  std::replace(path.begin(), path.end(), qlx::platform::kPathSeparator, '/');
  return path;
}

std::string SourceJoin(const std::string& folder, const std::string& name) {
  return folder + qlx::platform::kPathSeparator + name;
}

// Each search restarts one byte after the last match, so overlapping matches count. For example,
// "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Copies the probe program under the name svc. It writes assign_disc.ini beside the copy only when
// text is given, so nullopt tests the case with no file.
std::string PlaceProbeHost(const TempDir& dir, const std::optional<std::string>& ini) {
  const std::string host = dir / ("svc" QLX_EXE_SUFFIX);
  qlx::testsupport::CopyFile(qlx::testsupport::TestBinFile("partivo_probe" QLX_EXE_SUFFIX), host);
  if (ini) qlx::testsupport::WriteFile(dir / "assign_disc.ini", *ini);
  return host;
}

// argv.at(0) throws on an empty list. Standard output comes first, followed by standard error.
std::string RunOutput(const std::vector<std::string>& argv, int* exitCode) {
  qlx::testsupport::ProgramRun run;
  run.program = argv.at(0);
  run.args.assign(argv.begin() + 1, argv.end());
  const qlx::testsupport::ProgramResult result = qlx::testsupport::RunProgram(run);
  if (exitCode) *exitCode = result.exitCode;
  return result.out + result.err;
}

// Lines that do not match "type N: bytes" are skipped. If a type repeats, its last value is kept.
ProbeCapacities RunProbeCaps(const std::string& host) {
  ProbeCapacities run;
  run.output = RunOutput({host, "caps"});
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    int type = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(line.c_str(), "type %d: %llu", &type, &bytes) == 2) run.bytes[type] = bytes;
  }
  return run;
}

}  // namespace partivo_test
