#pragma once
// The records and strings of one assignment object, and the folder paths that
// both the walk and the placement build. Every record made here lives, and
// keeps its strings, until the tree goes.
#include <cstdint>
#include <string>

#include "assigndisc/AssignFile.h"
#include "assigndisc/StringArena.h"

class RecordTree {
 public:
  // A record of `kind`, created now (UTC) unless `createdUtcSeconds` is given.
  CQLXAssignFileImpl* NewRecord(int32_t kind);
  CQLXAssignFileImpl* NewRecord(int32_t kind, int64_t createdUtcSeconds);

  // Walks the names of `path` down from `start`, making the folders that are
  // missing; names are trimmed, and empty ones, "." and ".." are passed over.
  CQLXAssignFileImpl* FindOrCreatePath(CQLXAssignFileImpl* start, const std::string& path);
  // An implied folder `name` in `parent`, counted in every folder above it.
  CQLXAssignFileImpl* CreateFolder(CQLXAssignFileImpl* parent, const std::string& name);

  StringArena& Strings() { return strings_; }

 private:
  StringArena strings_;
  RecordPool records_;
};
