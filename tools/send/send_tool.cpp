// relaydoc-send's frame: options, the configuration, the hand-over of the queued jobs and the
// hold commands.
//
// The hand-over never loses a job. Under the send lock (one relaydoc-send per fax directory) the
// batch file is taken as relaydoc's consumer protocol says (its lock, renamed aside to the work
// file, released). Each job of the work file is handed to the sender; a job the sender took
// gets a "done" line appended to the work file, a job it refused is first appended back to the
// batch file and then marked done. The work file goes once every job in it is done. So a
// relaydoc-send stopped at any moment leaves each job in the work file (taken up again by the
// next one, before the batch file), in the batch file, or handed over; only one stopped between
// a hand-over and its "done" line hands that job over twice.
#include "tools/send/send_tool.h"

#include <set>

#include "app/clock_log.h"
#include "app/configuration.h"
#include "app/number_rules.h"
#include "app/option_reader.h"
#include "app/receipts.h"
#include "msgbase/file_copies.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "platform/version.h"
#include "queue/batch_file.h"
#include "queue/hold_directory.h"
#include "tools/send/confined_files.h"
#include "tools/send/fax_preview.h"
#include "tools/send/fax_senders.h"
#include "tools/send/hold_queue.h"
#include "tools/send/job_queue.h"
#include "tools/send/page_renderer.h"
#include "tools/send/scratch_directory.h"
#include "tools/send/send_run.h"
#include "tools/send/sender_follow.h"

using platform::host;
namespace dos = platform::dos;

namespace {

const char* const kHelp[] = {
    "Usage: relaydoc-send [OPTIONS] [send]",
    "       relaydoc-send [OPTIONS] hold list|show FILE|release FILE [--phone NUMBER] [--force]",
    "                                    |drop FILE",
    "       relaydoc-send [OPTIONS] preview FILE --png DIR",
    "       relaydoc-send [OPTIONS] status [--all] | queue drop FILE | queue retry FILE",
    "Hands the fax jobs that relaydoc queued in its batch file to the fax sender named by",
    "SENDER in RELAYDOC.INI (HYLAFAX, MGETTY, EFAX or COMMAND with SENDCOMMAND), and looks",
    "after the jobs that relaydoc held in HOLDDIR. preview renders the pages of a fax file",
    "(a name in HOLDDIR or FAXOUT) as PNG images in DIR, as the sender would render them.",
    "status lists the jobs of the journal that are not finished (--all: and those finished",
    "in the last 7 days); queue drop takes a queued job out, queue retry gives it its tries",
    "(MAXTRIES) again, or queues a job that failed at the sender again (its file from",
    "SENTDIR).",
    "",
    "Options (\"-\" for \"/\", either case):",
    "  /C<filename>, -c FILE, --config=FILE  alternate configuration file (also /C FILE)",
    "  /L, -l, --log-to-console              display log to console",
    "  /Q, -q, --quiet                       quiet mode (suppress configuration display)",
    "  /N, -n, --dry-run                     send: show each job it would hand over and how",
    "  /?, -h, --help                        this help display",
    "  /V, -V, --version                     show the version",
    "  --phone NUMBER, --force               hold release: the number, even one that fails",
    "  --png DIR, --all                      see preview and status",
    "  --                                    the arguments after it are not options",
    "",
    "Exit codes: 0 done; 1 usage or configuration error; 3 the batch file, the work file",
    "or the journal could not be written; 4 some jobs stay queued, were held or dropped, a",
    "sent file was not moved, or a hold or queue command or a preview failed; 5 another",
    "relaydoc-send holds the fax directory; 6 a stop signal ended the run after the job at",
    "hand.",
};

constexpr const char* kCallPrefix = "@Call SENDFAX ";
constexpr const char* kDoneMark = "@Rem done ";
// After the number of a job the sender took: the next run puts the hand-over on record when a
// stop came before the journal had it.
constexpr const char* kHandedMark = " handed";
constexpr size_t kMaxBatchLine = 1024;

enum OptionId { kConfig, kQuiet, kLog, kDryRun, kHelpOption, kVersion, kPhone, kPng, kAll, kForce };

constexpr OptionSpec kOptionSpecs[] = {
    {kConfig, 'C', "config", "FILE"},
    {kQuiet, 'Q', "quiet", nullptr},
    {kLog, 'L', "log-to-console", nullptr},
    {kDryRun, 'N', "dry-run", nullptr},
    {kHelpOption, '?', "help", nullptr},
    {kHelpOption, 'H', nullptr, nullptr},
    {kVersion, 'V', "version", nullptr},
    {kPhone, 0, "phone", "NUMBER"},
    {kPng, 0, "png", "DIR"},
    {kAll, 0, "all", nullptr},
    {kForce, 0, "force", nullptr},
};

struct Options {
  enum class Action { kRun, kUsage, kVersion, kMistake } action = Action::kRun;
  bool quiet = false, log_to_console = false;
  std::string config_name, mistake, phone, png_dir;
  bool has_phone = false, has_png = false, all = false, force = false, dry_run = false;
  std::vector<std::string> words;
};

// What is wrong with the command words, or empty.
std::string command_mistake(const Options& o) {
  const std::vector<std::string>& w = o.words;
  auto extra = [&w](size_t from, const std::string& command) {
    return w.size() > from ? command + ": unexpected argument: " + printable_text(w[from]) : "";
  };
  if (w.empty() || w[0] == "send") return extra(1, "send");
  if (w[0] == "preview") {
    if (w.size() < 2) return "preview: a FILE is needed";
    if (!o.has_png) return "preview: --png DIR is needed";
    return extra(2, "preview");
  }
  if (w[0] == "status") return extra(1, "status");
  if (w[0] == "queue") {
    if (w.size() < 2) return "queue: a command is needed (drop or retry)";
    if (w[1] != "drop" && w[1] != "retry") return "Unknown command: queue " + printable_text(w[1]);
    if (w.size() < 3) return "queue " + w[1] + ": a FILE is needed";
    return extra(3, "queue " + w[1]);
  }
  if (w[0] != "hold") return "Unknown command: " + printable_text(w[0]);
  if (w.size() < 2) return "hold: a command is needed (list, show, release or drop)";
  const std::string& command = w[1];
  if (command == "list") return extra(2, "hold list");
  if (command != "show" && command != "release" && command != "drop")
    return "Unknown command: hold " + printable_text(command);
  if (w.size() < 3) return "hold " + command + ": a FILE is needed";
  return extra(3, "hold " + command);
}

Options read_send_options(const std::vector<std::string>& args) {
  Options o;
  const OptionReading reading = read_options(args, kOptionSpecs);
  for (const OptionItem& item : reading.items) {
    switch (item.id) {
      case OptionItem::kWord:
        o.words.push_back(item.text);
        break;
      case kHelpOption:
        o.action = Options::Action::kUsage;
        return o;
      case kVersion:
        o.action = Options::Action::kVersion;
        return o;
      case kQuiet:
        o.quiet = true;
        break;
      case kLog:
        o.log_to_console = true;
        break;
      case kConfig:
        o.config_name = item.text;
        break;
      case kPhone:
        o.phone = item.text;
        o.has_phone = true;
        break;
      case kPng:
        o.png_dir = item.text;
        o.has_png = true;
        break;
      case kAll:
        o.all = true;
        break;
      case kForce:
        o.force = true;
        break;
      case kDryRun:
        o.dry_run = true;
        break;
    }
  }
  o.mistake = reading.mistake;
  if (o.mistake.empty()) o.mistake = command_mistake(o);
  const bool preview = !o.words.empty() && o.words[0] == "preview";
  const bool release = o.words.size() > 1 && o.words[0] == "hold" && o.words[1] == "release";
  if (o.mistake.empty() && o.has_png && !preview) o.mistake = "--png belongs to preview";
  if (o.mistake.empty() && o.has_phone && !release) o.mistake = "--phone belongs to hold release";
  if (o.mistake.empty() && o.force && !release) o.mistake = "--force belongs to hold release";
  const bool status = !o.words.empty() && o.words[0] == "status";
  if (o.mistake.empty() && o.all && !status) o.mistake = "--all belongs to status";
  const bool send = o.words.empty() || o.words[0] == "send";
  if (o.mistake.empty() && o.dry_run && !send) o.mistake = "--dry-run belongs to send";
  if (!o.mistake.empty()) o.action = Options::Action::kMistake;
  return o;
}

// Starts the log as relaydoc does: an empty line, then the begin line, which names this
// program ("RelayDoc Send, Ver. ..." where relaydoc's says "RelayDoc, Ver. ...").
void begin_log(SendRun& run) {
  uint16_t code = 0;
  if (!open_log(run.log, &code))
    say_problem(run.log,
                with_reason("Warning: Unable to open log file " + run.settings.log_file, code));
  write_log_empty_line(run.log);
  write_begin_line(run.log);
}

void end_log(SendRun& run, const std::string& statistics) {
  // The receipts of what the command changed, and of what earlier runs left due.
  if (run.settings.receipts.enabled && !post_receipts(run.settings, run.log))
    run.receipts_failed = true;
  if (!statistics.empty()) write_log_line(run.log, statistics);
  write_log_line(run.log, "end, " + run.log.title);
  close_log(run.log);
}

// A command that did its part still ends with 4 when a receipt stays due.
int receipts_code(const SendRun& run, int code) {
  return code == kSendOk && run.receipts_failed ? kSendLeft : code;
}

// At the end of a send run: the journal rewritten without the finished jobs that status no
// longer shows, once enough of them have gathered. A failure leaves the old journal whole.
void compact_journal(SendRun& run) {
  JobJournal journal(run.settings.fax_dir, queue_file_mode(run.settings.fax_mode));
  const std::string since = journal_time_days_before(host().now(), kFinishedDays);
  bool compacted = false;
  if (const uint16_t code = journal.compact(since, kCompactSpareLines, compacted))
    write_error_line(run.log,
                     with_reason("Unable to compact journal file " + journal.path(), code));
  else if (compacted)
    write_log_line(run.log, "Journal compacted: " + std::to_string(journal.lines_read()) +
                                " lines to " + std::to_string(journal.kept_count()));
}

// The name of a fax file without its directory, for the job lines.
std::string file_name_of(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// One line of the work file.
struct WorkLine {
  std::string text;
  std::string file, phone;  // a job line's parts; empty for another line
};

bool parse_job_line(const std::string& line, std::string& file, std::string& phone) {
  const size_t n = std::string(kCallPrefix).size();
  if (line.size() <= n || upper_text(line.substr(0, n)) != upper_text(kCallPrefix)) return false;
  const std::string rest = trim_right(line.substr(n), ' ');
  // The path may hold blanks; the number, without its blanks, is the last word.
  const size_t blank = rest.rfind(' ');
  if (blank == std::string::npos || blank == 0) return false;
  file = trim_right(rest.substr(0, blank), ' ');
  phone = rest.substr(blank + 1);
  return !file.empty() && !phone.empty();
}

// Moves a handed-over fax file to SENTDIR under a name free there, or removes it. Nothing there
// is ever replaced or written through: the rename replaces nothing, and a copy to another file
// system creates its file exclusively, so a name taken meanwhile (or a planted link) moves on
// to the next one.
bool put_away(const std::string& file, const std::string& sent_dir, uint32_t mode) {
  if (sent_dir.empty()) return host().remove(file) == 0;
  const size_t sep = file.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? file : file.substr(sep + 1);
  for (int n = 0; n < 1000; ++n) {
    const std::string target = sent_dir + name + (n == 0 ? "" : "." + std::to_string(n));
    if (file_exists(target)) continue;
    const uint16_t code = move_file_new(file, target, mode);
    if (code == 0) return host().commit_directory(target) == 0;
    if (code != dos::kFileExists) return false;
  }
  return false;
}

struct SendTotals {
  int sent = 0, left = 0, not_moved = 0, refused = 0, held = 0, dropped = 0;
  bool stopped = false;    // a write failed: the rest stays in the work file
  bool signalled = false;  // a stop signal ended the run: the rest stays in the work file
};

// Keeps a refused batch line in the file of refused lines beside the batch file, and says why.
bool keep_aside(SendRun& run, const std::string& line, const std::string& reason) {
  const std::string path = run.settings.fax_dir + kRefusedName;
  write_error_line(run.log, "Batch line refused, " + reason + ": " + line);
  TextFile aside;
  uint16_t code =
      open_locked(aside, path, true, kBatchLockTries, queue_file_mode(run.settings.fax_mode));
  if (code == 0) {
    aside.write_line(line);
    code = aside.commit();
    if (code == 0 && aside.created()) code = host().commit_directory(path);
    (void)aside.close();  // committed or failed above
  }
  if (code != 0) write_error_line(run.log, "Unable to write " + path);
  return code == 0;
}

// Appends a line back to the batch file; false (said) when that failed.
bool put_back(SendRun& run, const std::string& line, SendTotals& totals) {
  if (append_batch_line(run.batch, line) == 0) return true;
  write_error_line(run.log, "Error writing batch file " + run.settings.batch_path);
  totals.stopped = true;
  return false;
}

// Marks a line of the work file done, on disk (`commit`) or written through to the system only,
// for a job whose journal record says what the mark would; false (said) when that failed.
bool mark_done(SendRun& run, TextFile& work, const std::string& work_path, size_t index,
               SendTotals& totals, bool handed = false, bool commit = true) {
  work.write_line(kDoneMark + std::to_string(index) + (handed ? kHandedMark : ""));
  if ((commit ? work.commit() : work.flush()) == 0) return true;
  write_error_line(run.log, "Unable to write work file " + work_path);
  totals.stopped = true;
  return false;
}

// Puts a job's new state on record; false (said) when that failed.
bool record(SendRun& run, JobJournal& journal, const JobRecord& job, SendTotals& totals) {
  if (journal.write(job) == 0) return true;
  write_error_line(run.log, "Unable to write journal file " + journal.path());
  totals.stopped = true;
  return false;
}

struct JobLine {
  std::string text, file, phone;
  size_t index = 0;       // in the work file, from 1
  std::string host_path;  // the fax file as this host names it, when `there`
  bool there = false;     // the fax file is where the line says
};

// A job the sender took in a run that stopped before the journal had it: on record now.
void mend_hand_over(SendRun& run, JobJournal& journal, const std::string& text,
                    SendTotals& totals) {
  std::string file, phone;
  if (!parse_job_line(text, file, phone)) return;
  const std::string name = base_name(file);
  const JobRecord* last = journal.latest(name);
  if (last && job_finished(last->state)) return;
  const JobRecord job = job_of(journal, name, phone);
  if (job.state == JobState::kQueued)
    (void)record(run, journal, moved_on(job, JobState::kHandedOver), totals);
}

// Moves a job refused MAXTRIES times to the hold directory. The held state is on record
// first, so that a run stopped in between finishes the move; a move that fails queues the job
// again.
bool hold_refused(SendRun& run, JobJournal& journal, const JobLine& line, JobRecord job,
                  SendTotals& totals) {
  const RunSettings& s = run.settings;
  if (!record(run, journal, moved_on(job, JobState::kHeld), totals)) return false;
  const std::string name = base_name(line.file);
  // The journal holds the job as held already.
  if (file_exists(line.file) && hold_fax_move(line.file, s.hold_dir, name, s.fax_mode) != 0) {
    write_error_line(run.log, "Unable to move fax file " + name + " to " + s.hold_dir);
    return record(run, journal, moved_on(job, JobState::kQueued), totals) &&
           put_back(run, line.text, totals);
  }
  write_error_line(run.log, "Fax held after " + std::to_string(job.tries) +
                                " refusals: " + job.number + " " + name);
  ++totals.held;
  return true;
}

// One job of the work file, from its state in the journal to the next one; false when the
// run must stop (said).
bool handle_job(SendRun& run, JobJournal& journal, const JobLine& line, TextFile& work,
                const std::string& work_path, SendTotals& totals) {
  const RunSettings& s = run.settings;
  const std::string name = base_name(line.file);
  const JobRecord* last = journal.latest(name);
  const std::string& host_path = line.host_path;
  const bool there = line.there;
  auto done = [&] { return mark_done(run, work, work_path, line.index, totals); };
  if (last && job_finished(last->state)) {
    // Dropped by the operator (or finished otherwise): its line has nothing left to do.
    if (last->state == JobState::kDropped && there) (void)host().remove(line.file);
    return done();
  }
  JobRecord job = job_of(journal, name, line.phone);
  if (job.state == JobState::kHandedOver) {
    // A run stopped after the hand-over had put it on record: never handed over twice.
    write_log_line(run.log, "Fax already with the sender: " + job.number + " " + name);
    if (there && !put_away(host_path, s.delivery.sent_dir, s.fax_mode)) ++totals.not_moved;
    return done();
  }
  if (job.state == JobState::kHeld) {
    // A run stopped while it moved the job to the hold directory.
    return hold_refused(run, journal, line, job, totals) && done();
  }
  if (!there) {
    const std::string reason = "fax file gone";
    if (!record(run, journal, moved_on(job, JobState::kDropped, &reason), totals)) return false;
    write_error_line(run.log, "Fax file gone, job dropped: " + job.number + " " + name);
    ++totals.dropped;
    return done();
  }
  const SendOutcome outcome =
      hand_over(s.delivery, s.fax_dir, s.left_margin,
                SendJob{host_path, line.phone, job.from, job.address, job.subject, ""});
  if (outcome.accepted) {
    // On record first, with what the sender answered: a later run finds the job with the
    // sender and never hands it over twice, so its mark needs no commit of its own (one commit
    // a job). Only a stop before the record hands the job over twice. A record that fails
    // leaves the mark on disk instead, from which the record is mended.
    const JobRecord taken = taken_job(s.delivery, job, outcome);
    if (!record(run, journal, taken, totals)) {
      (void)mark_done(run, work, work_path, line.index, totals, true);  // the run stops anyway
      return false;
    }
    if (!mark_done(run, work, work_path, line.index, totals, true, false)) return false;
    ++totals.sent;
    write_log_line(run.log, "Fax sent to sender: " + line.phone + " " + file_name_of(line.file));
    if (taken.state == JobState::kSent) write_log_line(run.log, sent_line(taken));
    if (taken.state == JobState::kHandedOver && taken.sender_job.empty())
      write_error_line(run.log, "Sender gave no job id to follow: " + job.number + " " + name);
    if (!put_away(host_path, s.delivery.sent_dir, s.fax_mode)) {
      ++totals.not_moved;
      write_error_line(run.log,
                       "Unable to move sent fax file " + line.file +
                           (s.delivery.sent_dir.empty() ? "" : " to " + s.delivery.sent_dir));
    }
    return true;
  }
  ++job.tries;
  job.reason = outcome.problem;
  if (s.delivery.max_tries > 0 && static_cast<unsigned>(job.tries) >= s.delivery.max_tries)
    return hold_refused(run, journal, line, job, totals) && done();
  if (!record(run, journal, moved_on(job, JobState::kQueued), totals) ||
      !put_back(run, line.text, totals) || !done())
    return false;
  ++totals.left;
  write_error_line(run.log, "Fax left queued: " + line.phone + " " + file_name_of(line.file));
  write_error_line(run.log, outcome.problem);
  return true;
}

// Hands over every job of the work file that is not marked done.
void send_work_file(SendRun& run, const std::string& work_path, SendTotals& totals) {
  const RunSettings& s = run.settings;
  TextFile in;
  std::vector<WorkLine> lines;
  std::set<size_t> done, handed;
  platform::FileStatus work_status;
  uint16_t code = in.open_read(work_path);
  if (code == 0) code = host().status_of(in.handle(), work_status);
  if (code != 0) {
    write_error_line(run.log, with_reason("Unable to read work file " + work_path, code));
    totals.stopped = true;
    return;
  }
  // The batch file it was: one that another user could have written is obeyed in nothing.
  const std::string batch_refusal = batch_file_refusal(work_status, s.delivery);
  for (std::string line;;) {
    const TextFile::ReadResult r = in.read_line(kMaxBatchLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    if (r == TextFile::ReadResult::kError) {
      write_error_line(run.log,
                       with_reason("Unable to read work file " + work_path, in.read_error()));
      totals.stopped = true;
      return;
    }
    if (line.rfind(kDoneMark, 0) == 0) {
      std::string number = line.substr(std::string(kDoneMark).size());
      const bool was_handed = number.ends_with(kHandedMark);
      if (was_handed) number.resize(number.size() - std::string(kHandedMark).size());
      const auto index = static_cast<size_t>(text_to_long(number));
      done.insert(index);
      if (was_handed) handed.insert(index);
      continue;
    }
    WorkLine w;
    w.text = line;
    if (!trim(line, ' ').empty()) lines.push_back(w);
  }
  (void)in.close();  // only read

  TextFile work;
  if (work.open_append(work_path, false) != 0) {
    write_error_line(run.log, "Unable to write work file " + work_path);
    totals.stopped = true;
    return;
  }
  JobJournal journal;
  if (!open_job_journal(run, journal)) {
    totals.stopped = true;
    return;
  }
  for (size_t i = 0; i < lines.size() && !totals.stopped; ++i) {
    const size_t index = i + 1;
    if (handed.count(index)) {
      mend_hand_over(run, journal, lines[i].text, totals);
      continue;
    }
    if (done.count(index)) continue;
    // A stop signal ends the run between two jobs: the job at hand was waited for and its
    // state written; the rest stays in the work file for the next run.
    if (const int signal_number = host().stop_requested()) {
      write_error_line(run.log, "Run stopped by signal " + std::to_string(signal_number) +
                                    "; the jobs not yet handed over stay in " + work_path);
      totals.signalled = true;
      break;
    }
    const WorkLine& w = lines[i];
    std::string file, phone, host_path;
    std::string refusal = batch_refusal;
    Confinement taken = Confinement::kRefused;
    const bool job = parse_job_line(w.text, file, phone);
    if (job && refusal.empty()) {
      taken = confine_file(file, s.fax_out_dir, "FAXOUT", s.delivery, refusal, host_path);
      // A sender would take a number that begins with "-" for an option.
      if (taken == Confinement::kTaken && phone[0] != '+' && !(phone[0] >= '0' && phone[0] <= '9'))
        refusal = "number does not begin with a digit";
    }
    if (!refusal.empty()) {
      // Kept aside for the operator, never handed over and never removed.
      if (!keep_aside(run, w.text, refusal)) {
        totals.stopped = true;
        break;
      }
      ++totals.refused;
      if (!mark_done(run, work, work_path, index, totals)) break;
      continue;
    }
    if (!job) {
      // Kept for the operator to see: back into the batch file.
      if (!put_back(run, w.text, totals) || !mark_done(run, work, work_path, index, totals)) break;
      ++totals.left;
      write_error_line(run.log, "Not a job line, kept: " + w.text);
      continue;
    }
    run.log.fax.phone = phone;
    handle_job(run, journal,
               JobLine{w.text, file, phone, index, host_path, taken == Confinement::kTaken}, work,
               work_path, totals);
  }
  // Every line that counts was committed, or has the journal's record behind it.
  (void)work.close();
  if (!totals.stopped && !totals.signalled && host().remove(work_path) == 0)
    (void)host().commit_directory(work_path);
}

// The send lock: one relaydoc-send at a time changes the jobs of a fax directory. 0, or the
// exit code (said).
int take_send_lock(SendRun& run, TextFile& lock) {
  const std::string lock_path = run.settings.fax_dir + kSendLockName;
  if (const uint16_t code =
          lock.open_append(lock_path, true, queue_file_mode(run.settings.fax_mode))) {
    say_problem(run.log, with_reason("Unable to open lock file " + lock_path, code));
    return kSendNotWritten;
  }
  if (lock_with_retries(lock, kRunLockTries) != 0) {
    if (host().stop_requested()) {
      say_problem(run.log, "Run stopped by a signal before it began.");
      return kSendStopped;
    }
    say_problem(run.log,
                "Another relaydoc-send is using the fax directory " + run.settings.fax_dir);
    return kSendBusy;
  }
  return 0;
}

// A queue command under the send lock, with its lines in the log.
int queue_command(SendRun& run, const std::string& command, const std::string& file) {
  TextFile lock;
  if (int code = take_send_lock(run, lock)) return code;
  begin_log(run);
  const int code = run_queue_command(run, command, file);
  end_log(run, "");
  return code == kSendOk && run.log.failed ? kSendNotWritten : receipts_code(run, code);
}

// status: first what the senders say of the jobs with them, while no send runs (a send asks
// them itself), its ends logged; then the list.
int status_command(SendRun& run, bool all) {
  TextFile lock;
  bool logged = false;
  if (lock.open_append(run.settings.fax_dir + kSendLockName, true,
                       queue_file_mode(run.settings.fax_mode)) == 0 &&
      lock_with_retries(lock, 1) == 0) {
    const FollowTotals followed = follow_jobs(run, [&] {
      begin_log(run);
      logged = true;
    });
    if (logged) end_log(run, "");
    if (followed.not_written) return kSendNotWritten;
  }
  return show_status(run, all);
}

// The dry run of send: one line per job a run would hand over, the work file's first (those
// not marked done), then the batch file's, each with its number, its fax file and the
// sender's command; nothing is locked, taken, written or logged.
int plan_jobs(SendRun& run) {
  const RunSettings& s = run.settings;
  int jobs = 0;
  bool unread = false;
  auto plan = [&](const std::string& path) {
    bool exists = false;
    if (find_file(path, exists) != 0) {
      say_problem(run.log, "Unable to search for " + path);
      unread = true;
      return;
    }
    if (!exists) return;
    TextFile in;
    if (const uint16_t code = in.open_read(path)) {
      say_problem(run.log, with_reason("Unable to read " + path, code));
      unread = true;
      return;
    }
    std::vector<std::string> lines;
    std::set<size_t> done;
    for (std::string line;;) {
      const TextFile::ReadResult r = in.read_line(kMaxBatchLine, line);
      if (r == TextFile::ReadResult::kEnd) break;
      if (r == TextFile::ReadResult::kError) {
        say_problem(run.log, with_reason("Unable to read " + path, in.read_error()));
        unread = true;
        return;
      }
      // Numbered as the hand-over numbers them: the lines that are not marks or blank.
      if (line.rfind(kDoneMark, 0) == 0) {
        done.insert(static_cast<size_t>(text_to_long(line.substr(std::string(kDoneMark).size()))));
      } else if (!trim(line, ' ').empty()) {
        lines.push_back(line);
      }
    }
    (void)in.close();  // only read
    for (size_t i = 0; i < lines.size(); ++i) {
      if (done.count(i + 1)) continue;
      std::string file, phone;
      if (!parse_job_line(lines[i], file, phone)) {
        host().console_line(printable_text("Not a job line, would be kept: " + lines[i]));
        continue;
      }
      ++jobs;
      std::string command;
      SendJob job;
      job.file = file;
      // As the hand-over dials it (INTERNATIONALPREFIX), and said beside the queued one where
      // the two differ.
      job.phone = dialled_number(s.delivery, phone);
      const std::string dialled = job.phone == phone ? "" : " (dialled " + job.phone + ")";
      for (const std::string& word :
           sender_words(s.delivery, job, {"<pages of " + file_name_of(file) + ">"}))
        command += (command.empty() ? "" : " ") + word;
      host().console_line(printable_text("Job " + std::to_string(jobs) + ": " + phone + dialled +
                                         " " + file_name_of(file) + ": " + command));
    }
  };
  plan(s.fax_dir + kSendWorkName);
  plan(s.batch_path);
  host().console_line("Dry run: jobs " + std::to_string(jobs) + "; nothing was changed.");
  return unread ? kSendLeft : kSendOk;
}

int send_jobs(SendRun& run) {
  const RunSettings& s = run.settings;
  if (s.delivery.sender.empty()) {
    say_problem(run.log, "SENDER is not set in " + s.config_file + ".");
    return kSendUsage;
  }
  if (s.delivery.sender == "COMMAND" && s.delivery.command.empty()) {
    say_problem(run.log, "SENDER=COMMAND needs SENDCOMMAND.");
    return kSendUsage;
  }
  // The pages are drawn by paps and ghostscript: without them no job could go.
  std::string paps, gs, missing;
  if (sender_renders(s.delivery) && !PageRenderer::find_programs(paps, gs, missing)) {
    say_problem(run.log, missing);
    return kSendUsage;
  }
  TextFile lock;
  if (int code = take_send_lock(run, lock)) return code;
  begin_log(run);
  const std::string work_path = s.fax_dir + kSendWorkName;
  SendTotals totals;
  bool busy = false, unsearched = false;
  {
    // A hold release cut short is ended first, so that its job is held or queued, never both.
    TextFile journal;
    const uint16_t code = open_journal(run, journal, false);
    if (code != 0 && code != dos::kFileNotFound) totals.stopped = true;
  }
  // A work file left by a relaydoc-send that stopped goes first; the batch file waits for the
  // next start, so that a job put back into it is not tried twice in one run. A search that
  // fails says nothing about it: the run then touches neither file.
  bool work_left = false;
  if (totals.stopped) {
    // The journal could not be ended: neither file is touched.
  } else if (find_file(work_path, work_left) != 0) {
    write_error_line(run.log, "Unable to search for work file " + work_path);
    unsearched = true;
  } else if (!work_left) {
    const uint16_t code = take_batch_file(s.batch_path, work_path);
    if (code == dos::kLockViolation) {
      write_error_line(run.log, "The batch file stays locked: " + s.batch_path);
      busy = true;
    } else if (code != 0 && code != dos::kFileNotFound) {
      write_error_line(run.log, with_reason("Unable to take batch file " + s.batch_path, code));
      totals.stopped = true;
    }
  }
  bool work_there = false;
  if (!busy && !unsearched && !totals.stopped) {
    if (find_file(work_path, work_there) != 0) {
      write_error_line(run.log, "Unable to search for work file " + work_path);
      unsearched = true;
    } else if (work_there) {
      send_work_file(run, work_path, totals);
    }
  }
  // Then what became of the jobs handed over before: their ends on record and in the log.
  FollowTotals followed;
  if (!busy && !totals.stopped && !totals.signalled) followed = follow_jobs(run);
  if (followed.not_written) totals.stopped = true;
  if (!busy && !totals.stopped && !totals.signalled) compact_journal(run);
  end_log(run, "Processed: Sent: " + std::to_string(totals.sent) +
                   "  Queued again: " + std::to_string(totals.left));
  if (!run.quiet)
    host().console_line("Sent: " + std::to_string(totals.sent) +
                        "  Queued again: " + std::to_string(totals.left));
  if (totals.stopped || run.log.failed) return kSendNotWritten;
  if (totals.signalled) return kSendStopped;
  if (busy) return kSendBusy;
  const bool some_left = totals.left > 0 || totals.not_moved > 0 || totals.refused > 0 ||
                         totals.held > 0 || totals.dropped > 0 || unsearched ||
                         followed.failed > 0 || followed.unanswered > 0 || run.receipts_failed;
  return some_left ? kSendLeft : kSendOk;
}

}  // namespace

int run_send_tool(const std::vector<std::string>& args) {
  const Options o = read_send_options(args);
  switch (o.action) {
    case Options::Action::kUsage:
      for (const char* line : kHelp) host().console_line(line);
      return kSendOk;
    case Options::Action::kVersion:
      host().console_line(std::string("relaydoc-send ") + RELAYDOC_VERSION);
      return kSendOk;
    case Options::Action::kMistake:
      host().error_line("relaydoc-send: " + o.mistake);
      host().error_line("Try 'relaydoc-send --help'.");
      return kSendUsage;
    case Options::Action::kRun:
      break;
  }
  const std::vector<std::string>& w = o.words;
  const bool send = w.empty() || w[0] == "send";
  const bool preview = !w.empty() && w[0] == "preview";
  // SIGTERM, SIGINT and SIGHUP end a run after the job at hand, never in its middle.
  host().catch_stop_signals();
  RunOptions options;
  options.quiet = o.quiet;
  options.log_to_console = o.log_to_console;
  options.config_name = o.config_name;
  RunLog log;
  log.program = "relaydoc-send";
  log.title = "RelayDoc Send";
  log.clock_each_line = true;
  RunSettings settings;
  if (!read_configuration(options, settings, log)) return kSendUsage;
  const RunSettings& s = settings;
  SendRun run(settings, log);
  run.quiet = o.quiet;
  run.batch.path = s.batch_path;
  run.batch.mode = queue_file_mode(s.fax_mode);
  // The number rules of the hold commands check against the prefix list: one that is there
  // but does not read (a FIFO, a link, a read error) must not let every number pass.
  const uint16_t prefixes_unread = load_prefix_list_if_there(run.prefixes, s.prefix_file);
  if (send && o.dry_run) return plan_jobs(run);
  if (send) return send_jobs(run);
  if (preview) return run_preview(run, w[1], o.png_dir);
  if (w[0] == "status") return status_command(run, o.all);
  if (w[0] == "queue") return queue_command(run, w[1], w[2]);
  HoldRequest request{w[1], w.size() > 2 ? w[2] : "", o.phone, o.has_phone, o.force};
  if (prefixes_unread && (request.command == "list" || request.command == "release")) {
    say_problem(run.log,
                with_reason("Unable to read prefix list " + s.prefix_file, prefixes_unread));
    return kSendLeft;
  }
  if (request.command == "release" || request.command == "drop") {
    if (const int code = check_held_fax(run, request.file)) return code;
    begin_log(run);
    const int code = run_hold_command(run, request);
    end_log(run, "");
    // The command was done; only its record is missing.
    return code == kSendOk && run.log.failed ? kSendNotWritten : receipts_code(run, code);
  }
  return run_hold_command(run, request);
}
