// The export directory of a PE file, read from its bytes: the names a
// program finds with GetProcAddress.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ExportedNames.h"
#include "tests/support/Files.h"

namespace qlx::proxytest {
namespace {

// Holds the whole file in memory; each read past its end gives 0, so a cut-off file yields zeros
// rather than an out-of-range access.
class PeImage {
 public:
  explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) {}

  uint32_t U32(uint64_t at) const { return Read(at, 4); }
  uint32_t U16(uint64_t at) const { return Read(at, 2); }
  bool Has(uint64_t at, uint64_t size) const { return at + size <= bytes_.size(); }
  const std::string& Bytes() const { return bytes_; }

  // File offset of a relative virtual address; 0 when no section holds it.
  uint64_t OffsetOf(uint32_t rva) const {
    // The word at 0x3c locates the PE signature; the file header follows it, with the section
    // count at +6 and the optional header's size at +20, and the section table comes after both.
    const uint32_t header = U32(0x3c);
    const uint32_t sections = U16(header + 6);
    const uint64_t table = header + 24 + U16(header + 20);
    for (uint32_t i = 0; i < sections; ++i) {
      // Entries are 40 bytes: virtual address at +12, sizes at +8 and +16, file offset at +20;
      // e.g. rva 0x2010 in a section at 0x2000 stored at 0x600 maps to 0x610.
      const uint64_t section = table + 40 * i;
      const uint32_t start = U32(section + 12);
      const uint32_t size = std::max(U32(section + 8), U32(section + 16));
      if (rva >= start && rva - start < size) return U32(section + 20) + (rva - start);
    }
    return 0;
  }

 private:
  uint32_t Read(uint64_t at, int size) const {
    if (!Has(at, static_cast<uint64_t>(size))) return 0;
    uint32_t value = 0;
    // Little-endian: bytes 34 12 give 0x1234.
    for (int i = size - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes_[at + static_cast<uint64_t>(i)]);
    return value;
  }

  std::string bytes_;
};

}  // namespace

std::set<std::string> ExportedNames(const std::string& library) {
  std::set<std::string> names;
  const PeImage image(qlx::testsupport::ReadFile(library));
  const uint32_t header = image.U32(0x3c);
  if (!image.Has(header, 4) || image.Bytes().compare(header, 4, std::string("PE\0\0", 4)) != 0)
    return names;
  const uint64_t optional = header + 24;
  // Magic 0x20b marks PE32+, whose data directories sit 16 bytes further on; the first directory
  // is the exports one.
  const uint64_t directories = optional + (image.U16(optional) == 0x20b ? 112 : 96);
  const uint64_t exports = image.OffsetOf(image.U32(directories));
  if (exports == 0) return names;
  // The name count is at +24 and the table of 4-byte name addresses at +32.
  const uint32_t count = image.U32(exports + 24);
  const uint64_t nameTable = image.OffsetOf(image.U32(exports + 32));
  for (uint32_t i = 0; i < count && nameTable != 0; ++i) {
    const uint64_t name = image.OffsetOf(image.U32(nameTable + 4 * uint64_t{i}));
    if (name == 0 || !image.Has(name, 1)) continue;
    names.insert(image.Bytes().c_str() + name);
  }
  return names;
}

}  // namespace qlx::proxytest
