#pragma once
// A disc assignment run through Partivo.dll, with the result copied out of
// the plug-in's records before the assignment object is released.
#include <cstdint>
#include <string>
#include <vector>

#include "host/Cli.h"
#include "host/Format.h"
#include "host/InputScan.h"

namespace qlx::host {

class JsonWriter;

struct PlanRequest {
  std::vector<std::string> paths;      // files and folders to place
  std::vector<std::string> everyDisc;  // folders copied onto every disc
  std::string targetPrefix;            // folder inside the disc image
  int32_t discType = 0;                // 1..7, or 0 with `capacity` set
  uint64_t capacity = 0;               // bytes per disc when discType is 0
  int32_t sortMode = 1;                // the plug-in's sort modes
  // Whole folders where they fit: the fewest discs. A level above 0 starts a
  // new disc at each folder of that depth, which an operator asks for.
  int32_t splitLevel = 0;
  bool followLinks = false;        // links leading out of an item allowed
  uint64_t maxFiles = 10'000'000;  // files and folders the input may hold
};

struct PlanEntry {
  bool folder = false;
  int level = 0;  // nesting on the disc, 0 at the disc's top
  std::string name;
  std::string targetPath;
  std::string sourcePath;
  uint64_t size = 0;
  uint64_t alignedSize = 0;
};

struct PlanDisc {
  int32_t index = 0;
  uint64_t size = 0;
  uint64_t alignedSize = 0;
  int32_t fileCount = 0;
  int32_t folderCount = 0;
  std::vector<PlanEntry> entries;  // depth first: a folder, its files, its folders
};

struct PlanResult {
  uint64_t capacity = 0;  // bytes per disc the assignment used
  uint64_t reserved = 0;  // of it, taken on each disc by the every-disc folders
  std::vector<PlanDisc> discs;
  // What the plug-in leaves out of folders given (files larger than a disc,
  // unreadable folders, links that lead nowhere...); the rest goes ahead.
  std::vector<LeftOut> leftOut;
  // The fewest discs the placed files could ever need (0 when the capacity
  // is 0); a plan with this many discs is optimal.
  uint64_t lowerBound = 0;

  uint64_t TotalSize() const;
  uint64_t TotalAlignedSize() const;
  int64_t TotalFiles() const;
  uint64_t LowerBound() const { return lowerBound; }
};

// Target path for a source: the prefix and the source's last name,
// "photos" for "/data/photos/" with no prefix, "backup/photos" with one.
std::string TargetFor(const std::string& prefix, const std::string& source);

// "/backup/set/a.bin" for the plug-in's target path "\\backup\\set\\a.bin":
// the path in the disc image (names holding a backslash are refused before
// planning, so every backslash is a separator).
std::string DiscPath(const std::string& target);

// The request described by plan's options (shared with publish).
PlanRequest PlanRequestFrom(const ParsedArgs& args);
std::vector<OptionRule> PlanOptions();

// Checks the request's paths, runs the assignment and copies the result.
// Throws JobError when a path is missing or the plug-in refuses the job.
PlanResult RunPlan(const PlanRequest& request, const Console& console);

// Tells on standard error which files the plan leaves out, if any: how
// many, and the first `shown` of them with the reason.
void WarnLeftOut(const PlanResult& result, const Console& console, size_t shown = 5);

// One line per left-out file, "path: reason", escaped for a terminal; the
// first `shown` of them and "and N more".
std::vector<std::string> LeftOutLines(const std::vector<LeftOut>& leftOut, size_t shown);

// The "left_out" array of the --json outputs: source (and source_bytes) and
// reason of each left-out file.
void LeftOutJson(JsonWriter& json, const std::vector<LeftOut>& leftOut);

// "1 file", "2 files": a count with its noun in the right number.
std::string Counted(uint64_t count, const std::string& one, const std::string& many);

}  // namespace qlx::host
