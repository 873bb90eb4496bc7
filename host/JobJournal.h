#pragma once
// The journal of a publishing job: an SQLite database in the program
// folder's Jobs/ folder, one per job name. It holds the job's settings, its
// plan (every disc's files with their sources as they were when the job
// began) and each disc's state, robot, drive and times, written in one
// transaction per change, so an interrupted job can go on where it stopped.
// The journal is locked while a job runs on it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Scheduler.h"
#include "platform/file_lock.h"

struct sqlite3;

namespace qlx::host {

struct JobFile {
  int32_t disc = 0;  // disc number
  std::string target;
  std::string source;
  uint64_t size = 0;
  int64_t modifiedMicroseconds = 0;  // of the source when the job began
};

// A job's progress as `qlxhost jobs` shows it.
struct JobSummary {
  std::string name;
  std::string state;  // "running", "finished", "stopped", or "unreadable: <why>"
  int64_t createdMs = 0;
  int32_t discs = 0;
  int32_t published = 0;
  int32_t notMade = 0;
};

class JobJournal {
 public:
  ~JobJournal();
  JobJournal(const JobJournal&) = delete;
  JobJournal& operator=(const JobJournal&) = delete;

  // The program folder's Jobs/ folder and the journal of job `name` in it.
  static std::string Folder();
  static std::string PathOf(const std::string& name);
  // Throws UsageError unless `name` is 1 to 64 letters, digits, '.', '-'
  // or '_', not starting with '.'.
  static void CheckName(const std::string& name);
  // "job-YYYYMMDD-HHMMSS" in local time, with a number added when taken.
  static std::string NewName();

  // Starts the journal of a new job. Throws JobError when the job exists
  // or the journal cannot be written.
  static std::unique_ptr<JobJournal> Create(const std::string& name,
                                            const std::map<std::string, std::string>& settings,
                                            const std::vector<DiscRecord>& discs,
                                            const std::vector<JobFile>& files);
  // Opens an existing job's journal to go on with it. Throws JobError, with
  // the file left as it was, when it is missing, in use by a running job,
  // not a journal, damaged, or written by a newer qlxhost.
  static std::unique_ptr<JobJournal> Open(const std::string& name);

  // Every job in the Jobs folder, by name.
  static std::vector<JobSummary> List();

  std::vector<DiscRecord> Discs() const;
  std::vector<JobFile> Files() const;
  std::string Setting(const std::string& key) const;
  // Each is one transaction.
  void SaveDisc(const DiscRecord& disc);
  void SetSetting(const std::string& key, const std::string& value);

 private:
  JobJournal() = default;
  void Fill(const std::string& name, const std::map<std::string, std::string>& settings,
            const std::vector<DiscRecord>& discs, const std::vector<JobFile>& files);
  void Execute(const std::string& sql) const;

  std::string path_;
  platform::FileLock lock_;  // taken before the database is opened, released after it is closed
  sqlite3* db_ = nullptr;
};

}  // namespace qlx::host
