// Group commit of the export: the fax files of up to GROUPCOMMIT jobs are written, put on disk
// together with their directory entries, their batch lines appended and committed at once, and
// only then are their messages deleted, under one hold of the area lock. A crash at any moment
// leaves every request in the area, queued, or both; at most the jobs of one group are queued
// twice. One job a group is the order of a job alone: fax file, batch line, deletion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/export_run.h"
#include "app/fax_job_writer.h"

class ExportGroup {
 public:
  ExportGroup(ExportRun& run, MessageBase& area);
  // A group still open is undone: its fax files and hold copies go, its messages stay.
  ~ExportGroup();
  ExportGroup(const ExportGroup&) = delete;
  ExportGroup& operator=(const ExportGroup&) = delete;

  // A message with the key is about to be handled: what the run says from here on is held
  // until the group closes, so that it comes out in job order with the lines of the deletions.
  void begin_message();
  // Takes in the job just written for the loaded message, numbered `number`, with its
  // fingerprint (see job_ledger.h).
  void add(const JobOutcome& job, int32_t number, const std::string& fingerprint);
  bool full() const { return jobs_.size() >= limit_; }

  // Closes the group: commits the fax files and their directory, appends and commits the batch
  // lines, deletes the messages (a deletion that fails is said and recorded in the ledger) and
  // writes the held output. `on_last` says that the area still stands on the message of the
  // last job, loaded. Afterwards `resume_from` is 0 when the walk goes on with seek_next, else
  // the number it goes on from.
  //
  // False when a commit failed: the jobs before the one it met are done, that job and those
  // after it are undone (their messages stay, their lines are not written), and `problem` is
  // the error line of the job it met, for the caller to say before the fatal stop. False with
  // `problem` empty when a deletion failed and the ledger could not record it (said): the run
  // must stop too.
  bool close(bool on_last, int32_t& resume_from, std::string& problem);

 private:
  struct Job {
    int32_t number = 0;
    std::string fingerprint;
    ClockSnapshot clock;  // the job's own, for the lines said about its deletion
    FaxFields fax;
    platform::Handle fax_handle = platform::kNoHandle;
    std::string fax_path, batch_line, hold_path, queued_line;
    JobRecord journal_entry;  // on record in the journal when `journaled`
    bool journaled = false;
    size_t output_end = 0;  // the held lines up to here are this job's and those before
    bool delete_failed = false;
  };
  // Found again: the message exported; gone; another message or one that does not load at its
  // number (the area stands on it); the walk failed (the area stands nowhere known).
  enum class Reload { kLoaded, kGone, kChanged, kLost };

  // The first job whose fax file or batch line could not be committed (jobs_.size(): none).
  size_t commit_files(std::string& problem);
  // Deletes the messages of jobs [0, count); true when the area stands on the last, deleted
  // or not, afterwards.
  bool delete_messages(size_t count, bool on_last);
  // Stands on the job's message again and checks that it is the one exported.
  Reload reload(const Job& job);
  // Writes the held lines of jobs [0, count) and what their deletions met; false when a
  // deletion that failed could not be recorded in the ledger either (said).
  bool release_output(size_t count);
  // With receipts on, makes the receipts of jobs [0, count) due (their fax files and batch
  // lines are on disk).
  void mark_receipts(size_t count);
  // Removes the files of jobs [from, end).
  void undo(size_t from);
  void close_handles();

  ExportRun& run_;
  MessageBase& area_;
  const size_t limit_;
  std::vector<Job> jobs_;
};
