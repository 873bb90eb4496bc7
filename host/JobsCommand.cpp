// qlxhost jobs: the publishing jobs kept in the Jobs folder, with their
// progress, so an operator sees what is left to do and what to resume.
#include "host/Commands.h"
#include "host/JobJournal.h"
#include "host/Json.h"
#include "platform/clock.h"

namespace qlx::host {

namespace {

// Shows a creation time in milliseconds as local "YYYY-MM-DD HH:MM", and zero or a negative value
// as "-". The division drops the milliseconds because LocalTime takes whole seconds.
std::string DateText(int64_t milliseconds) {
  if (milliseconds <= 0) return "-";
  const platform::CalendarTime time = platform::LocalTime(milliseconds / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute);
  return text;
}

// Writes {"jobs": [...]} with one object per job, in List's order. "created" stays in raw
// milliseconds rather than DateText's form, so a script gets a number.
void PrintJson(const std::vector<JobSummary>& jobs, const Console& console) {
  JsonWriter json(console.Out());
  json.BeginObject().Key("jobs").BeginArray();
  for (const JobSummary& job : jobs) {
    json.BeginObject()
        .Field("name", job.name)
        .Field("state", job.state)
        .Field("created", job.createdMs)
        .Field("discs", job.discs)
        .Field("published", job.published)
        .Field("not_made", job.notMade)
        .EndObject();
  }
  json.EndArray().EndObject();
}

int RunJobs(const ParsedArgs& args, const Console& console) {
  if (!args.Positionals().empty()) throw UsageError("jobs takes no arguments");
  const std::vector<JobSummary> jobs = JobJournal::List();
  // --json is handled before the empty check, so a script gets an empty "jobs" array instead of
  // the text message.
  if (args.Has("json")) {
    PrintJson(jobs, console);
    return kExitOk;
  }
  if (jobs.empty()) {
    console.Out() << "No jobs in " << JobJournal::Folder() << ".\n";
    return kExitOk;
  }
  Table table({"JOB", "CREATED", "PUBLISHED", "STATE"},
              {Table::kLeft, Table::kLeft, Table::kRight, Table::kLeft});
  for (const JobSummary& job : jobs) {
    // Only "finished" shows green. Every other state, the unreadable ones included, shows yellow.
    const bool done = job.state == "finished";
    // The PUBLISHED column reads, for example, "3 of 5": published discs out of the job's discs.
    // notMade appears only in the JSON.
    table.AddRow({job.name,
                  DateText(job.createdMs),
                  std::to_string(job.published) + " of " + std::to_string(job.discs),
                  {job.state, done ? Colour::kGreen : Colour::kYellow}});
  }
  table.Print(console);
  return kExitOk;
}

}  // namespace

Command JobsCommand() {
  Command command;
  command.name = "jobs";
  command.summary = "list the publishing jobs and their progress";
  command.help =
      "Usage: qlxhost jobs [--json]\n"
      "\n"
      "Lists the publishing jobs kept in the Jobs folder next to qlxhost: each\n"
      "job's name, when it began, how many of its discs are published, and its\n"
      "state (running, finished, stopped...). A job that did not finish goes on\n"
      "with 'qlxhost publish --resume NAME'.\n"
      "\n"
      "Options:\n"
      "  --json               print the list as JSON\n";
  command.options = {{"json", 0, false, false}};
  command.run = RunJobs;
  return command;
}

}  // namespace qlx::host
