/*
 * Reads a whole library file into memory and lists the names it exports, choosing the PE or the
 * ELF reader by the file's first bytes. Bytes wraps the contents and gives zero, or empty text,
 * for any read past the end. A short or malformed file therefore yields missing or empty names
 * instead of reading out of range. PeNames maps relative virtual addresses to file offsets through
 * the section table. ElfNames scans each dynamic symbol section together with the string table
 * section it links to.
 */
#include "tests/support/Exports.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "tests/support/Files.h"

namespace qlx::testsupport {
namespace {

// Little-endian fields of the file's bytes; zero past its end.
class Bytes {
 public:
  explicit Bytes(std::string data) : data_(std::move(data)) {}
  uint64_t Field(uint64_t at, int size) const {
    // Comparing size with size minus at keeps at plus size from wrapping around; for example, at =
    // 2^62 with size 4 returns 0.
    if (at > data_.size() || static_cast<uint64_t>(size) > data_.size() - at) return 0;
    uint64_t value = 0;
    // Goes from the last byte down, shifting each one in, so the bytes 0x34 0x12 give 0x1234.
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data_[at + i]);
    return value;
  }
  uint32_t U16(uint64_t at) const { return static_cast<uint32_t>(Field(at, 2)); }
  uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(Field(at, 4)); }
  uint64_t U64(uint64_t at) const { return Field(at, 8); }
  std::string Text(uint64_t at) const {
    if (at >= data_.size()) return {};
    const size_t end = data_.find('\0', at);
    // When no terminator follows, npos as the count takes the text to the end of the data.
    return data_.substr(at, end == std::string::npos ? end : end - at);
  }
  bool Starts(uint64_t at, const char* magic) const {
    return at < data_.size() && data_.compare(at, std::strlen(magic), magic) == 0;
  }

 private:
  std::string data_;
};

// A PE file: the names of its export directory.
std::set<std::string> PeNames(const Bytes& file) {
  // Offset 0x3c of the DOS header holds the file offset of the PE signature.
  const uint32_t pe = file.U32(0x3c);
  if (!file.Starts(pe, "PE")) return {};
  const uint64_t coff = pe + 4;
  const uint32_t sections = file.U16(coff + 2);
  const uint64_t optional = coff + 20;
  // Section headers follow the optional header, whose size is the COFF field at offset 16.
  const uint64_t table = optional + file.U16(coff + 16);
  const bool plus = file.U16(optional) == 0x20b;  // PE32+ (64-bit)
  // The export directory's RVA is the first data directory entry: at offset 96 in a PE32 optional
  // header, 112 in PE32+.
  const uint32_t exportRva = file.U32(optional + (plus ? 112 : 96));
  // File offset of a relative virtual address, through the section holding it.
  const auto offset = [&](uint32_t rva) -> uint64_t {
    for (uint32_t s = 0; s < sections; ++s) {
      const uint64_t header = table + 40 * s;
      const uint32_t start = file.U32(header + 12);
      const uint32_t size = file.U32(header + 16);
      // Section header fields: VirtualAddress at 12, SizeOfRawData at 16, PointerToRawData at 20;
      // e.g. rva 0x2010 in a section starting at 0x2000 with raw data at 0x600 maps to 0x610.
      if (rva >= start && rva < start + size) return rva - start + file.U32(header + 20);
    }
    return uint64_t{1} << 62;  // past any file's end, even with a field offset added
  };
  std::set<std::string> names;
  if (exportRva == 0) return names;
  const uint64_t directory = offset(exportRva);
  // NumberOfNames is at offset 24 and the name pointer table's RVA at 32; each entry is a 4-byte
  // RVA of a zero-terminated name.
  const uint32_t count = file.U32(directory + 24);
  const uint64_t nameTable = offset(file.U32(directory + 32));
  for (uint32_t i = 0; i < count; ++i) names.insert(file.Text(offset(file.U32(nameTable + 4 * i))));
  return names;
}

// A 64-bit ELF file: the defined global and weak symbols of .dynsym.
std::set<std::string> ElfNames(const Bytes& file) {
  std::set<std::string> names;
  if (file.Field(4, 1) != 2) return names;  // not ELFCLASS64
  // ELF64 header fields: e_shoff at 0x28, e_shentsize at 0x3a, e_shnum at 0x3c.
  const uint64_t sectionTable = file.U64(0x28);
  const uint32_t entrySize = file.U16(0x3a);
  const uint32_t sections = file.U16(0x3c);
  constexpr uint32_t kDynamicSymbols = 11;  // SHT_DYNSYM
  for (uint32_t s = 0; s < sections; ++s) {
    const uint64_t header = sectionTable + static_cast<uint64_t>(entrySize) * s;
    if (file.U32(header + 4) != kDynamicSymbols) continue;
    const uint64_t symbols = file.U64(header + 0x18);
    const uint64_t size = file.U64(header + 0x20);
    // sh_offset is at 0x18, sh_size at 0x20, and sh_link at 0x28 names the string table section,
    // whose own sh_offset is read here.
    const uint64_t strings = file.U64(sectionTable + entrySize * file.U32(header + 0x28) + 0x18);
    // Each Elf64_Sym is 24 bytes: st_name at 0, st_info at 4 with the binding in its high nibble,
    // st_shndx at 6.
    for (uint64_t at = symbols; at + 24 <= symbols + size; at += 24) {
      const bool global = (file.Field(at + 4, 1) >> 4) != 0;  // not STB_LOCAL
      const bool defined = file.U16(at + 6) != 0;             // not SHN_UNDEF
      if (global && defined) names.insert(file.Text(strings + file.U32(at)));
    }
  }
  return names;
}

}  // namespace

std::set<std::string> ExportedNames(const std::string& path) {
  const Bytes file(ReadFile(path));
  // Any other file, or one that cannot be read, gives the empty set.
  if (file.Starts(0, "MZ")) return PeNames(file);
  if (file.Starts(0,
                  "\x7f"
                  "ELF"))
    return ElfNames(file);
  return {};
}

}  // namespace qlx::testsupport
