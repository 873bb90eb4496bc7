/*
 * Keeps each job in an SQLite file in the program's Jobs folder: a key-value settings table, one
 * row per disc and the list of files to write. Create checks that the name is unused and takes the
 * file lock, then Fill builds everything in one transaction; on failure the half-made file is
 * removed. Open takes the lock before connecting and rejects files whose layout or integrity check
 * fails. A JobJournal holds its lock and connection for its whole life, and SaveDisc and
 * SetSetting write through at once. List only reads journals, and takes no locks, to summarise
 * them. Statement finalises prepared statements on every exit and turns SQLite failures into
 * JobError.
 */
#include "host/JobJournal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "host/Cli.h"
#include "host/Plugins.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace qlx::host {

namespace {

// The journal layout this qlxhost writes; a journal with a higher number
// comes from a newer qlxhost and is left alone.
constexpr int kJournalVersion = 1;
constexpr const char* kExtension = ".qlxjob";
// How long a statement waits for a reader of `qlxhost jobs` to let go.
constexpr int kBusyTimeoutMs = 5000;

// Run as one multi-statement script inside the creating transaction; user_version is then set to
// kJournalVersion.
constexpr const char* kSchema =
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE discs(number INTEGER PRIMARY KEY, plan_index INTEGER NOT NULL,"
    " files INTEGER NOT NULL, size INTEGER NOT NULL, state TEXT NOT NULL,"
    " rejects INTEGER NOT NULL, robot INTEGER NOT NULL, drive INTEGER NOT NULL,"
    " start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, error TEXT NOT NULL);"
    "CREATE TABLE files(disc INTEGER NOT NULL, target TEXT NOT NULL, source TEXT NOT NULL,"
    " size INTEGER NOT NULL, modified_us INTEGER NOT NULL);";

// A prepared statement finalised however the scope ends.
class Statement {
 public:
  // A prepare failure throws at once, with the connection's message after a "job journal: " prefix
  // that CheckJournal later strips.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      throw JobError(std::string("job journal: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Indexes start at 1, as SQLite numbers its parameters; each Bind returns the statement so calls
  // chain.
  Statement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& Bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the disc state name may
    // be destroyed before Step runs.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row; throws on failure.
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw JobError(std::string("job journal: ") + sqlite3_errmsg(db_));
  }
  // Both reset and clear bindings, so a reused insert starts each row from nothing.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // Result columns are counted from 0, unlike the parameters of Bind.
  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const {
    // A NULL column becomes an empty string; the length comes from sqlite3_column_bytes, so
    // embedded NUL bytes are kept.
    const auto* text = sqlite3_column_text(statement_, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

sqlite3* OpenDatabase(const std::string& path, int flags, const std::string& name) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails, and that handle must still be
    // closed; a null handle means SQLite could not allocate one.
    const std::string why = db == nullptr ? "out of memory" : sqlite3_errmsg(db);
    sqlite3_close(db);
    throw JobError("cannot open the journal of job '" + name + "' (" + path + "): " + why);
  }
  // The connection then retries a locked database for up to kBusyTimeoutMs before failing.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // In WAL mode this keeps every committed change through a crash of the
  // process; only a power cut may lose the last few.
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  return db;
}

// Checks that `db` is a journal this qlxhost can read, before anything is
// written to it. Throws JobError naming what is wrong.
void CheckJournal(sqlite3* db, const std::string& name, const std::string& path) {
  const std::string where = "the journal of job '" + name + "' (" + path + ")";
  int version = 0;
  try {
    // A database that never had its user_version set reports 0 and is then rejected as not a job
    // journal.
    Statement statement(db, "PRAGMA user_version");
    if (statement.Step()) version = static_cast<int>(statement.Int(0));
    Statement tables(db,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                     "('settings', 'discs', 'files')");
    // A layout this build knows must hold all three tables, or it is treated as 0; a newer layout
    // skips this test so it can be named as newer below.
    if (version <= kJournalVersion && (!tables.Step() || tables.Int(0) != 3)) version = 0;
    // quick_check's first row reads "ok" for a sound database; otherwise that row describes the
    // first problem.
    Statement check(db, "PRAGMA quick_check");
    if (check.Step() && check.Text(0) != "ok") {
      throw JobError(where + " is damaged: " + check.Text(0));
    }
  } catch (const JobError& error) {
    const std::string text = error.what();
    // Errors that already name the journal pass through; Statement errors lose their "job journal:
    // " prefix, so "job journal: <message>" becomes "<where> cannot be read: <message>".
    if (text.rfind(where, 0) == 0) throw;
    throw JobError(where + " cannot be read: " + text.substr(text.find(": ") + 2));
  }
  // The newer-layout message comes first, so such a journal is not called "not a job journal".
  if (version > kJournalVersion) {
    throw JobError(where + " was written by a newer qlxhost (layout " + std::to_string(version) +
                   "); use that version to go on with it");
  }
  if (version < kJournalVersion) throw JobError(where + " is not a job journal");
}

DiscRecord DiscFrom(const Statement& row) {
  DiscRecord disc;
  disc.number = static_cast<int32_t>(row.Int(0));
  disc.planIndex = static_cast<int32_t>(row.Int(1));
  disc.files = row.Int(2);
  disc.size = static_cast<uint64_t>(row.Int(3));
  // A state name this build does not know reads back as kWaiting.
  if (!DiscStateByName(row.Text(4), disc.state)) disc.state = DiscState::kWaiting;
  disc.rejects = static_cast<int32_t>(row.Int(5));
  disc.robot = static_cast<int32_t>(row.Int(6));
  disc.drive = static_cast<int32_t>(row.Int(7));
  disc.startMs = row.Int(8);
  disc.endMs = row.Int(9);
  disc.lastError = row.Text(10);
  return disc;
}

// Ordered by disc number, so Discs returns discs in that order.
constexpr const char* kSelectDiscs =
    "SELECT number, plan_index, files, size, state, rejects, robot, drive, start_ms, end_ms, "
    "error FROM discs ORDER BY number";

}  // namespace

JobJournal::~JobJournal() {
  sqlite3_close(db_);  // before the lock goes (member order releases it after)
}

std::string JobJournal::Folder() { return ProgramFolder() + "Jobs"; }

std::string JobJournal::PathOf(const std::string& name) {
  return Folder() + platform::kPathSeparator + name + kExtension;
}

void JobJournal::CheckName(const std::string& name) {
  // The character set holds no path separator and a leading dot is refused, so a name always makes
  // a plain file name inside the Jobs folder.
  const bool allowed = !name.empty() && name.size() <= 64 && name[0] != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
                       });
  if (!allowed) {
    throw UsageError("job name '" + name +
                     "': use 1 to 64 letters, digits, '.', '-' or '_' (not starting with '.')");
  }
}

std::string JobJournal::NewName() {
  const platform::CalendarTime now = platform::LocalNow();
  char text[32];
  // The name is built from local time as job-YYYYMMDD-HHMMSS.
  std::snprintf(text, sizeof text, "job-%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  std::string name = text;
  // When a journal of that name exists, -2, -3 and so on are appended until a free name is found.
  for (int n = 2; platform::GetAttributes(PathOf(name)).exists; ++n) {
    name = std::string(text) + "-" + std::to_string(n);
  }
  return name;
}

std::unique_ptr<JobJournal> JobJournal::Create(const std::string& name,
                                               const std::map<std::string, std::string>& settings,
                                               const std::vector<DiscRecord>& discs,
                                               const std::vector<JobFile>& files) {
  platform::MakeDirectory(Folder());
  std::unique_ptr<JobJournal> journal(new JobJournal());
  journal->path_ = PathOf(name);
  // A job is never created over an existing journal; the message points to --resume instead.
  if (platform::GetAttributes(journal->path_).exists) {
    throw JobError("job '" + name + "' exists already (" + journal->path_ +
                   "); go on with it with --resume " + name + " or choose another --job name");
  }
  // Any lock result other than kLocked stops creation before anything is written.
  if (journal->lock_.TryLock(journal->path_, true) != platform::LockResult::kLocked) {
    throw JobError("cannot create the journal " + journal->path_);
  }
  try {
    journal->Fill(name, settings, discs, files);
  } catch (const JobError&) {
    // The connection is closed and cleared here, so the destructor does not close it again; the
    // lock goes later, with the object.
    sqlite3_close(journal->db_);
    journal->db_ = nullptr;
    platform::RemoveFile(journal->path_);  // a half-made journal is no job
    throw;
  }
  return journal;
}

void JobJournal::Fill(const std::string& name, const std::map<std::string, std::string>& settings,
                      const std::vector<DiscRecord>& discs, const std::vector<JobFile>& files) {
  db_ = OpenDatabase(path_, SQLITE_OPEN_READWRITE, name);
  // Journal mode is set before BEGIN, since SQLite does not switch it inside a transaction;
  // tables, settings, discs and files then commit together.
  Execute("PRAGMA journal_mode = WAL");
  Execute("BEGIN");
  Execute(kSchema);
  Execute("PRAGMA user_version = " + std::to_string(kJournalVersion));
  for (const auto& [key, value] : settings) SetSetting(key, value);
  for (const DiscRecord& disc : discs) SaveDisc(disc);
  // One prepared insert serves every file, reset between rows.
  Statement insert(db_, "INSERT INTO files VALUES (?, ?, ?, ?, ?)");
  for (const JobFile& file : files) {
    insert.Bind(1, file.disc).Bind(2, file.target).Bind(3, file.source);
    insert.Bind(4, static_cast<int64_t>(file.size)).Bind(5, file.modifiedMicroseconds);
    insert.Step();
    insert.Reset();
  }
  Execute("COMMIT");
}

std::unique_ptr<JobJournal> JobJournal::Open(const std::string& name) {
  std::unique_ptr<JobJournal> journal(new JobJournal());
  journal->path_ = PathOf(name);
  // The lock comes before the connection, so a journal another qlxhost is running reports kBusy
  // and is never touched.
  switch (journal->lock_.TryLock(journal->path_, false)) {
    case platform::LockResult::kLocked:
      break;
    case platform::LockResult::kMissing:
      throw JobError("no job '" + name + "' (no journal " + journal->path_ + ")");
    case platform::LockResult::kBusy:
      throw JobError("job '" + name + "' is running in another qlxhost; wait for it to end");
    case platform::LockResult::kRefused:
      throw JobError("cannot use the journal " + journal->path_ +
                     " (not a file of yours, or not readable and writable)");
  }
  journal->db_ = OpenDatabase(journal->path_, SQLITE_OPEN_READWRITE, name);
  // If the check throws, the returned pointer is never made; the unique_ptr destroys the object,
  // closing the connection before the lock is released.
  CheckJournal(journal->db_, name, journal->path_);
  return journal;
}

std::vector<JobSummary> JobJournal::List() {
  std::vector<JobSummary> jobs;
  const std::string pattern = std::string("*") + kExtension;
  for (const auto& entry : platform::FindEntries(Folder(), pattern)) {
    if (entry.isDirectory) continue;
    JobSummary job;
    // The file name minus its extension gives the job name, e.g. "night.qlxjob" becomes "night".
    job.name = entry.name.substr(0, entry.name.size() - std::char_traits<char>::length(kExtension));
    const std::string path = PathOf(job.name);
    // A journal whose lock is held elsewhere is shown as running, whatever state it stores.
    const bool running = platform::FileLock::IsHeldElsewhere(path);
    sqlite3* db = nullptr;
    try {
      // Opened read-only and without the lock, so journals of running jobs can still be listed.
      db = OpenDatabase(path, SQLITE_OPEN_READONLY, job.name);
      CheckJournal(db, job.name, path);
      Statement counts(db,
                       "SELECT count(*), sum(state = 'published'), sum(state = 'not made') "
                       "FROM discs");
      counts.Step();
      job.discs = static_cast<int32_t>(counts.Int(0));
      job.published = static_cast<int32_t>(counts.Int(1));
      job.notMade = static_cast<int32_t>(counts.Int(2));
      Statement created(db, "SELECT value FROM settings WHERE key = 'created_ms'");
      // created_ms is stored as text in the settings table and parsed back with atoll.
      if (created.Step()) job.createdMs = std::atoll(created.Text(0).c_str());
      Statement state(db, "SELECT value FROM settings WHERE key = 'state'");
      // A journal with no stored state setting is shown as "stopped".
      job.state = running ? "running" : state.Step() ? state.Text(0) : "stopped";
    } catch (const JobError& error) {
      // A journal that cannot be opened or checked is still listed, with the reason in its state.
      job.state = std::string("unreadable: ") + error.what();
    }
    // Closed on both paths; db stays null when opening failed before a handle existed.
    sqlite3_close(db);
    jobs.push_back(job);
  }
  // Listed in name order, whatever order FindEntries returns.
  std::sort(jobs.begin(), jobs.end(),
            [](const JobSummary& a, const JobSummary& b) { return a.name < b.name; });
  return jobs;
}

std::vector<DiscRecord> JobJournal::Discs() const {
  std::vector<DiscRecord> discs;
  Statement select(db_, kSelectDiscs);
  while (select.Step()) discs.push_back(DiscFrom(select));
  return discs;
}

std::vector<JobFile> JobJournal::Files() const {
  std::vector<JobFile> files;
  // With no ORDER BY, rows come back in the order SQLite yields them.
  Statement select(db_, "SELECT disc, target, source, size, modified_us FROM files");
  while (select.Step()) {
    JobFile file;
    file.disc = static_cast<int32_t>(select.Int(0));
    file.target = select.Text(1);
    file.source = select.Text(2);
    file.size = static_cast<uint64_t>(select.Int(3));
    file.modifiedMicroseconds = select.Int(4);
    files.push_back(file);
  }
  return files;
}

std::string JobJournal::Setting(const std::string& key) const {
  Statement select(db_, "SELECT value FROM settings WHERE key = ?");
  select.Bind(1, key);
  // A missing key reads back as an empty string, the same as a stored empty value.
  return select.Step() ? select.Text(0) : std::string();
}

void JobJournal::SaveDisc(const DiscRecord& disc) {
  // Keyed on the disc number, so saving a disc again replaces its whole row.
  Statement upsert(db_, "INSERT OR REPLACE INTO discs VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  upsert.Bind(1, disc.number).Bind(2, disc.planIndex).Bind(3, disc.files);
  upsert.Bind(4, static_cast<int64_t>(disc.size)).Bind(5, std::string(DiscStateName(disc.state)));
  upsert.Bind(6, disc.rejects).Bind(7, disc.robot).Bind(8, disc.drive);
  upsert.Bind(9, disc.startMs).Bind(10, disc.endMs).Bind(11, disc.lastError);
  upsert.Step();
}

void JobJournal::SetSetting(const std::string& key, const std::string& value) {
  // Keyed on the setting name, so setting a key again replaces its value.
  Statement upsert(db_, "INSERT OR REPLACE INTO settings VALUES (?, ?)");
  upsert.Bind(1, key).Bind(2, value);
  upsert.Step();
}

void JobJournal::Execute(const std::string& sql) const {
  char* message = nullptr;
  // sqlite3_exec runs every statement in `sql`, as the schema script needs; its error text is
  // allocated by SQLite and freed with sqlite3_free.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw JobError("job journal " + path_ + ": " + why);
  }
}

}  // namespace qlx::host
