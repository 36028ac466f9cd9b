// relaydoc-send's side of the job journal: the state each job of the work file moves on to,
// and the status and queue commands that show and change the queued jobs.
#pragma once

#include <string>

#include "queue/job_journal.h"
#include "tools/send/send_run.h"

// The journal of the fax directory, loaded; false when it cannot be read (said in the log).
bool open_job_journal(SendRun& run, JobJournal& journal);

// The job of a fax file (its name alone), unfinished, as the journal has it; a job that the
// journal lacks (queued by an earlier version) starts out queued now with the number given.
JobRecord job_of(const JobJournal& journal, const std::string& name, const std::string& phone);
// The same job in `state`, with `reason` (kept when null) and the time of the change.
JobRecord moved_on(JobRecord job, JobState state, const std::string* reason = nullptr);

// The name part of a path.
std::string base_name(const std::string& path);

// status [--all]: one line per unfinished job (queued, handed over, held); with `all` also the
// jobs finished within the last kFinishedDays days. The exit code.
inline constexpr int kFinishedDays = 7;
int show_status(SendRun& run, bool all);
// queue drop FILE, queue retry FILE: the exit code.
int run_queue_command(SendRun& run, const std::string& command, const std::string& file);

// Says what a command changed, in one line on the console (not under /Q) and in the log.
void say_done(SendRun& run, const std::string& text);
