// Group commit of the export (see export_group.h).
#include "app/export_group.h"

#include "app/clock_log.h"
#include "msgbase/area_lock.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/job_ledger.h"

using platform::host;

ExportGroup::ExportGroup(ExportRun& run, MessageBase& area)
    : run_(run),
      area_(area),
      limit_(run.settings.group_commit < 1 ? 1 : run.settings.group_commit) {
  jobs_.reserve(limit_);
}

ExportGroup::~ExportGroup() {
  undo(0);
  close_handles();
  run_.log.holding = false;
}

void ExportGroup::begin_message() {
  // Nothing waits for a commit: what was said so far goes out now.
  if (jobs_.empty()) release_held_output(run_.log, run_.log.held.size());
  run_.log.holding = true;
}

void ExportGroup::add(const JobOutcome& job, int32_t number, const std::string& fingerprint) {
  Job j;
  j.number = number;
  j.fingerprint = fingerprint;
  j.clock = run_.log.clock;
  j.fax = run_.log.fax;
  j.fax_handle = job.fax_handle;
  // Its data goes to disk while the group's other jobs are written: their commits then wait
  // for little.
  if (j.fax_handle != platform::kNoHandle) host().start_commit(j.fax_handle);
  j.fax_path = run_.job.path;
  j.batch_line = job.batch_line;
  j.queued_line = job.queued_line;
  j.hold_path = job.hold_path;
  j.journal_entry = job.journal_entry;
  j.journaled = job.journaled;
  j.output_end = run_.log.held.size();
  jobs_.push_back(std::move(j));
}

void ExportGroup::close_handles() {
  for (Job& job : jobs_) {
    if (job.fax_handle == platform::kNoHandle) continue;
    (void)host().close(job.fax_handle);  // only on the way out: the file is removed
    job.fax_handle = platform::kNoHandle;
  }
}

size_t ExportGroup::commit_files(std::string& problem) {
  size_t failed = jobs_.size();
  // Each file is committed in turn: the system writes them all out while the first is waited
  // for, so that the others are on disk by the time their turn comes.
  for (size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (job.fax_handle == platform::kNoHandle) continue;
    const uint16_t committed = host().commit(job.fax_handle);
    const uint16_t closed = host().close(job.fax_handle);
    job.fax_handle = platform::kNoHandle;
    if (committed != 0 || closed != 0) {
      failed = i;
      problem = with_reason("Error closing output file " + job.fax_path,
                            committed != 0 ? committed : closed);
      break;
    }
  }
  close_handles();
  size_t first_queued = failed;
  std::vector<std::string> lines;
  for (size_t i = 0; i < failed; ++i) {
    if (jobs_[i].batch_line.empty()) continue;
    if (lines.empty()) first_queued = i;
    lines.push_back(jobs_[i].batch_line);
  }
  if (lines.empty()) {
    mark_receipts(failed);
    return failed;
  }
  // Their names are on disk too before a batch line names them: one directory holds them all.
  if (const uint16_t code = host().commit_directory(jobs_[first_queued].fax_path)) {
    problem = with_reason("Error closing output file " + jobs_[first_queued].fax_path, code);
    return first_queued;
  }
  // The jobs are on record in the journal before a sender can meet them, all with one commit.
  std::vector<JobRecord> entries;
  for (size_t i = first_queued; i < failed; ++i)
    if (!jobs_[i].batch_line.empty()) entries.push_back(jobs_[i].journal_entry);
  if (run_.journal.write(entries) != 0) {
    problem = "Error writing journal file " + run_.journal.path();
    return first_queued;
  }
  for (size_t i = first_queued; i < failed; ++i)
    if (!jobs_[i].batch_line.empty()) jobs_[i].journaled = true;
  if (const uint16_t code = append_batch_lines(run_.batch, lines)) {
    problem = with_reason("Error writing batch file " + run_.settings.batch_path, code);
    return first_queued;
  }
  mark_receipts(failed);
  return failed;
}

ExportGroup::Reload ExportGroup::reload(const Job& job) {
  if (area_.seek_first(job.number) != 0) return Reload::kLost;
  // Another program deleted it meanwhile: its job is done all the same.
  if (!area_.seek_found()) return Reload::kGone;
  if (area_.load_header() != 0) return Reload::kChanged;
  if (area_.msg_number() != job.number) return Reload::kGone;
  uint32_t crc = 0;
  if (read_body(area_, nullptr, crc) != 0) return Reload::kChanged;
  // A message changed since it was exported is not deleted: the ledger keeps its job.
  return message_fingerprint(run_.settings.area_id, area_, crc) == job.fingerprint
             ? Reload::kLoaded
             : Reload::kChanged;
}

bool ExportGroup::delete_messages(size_t count, bool on_last) {
  if (count == 0) return false;
  // One hold of the lock for the group's deletions, with the look at each message: what they
  // share (the Squish index, a base header) is written once, when the lock is given back, and
  // a crash among them leaves a state that the repair of each format takes back or forward.
  AreaLock lock(area_);
  if (!lock.held()) {
    // Another program holds it: each deletion would wait for it in vain.
    for (size_t i = 0; i < count; ++i) jobs_[i].delete_failed = true;
    return on_last;
  }
  bool stands_on_last = false;
  std::vector<bool> deleted(count, false);
  for (size_t i = 0; i < count; ++i) {
    Job& job = jobs_[i];
    // A job alone is still loaded; any other is found again under the lock.
    const Reload found = count == 1 && on_last ? Reload::kLoaded : reload(job);
    stands_on_last =
        (found == Reload::kLoaded || found == Reload::kChanged) && i + 1 == jobs_.size();
    if (found == Reload::kGone) continue;
    job.delete_failed = found != Reload::kLoaded || area_.delete_message() != 0;
    deleted[i] = !job.delete_failed;
  }
  // The deletions are put on disk with the lock's release: when that failed, none is sure.
  if (!lock.release())
    for (size_t i = 0; i < count; ++i)
      if (deleted[i]) jobs_[i].delete_failed = true;
  return stands_on_last;
}

bool ExportGroup::release_output(size_t count) {
  bool ledger_failed = false;
  const ClockSnapshot clock = run_.log.clock;
  const FaxFields fax = run_.log.fax;
  size_t released = 0;
  for (size_t i = 0; i < count; ++i) {
    const Job& job = jobs_[i];
    release_held_output(run_.log, job.output_end - released);
    released = job.output_end;
    // Said as when the job was written, now that its batch line is on disk.
    run_.log.holding = false;
    run_.log.clock = job.clock;
    run_.log.fax = job.fax;
    if (!job.queued_line.empty()) write_log_line(run_.log, job.queued_line);
    if (!job.delete_failed) continue;
    // Recorded, so that no later run sends the fax again.
    write_error_line(run_.log, "Unable to delete message " + std::to_string(job.number));
    run_.state.messages_left = true;
    if (ledger_add(run_.ledger, job.fingerprint)) continue;
    // Neither the deletion nor the ledger worked: the run must stop, or each later job would
    // be faxed again by the next run.
    write_error_line(run_.log, "Unable to write ledger file " + run_.ledger.path);
    ledger_failed = true;
  }
  run_.log.clock = clock;
  run_.log.fax = fax;
  return !ledger_failed;
}

void ExportGroup::mark_receipts(size_t count) {
  if (!run_.settings.receipts.enabled) return;
  // Due once the jobs are queued or held for good, before their messages go: a crash before
  // leaves each message to a new job, one after leaves its job with its receipt.
  std::vector<JobRecord> done;
  for (size_t i = 0; i < count; ++i)
    if (jobs_[i].journaled) done.push_back(jobs_[i].journal_entry);
  if (mark_receipts_due(run_.journal, done) == 0) return;
  write_error_line(run_.log, "Unable to write journal file " + run_.journal.path() + ": " +
                                 std::to_string(done.size()) + " receipts not posted");
  run_.state.receipts_failed = true;
}

void ExportGroup::undo(size_t from) {
  std::vector<JobRecord> recorded;
  for (size_t i = from; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    // Files of this run that no batch line names; their messages stay for the next run.
    (void)host().remove(job.hold_path.empty() ? job.fax_path : job.hold_path);
    if (job.journaled) recorded.push_back(job.journal_entry);
    job.journaled = false;
  }
  if (!recorded.empty()) drop_journal_entries(run_, recorded, "not exported: the run stopped");
}

bool ExportGroup::close(bool on_last, int32_t& resume_from, std::string& problem) {
  resume_from = 0;
  problem.clear();
  const size_t done = commit_files(problem);
  const bool stands_on_last = delete_messages(done, on_last);
  if (done == jobs_.size() && !jobs_.empty() && !stands_on_last)
    resume_from = jobs_.back().number + 1;
  const bool recorded = release_output(done);
  if (done < jobs_.size()) {
    // The lines the failed job said before its commit; nothing said after it is kept.
    const size_t before = done == 0 ? 0 : jobs_[done - 1].output_end;
    release_held_output(run_.log, jobs_[done].output_end - before);
    run_.log.held.clear();
    undo(done);
  } else {
    release_held_output(run_.log, run_.log.held.size());
  }
  run_.log.holding = false;
  jobs_.clear();
  return problem.empty() && recorded;
}
