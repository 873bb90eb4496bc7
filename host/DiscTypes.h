#pragma once
// The disc types of the disc-assignment plug-in by the names the command
// line uses, and their capacity as the plug-in computes it, from the
// plug-in's own table and reading of "assign_disc.ini".
#include <cstdint>
#include <ostream>
#include <string>

namespace qlx::host {

// 1 (CD) to 7 (BD128) for a name such as "DVD" or "bd25" (any case); 0 for
// an unknown name.
int32_t DiscTypeByName(const std::string& name);
// "CD", "DVD" ... for 1 to 7; empty otherwise.
std::string DiscTypeName(int32_t type);
// "CD|DVD|DVDDL|BD25|BD50|BD100|BD128", for help and error texts.
std::string DiscTypeChoices();
// Bytes per disc of `type` after "assign_disc.ini" in `folder`, exactly as
// the plug-in reads it; 0 for an unknown type. Each value of the file that
// is malformed or refused is written to `warnings`, one line each, since
// the plug-in only logs it.
uint64_t DiscCapacity(int32_t type, const std::string& folder, std::ostream& warnings);

}  // namespace qlx::host
