#include "tests/support/Exports.h"

#include <cstdint>
#include <sstream>

#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace qlx::testsupport {
namespace {

#ifdef _WIN32
// Little-endian value of `size` bytes at `offset` of `image`; 0 past its end.
uint32_t LittleEndian(const std::string& image, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) {
    const size_t at = offset + i;
    value = value << 8 | (at < image.size() ? static_cast<unsigned char>(image[at]) : 0u);
  }
  return value;
}

// The names in the export directory of the PE image `image`.
std::vector<std::string> PeExportNames(const std::string& image) {
  const uint32_t header = LittleEndian(image, 0x3c, 4);
  if (header > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) return {};
  const size_t optional = header + 24;
  const bool pe32Plus = LittleEndian(image, optional, 2) == 0x20b;
  const uint32_t exportRva = LittleEndian(image, optional + (pe32Plus ? 112 : 96), 4);
  const size_t sections = optional + LittleEndian(image, header + 20, 2);
  const uint32_t sectionCount = LittleEndian(image, header + 6, 2);
  // File offset of a relative virtual address, through the section table.
  auto fileOffset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const size_t section = sections + 40 * i;
      const uint32_t start = LittleEndian(image, section + 12, 4);
      if (rva >= start && rva - start < LittleEndian(image, section + 8, 4))
        return LittleEndian(image, section + 20, 4) + (rva - start);
    }
    return image.size();
  };
  const size_t directory = fileOffset(exportRva);
  const size_t names = fileOffset(LittleEndian(image, directory + 32, 4));
  std::vector<std::string> exported;
  for (uint32_t i = 0; i < LittleEndian(image, directory + 24, 4); ++i) {
    const size_t name = fileOffset(LittleEndian(image, names + 4 * i, 4));
    if (name < image.size()) exported.push_back(image.c_str() + name);
  }
  return exported;
}

std::vector<std::string> ExportedNamesOf(const std::string& path) {
  return PeExportNames(ReadFile(path));
}
#else
// The dynamic symbols the library defines, as nm lists them, without the
// version node of the export list.
std::vector<std::string> ExportedNamesOf(const std::string& path) {
  ProgramRun nm;
  nm.program = "nm";
  nm.args = {"-D", "--defined-only", path};
  const ProgramResult listed = RunProgram(nm);
  if (listed.exitCode != 0) return {};
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t last = line.find_last_of(' ');
    const std::string name = line.substr(last == std::string::npos ? 0 : last + 1);
    if (!name.empty() && name.rfind("VERS", 0) != 0) names.push_back(name);
  }
  return names;
}
#endif

}  // namespace

std::vector<std::string> ExportedNames(const std::string& path) { return ExportedNamesOf(path); }

}  // namespace qlx::testsupport
