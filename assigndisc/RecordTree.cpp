/*
 * Builds folder paths inside the image. FindOrCreatePath splits a path on either slash and walks
 * down from `start`, reusing a child folder of the same name or making it through CreateFolder.
 * CreateFolder joins the parent's target path and the name with "\" in the string arena and counts
 * the new folder in every folder above it.
 */
#include "assigndisc/RecordTree.h"

#include <Poco/StringTokenizer.h>
#include <Poco/Timezone.h>

#include "assigndisc/PathRules.h"

namespace {

// Local wall-clock time written as if it were UTC.
int64_t NowLocalSeconds() { return UtcNowSeconds() + Poco::Timezone::tzd(); }

}  // namespace

CQLXAssignFileImpl* RecordTree::NewRecord(int32_t kind) {
  return records_.Make(kind, UtcNowSeconds());
}

CQLXAssignFileImpl* RecordTree::NewRecord(int32_t kind, int64_t createdUtcSeconds) {
  return records_.Make(kind, createdUtcSeconds);
}

CQLXAssignFileImpl* RecordTree::FindOrCreatePath(CQLXAssignFileImpl* start,
                                                 const std::string& path) {
  const Poco::StringTokenizer names(
      path, "/\\", Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
  CQLXAssignFileImpl* current = start;
  for (const std::string& name : names) {
    // A name IsImageFolderName rejects is skipped, and the walk stays at the current folder.
    if (!IsImageFolderName(name)) continue;
    CQLXAssignFileImpl* next = current->FindFolder(name);
    current = next ? next : CreateFolder(current, name);
  }
  return current;
}

CQLXAssignFileImpl* RecordTree::CreateFolder(CQLXAssignFileImpl* parent, const std::string& name) {
  CQLXAssignFileImpl* folder = NewRecord(ASSIGN_TYPE_DIR);
  folder->targetPath = strings_.Store(parent->targetPath, "\\", name, &folder->name);
  folder->parentPath = parent->targetPath;
  folder->modified = NowLocalSeconds();
  folder->parent = parent;
  parent->AppendFolder(folder);
  // The loop starts at `parent` itself, so making "c" under root\a\b adds one to b, a and the root
  // alike.
  for (CQLXAssignFileImpl* above = parent; above; above = above->parent) {
    ++above->totalDirCount;
  }
  return folder;
}
