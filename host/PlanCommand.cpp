// qlxhost plan: a disc assignment through Partivo.dll, shown per disc.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/Commands.h"
#include "host/DiscTypes.h"
#include "host/FsPath.h"
#include "host/Json.h"
#include "host/Planner.h"

namespace qlx::host {

namespace {

namespace fs = std::filesystem;

// Number of characters inside the [ ] of each disc's fill bar.
constexpr int kBarWidth = 24;
// Left-out entries listed in the text output before the rest are summed up as "and N more".
constexpr size_t kLeftOutShown = 20;

struct SortChoice {
  const char* name;
  int32_t mode;
};
// Maps --sort words to the mode numbers passed to SetSortMode. The same table turns a mode back
// into its word for the output.
constexpr SortChoice kSortChoices[] = {{"size", 0}, {"name", 1}, {"time", 2}, {"none", 3}};

int32_t SortModeByName(const std::string& name) {
  for (const auto& choice : kSortChoices) {
    if (name == choice.name) return choice.mode;
  }
  // Names are matched exactly, so "Size" is refused.
  throw UsageError("--sort: '" + name + "' is not one of name, size, time, none");
}

std::string SortName(int32_t mode) {
  for (const auto& choice : kSortChoices) {
    if (mode == choice.mode) return choice.name;
  }
  // A mode that is not in the table shows as "none".
  return "none";
}

void PrintTree(const PlanDisc& disc, const Console& console) {
  for (const auto& entry : disc.entries) {
    // Level 0 is indented two spaces and each level adds two, so an entry at level 1 starts after
    // four.
    std::string indent(static_cast<size_t>(entry.level + 1) * 2, ' ');
    // Folders get a trailing slash and cyan, while files stay plain; both show their size dimmed.
    if (entry.folder) {
      console.Out() << indent << console.Paint(Printable(entry.name) + "/", Colour::kCyan) << "  "
                    << console.Paint(HumanSize(entry.size), Colour::kDim) << '\n';
    } else {
      console.Out() << indent << Printable(entry.name) << "  "
                    << console.Paint(HumanSize(entry.size), Colour::kDim) << '\n';
    }
  }
}

void PrintHuman(const PlanRequest& request, const PlanResult& result, bool verbose,
                const Console& console) {
  // discType 0 means --size gave the capacity, so there is no type name to show.
  const std::string discLabel =
      request.discType != 0 ? DiscTypeName(request.discType) : std::string("custom");
  console.Out() << "Plan: " << request.paths.size()
                << (request.paths.size() == 1 ? " item" : " items") << " on " << discLabel
                << " discs of " << HumanSize(result.capacity) << ", sorted by "
                << SortName(request.sortMode) << ", split level " << request.splitLevel << "\n\n";
  Table table({"Disc", "Files", "Folders", "Size", "Used", "", "Fill"},
              {Table::kRight, Table::kRight, Table::kRight, Table::kRight, Table::kRight,
               Table::kLeft, Table::kRight});
  for (const auto& disc : result.discs) {
    // A disc whose aligned size is 0 shows its bar yellow; every other disc shows green.
    Colour fill = disc.alignedSize == 0 ? Colour::kYellow : Colour::kGreen;
    // Disc numbers are shown counting from 1, while index counts from 0.
    table.AddRow({std::to_string(disc.index + 1),
                  std::to_string(disc.fileCount),
                  std::to_string(disc.folderCount),
                  HumanSize(disc.size),
                  HumanSize(disc.alignedSize),
                  {"[" + UsageBar(disc.alignedSize, result.capacity, kBarWidth) + "]", fill},
                  Percent(disc.alignedSize, result.capacity)});
  }
  table.Print(console);
  if (verbose) {
    for (const auto& disc : result.discs) {
      console.Out() << '\n'
                    << console.Paint("Disc " + std::to_string(disc.index + 1) + " of " +
                                         std::to_string(result.discs.size()),
                                     Colour::kBold)
                    << '\n';
      PrintTree(disc, console);
    }
  }
  const uint64_t bound = result.LowerBound();
  const uint64_t discs = result.discs.size();
  console.Out() << "\nTotal " << HumanSize(result.TotalSize()) << " in "
                << Counted(static_cast<uint64_t>(result.TotalFiles()), "file", "files") << " ("
                << HumanSize(result.TotalAlignedSize()) << " in sectors) on "
                << Counted(discs, "disc", "discs");
  // The plan is optimal when the disc count reaches the lower bound: bound 3 with 3 discs. Bound 3
  // with 4 discs prints "saves at most 1". A bound of 0 gives no verdict.
  if (bound != 0 && discs <= bound) {
    console.Out() << "; optimal";
  } else if (bound != 0) {
    // The bound may not be reachable: say what could at most be saved.
    console.Out() << "; lower bound " << Counted(bound, "disc", "discs") << ", so another order "
                  << "or split level saves at most " << discs - bound;
  }
  console.Out() << '\n';
  // The left-out items are also part of this stdout report, after WarnLeftOut has already put them
  // on stderr.
  if (!result.leftOut.empty()) {
    console.Out() << '\n'
                  << console.Paint("Left out: " + Counted(result.leftOut.size(), "file or folder",
                                                          "files or folders"),
                                   Colour::kYellow)
                  << '\n';
    for (const auto& line : LeftOutLines(result.leftOut, kLeftOutShown)) {
      console.Out() << "  " << line << '\n';
    }
  }
}

// Writes the whole plan, with one object per disc and its entries in the order CopyTree produced.
// WriteLists uses it too, so plan.json matches the --json output.
void PrintJson(const PlanRequest& request, const PlanResult& result, std::ostream& out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("disc_type");
  // With --size the type is null, and capacity alone describes the disc.
  if (request.discType != 0) {
    json.String(DiscTypeName(request.discType));
  } else {
    json.Null();
  }
  json.Field("capacity", result.capacity)
      .Field("sort", SortName(request.sortMode))
      .Field("split_level", request.splitLevel)
      .Field("disc_count", static_cast<uint64_t>(result.discs.size()))
      .Field("lower_bound", result.LowerBound())
      .Field("optimal", result.LowerBound() != 0 && result.discs.size() <= result.LowerBound())
      .Field("reserved_per_disc", result.reserved)
      .Field("total_size", result.TotalSize())
      .Field("total_aligned_size", result.TotalAlignedSize())
      .Field("total_files", result.TotalFiles());
  // left_out comes before discs, with each source written through PathFields.
  LeftOutJson(json, result.leftOut);
  json.Key("discs").BeginArray();
  for (const auto& disc : result.discs) {
    json.BeginObject()
        .Field("index", disc.index)
        .Field("files", disc.fileCount)
        .Field("folders", disc.folderCount)
        .Field("size", disc.size)
        .Field("aligned_size", disc.alignedSize);
    json.Key("entries").BeginArray();
    for (const auto& entry : disc.entries) {
      json.BeginObject()
          .Field("type", entry.folder ? "folder" : "file")
          .Field("name", entry.name)
          .Field("target", entry.targetPath);
      // Source paths may not be UTF-8, so they go through PathFields; targets are written as plain
      // strings.
      PathFields(json, "source", entry.sourcePath);
      json.Field("size", entry.size).Field("aligned_size", entry.alignedSize).EndObject();
    }
    json.EndArray().EndObject();
  }
  json.EndArray().EndObject();
  out << '\n';
}

// A path in the graft-point form of ISO authoring tools: "\\" and "=" are
// escaped with a backslash.
std::string GraftEscaped(const std::string& path) {
  // A source C:\dir\x=1 becomes C:\\dir\\x\=1, so the one unescaped = on a line marks where the
  // target ends and the source begins.
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '=') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Numbers lists from 1, zero-padded to at least two digits or to the digit count of the total.
// Index 0 of 5 gives disc-01.list and index 8 of 120 gives disc-009.list, so the names sort in
// disc order.
std::string ListName(size_t index, size_t count) {
  std::string number = std::to_string(index + 1);
  const size_t width = std::max<size_t>(2, std::to_string(count).size());
  return "disc-" + std::string(width - std::min(width, number.size()), '0') + number + ".list";
}

// Replaces whatever is at `path` (a planted link included) by a new file.
std::ofstream NewFile(const fs::path& path) {
  std::error_code error;
  // A failed remove is ignored; the open below throws if the path still cannot be written.
  fs::remove(path, error);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw JobError("cannot write " + Printable(Utf8Path(path)));
  return file;
}

void RemoveOldLists(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = Utf8Path(it->path().filename());
    // Matches disc-<something>.list, which is longer than the 10 characters of prefix and suffix
    // together. Without this, lists of an earlier, larger plan would stay, such as disc-05.list
    // beside a new three-disc plan.
    if (name.rfind("disc-", 0) == 0 && name.size() > 10 &&
        name.compare(name.size() - 5, 5, ".list") == 0) {
      std::error_code removeError;
      fs::remove(it->path(), removeError);
    }
  }
}

// One graft-point list per disc and the plan as JSON, into `folder`.
void WriteLists(const std::string& folder, const PlanRequest& request, const PlanResult& result) {
  // Line breaks are checked on every disc before the folder is touched, so a refused plan leaves
  // any earlier lists in place.
  std::vector<std::string> lineBreaks;
  for (const auto& disc : result.discs) {
    for (const auto& entry : disc.entries) {
      if (!entry.folder && (entry.sourcePath.find_first_of("\r\n") != std::string::npos ||
                            entry.targetPath.find_first_of("\r\n") != std::string::npos)) {
        lineBreaks.push_back(Printable(entry.sourcePath));
      }
    }
  }
  if (!lineBreaks.empty()) {
    // The message names the first offending source and counts the rest.
    throw JobError("a list holds one file per line; " + Printable(lineBreaks.front()) +
                   (lineBreaks.size() > 1
                        ? " and " + std::to_string(lineBreaks.size() - 1) + " more names hold"
                        : " holds") +
                   " a line break");
  }
  std::error_code error;
  // The error from create_directories is not checked here; whether a folder stands there
  // afterwards is what decides.
  fs::create_directories(FsPath(folder), error);
  if (!fs::is_directory(FsPath(folder), error))
    throw JobError("cannot make the folder " + Printable(folder));
  // Old lists are removed before the new ones are written, so only the new set remains.
  RemoveOldLists(FsPath(folder));
  for (size_t i = 0; i < result.discs.size(); ++i) {
    std::ofstream list = NewFile(FsPath(folder) / ListName(i, result.discs.size()));
    for (const auto& entry : result.discs[i].entries) {
      // Only files get a line, since their targets already hold the folder path.
      if (entry.folder) continue;
      // DiscPath gives the target a leading / and forward slashes before it is escaped.
      list << GraftEscaped(DiscPath(entry.targetPath)) << '=' << GraftEscaped(entry.sourcePath)
           << '\n';
    }
  }
  std::ofstream json = NewFile(FsPath(folder) / "plan.json");
  PrintJson(request, result, json);
  // flush reports whether the JSON reached the file.
  if (!json.flush())
    throw JobError("cannot write " + Printable(Utf8Path(FsPath(folder) / "plan.json")));
}

}  // namespace

PlanRequest PlanRequestFrom(const ParsedArgs& args) {
  PlanRequest request;
  request.paths = args.Positionals();
  // Every positional argument is a path to place.
  if (request.paths.empty()) throw UsageError("plan needs at least one PATH");
  if (args.Has("disc") && args.Has("size")) throw UsageError("give --disc or --size, not both");
  // --size sets a custom capacity and leaves discType at 0, which later code reads as a custom
  // disc.
  if (args.Has("size")) {
    request.capacity = ParseByteCount(args.Value("size"), "--size");
  } else {
    // Without either option the type is DVD.
    const std::string name = args.Value("disc", "DVD");
    request.discType = DiscTypeByName(name);
    if (request.discType == 0) {
      throw UsageError("--disc: '" + name + "' is not one of " + DiscTypeChoices());
    }
  }
  request.sortMode = SortModeByName(args.Value("sort", "name"));
  // splitLevel keeps the default from PlanRequest unless --split is given.
  if (args.Has("split")) request.splitLevel = ParseSigned32(args.Value("split"), "--split");
  request.followLinks = args.Has("follow-links");
  if (args.Has("max-files")) {
    request.maxFiles = ParseUnsigned(args.Value("max-files"), "--max-files");
    // 0 is refused here, because every input would count as too many files.
    if (request.maxFiles == 0) throw UsageError("--max-files: 0 leaves nothing to plan");
  }
  request.everyDisc = args.Values("every-disc");
  request.targetPrefix = args.Value("target");
  return request;
}

std::vector<OptionRule> PlanOptions() {
  return {{"disc", 0, true, false},          {"size", 0, true, false},
          {"sort", 0, true, false},          {"split", 0, true, false},
          {"every-disc", 0, true, true},     {"target", 0, true, false},
          {"json", 0, false, false},         {"verbose", 'v', false, false},
          {"follow-links", 0, false, false}, {"max-files", 0, true, false}};
}

Command PlanCommand() {
  Command command;
  command.name = "plan";
  command.summary = "place files and folders on discs and show the result";
  command.help =
      "Usage: qlxhost plan PATH... [options]\n"
      "\n"
      "Runs a disc assignment through Partivo.dll and shows, per disc, its files,\n"
      "folders and used space, then the total against the lower bound (the fewest\n"
      "discs the files could ever fill), or \"optimal\" when the plan meets it.\n"
      "Files and folders the plug-in leaves out (larger than a disc, unreadable,\n"
      "links that lead nowhere) are listed. Refused with exit code 1: two sources\n"
      "for one path on a disc, items inside one another, names holding a\n"
      "backslash, and links leading outside an item unless --follow-links.\n"
      "\n"
      "Options:\n"
      "  --disc TYPE          disc type: " +
      DiscTypeChoices() +
      " (default DVD);\n"
      "                       capacities follow assign_disc.ini next to qlxhost\n"
      "  --size SIZE          capacity per disc instead of a type: bytes, or with a\n"
      "                       unit: kB MB GB TB (powers of 10: 4.7GB is 4700000000)\n"
      "                       or KiB MiB GiB TiB (powers of 2: 700MiB)\n"
      "  --sort ORDER         name (default), size, time or none\n"
      "  --split N            0 (default): whole folders go where they fit, others\n"
      "                       are taken apart: the fewest discs;\n"
      "                       1: each folder inside an item starts a new disc, so\n"
      "                       every such folder costs at least one disc of its own;\n"
      "                       N: the same for each folder at depth N\n"
      "  --every-disc PATH    folder copied onto every disc (repeatable)\n"
      "  --target PREFIX      folder inside the disc image for the items\n"
      "  --follow-links       put on the discs what links leading outside an item\n"
      "                       lead to (refused otherwise)\n"
      "  --max-files N        stop when the input holds more than N files and\n"
      "                       folders (default 10000000)\n"
      "  --lists DIR          also write one list per disc, DIR/disc-01.list ...,\n"
      "                       in graft-point form (/target=source, with \\ and =\n"
      "                       escaped by a backslash) for ISO authoring tools, and\n"
      "                       DIR/plan.json\n"
      "  -v, --verbose        print each disc's tree\n"
      "  --json               print the whole result as JSON; a path that is not\n"
      "                       UTF-8 gets a \"source_bytes\" field with its bytes in hex\n";
  command.options = PlanOptions();
  // --lists is added only to this command's options, on top of PlanOptions.
  command.options.push_back({"lists", 0, true, false});
  command.run = [](const ParsedArgs& args, const Console& console) {
    PlanRequest request = PlanRequestFrom(args);
    PlanResult result = RunPlan(request, console);
    // Left-out items go to stderr first, whatever output format follows.
    WarnLeftOut(result, console);
    // Lists are written before anything goes to stdout, so a failure to write them throws before
    // the plan appears.
    if (args.Has("lists")) WriteLists(args.Value("lists"), request, result);
    if (args.Has("json")) {
      PrintJson(request, result, console.Out());
    } else {
      PrintHuman(request, result, args.Has("verbose"), console);
      if (args.Has("lists")) {
        // The confirmation belongs only to the text output; with --json, stdout holds nothing but
        // the JSON.
        console.Out() << "\nWrote " << Counted(result.discs.size(), "list", "lists")
                      << " and plan.json to " << Printable(args.Value("lists")) << ".\n";
      }
    }
    return static_cast<int>(kExitOk);
  };
  return command;
}

}  // namespace qlx::host
