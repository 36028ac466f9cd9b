// Following a job to its end at the sender (see sender_follow.h).
#include "tools/send/sender_follow.h"

#include <sstream>

#include "app/clock_log.h"
#include "msgbase/file_copies.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_file.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/fax_names.h"
#include "tools/send/confined_files.h"
#include "tools/send/hold_queue.h"
#include "tools/send/job_queue.h"
#include "tools/send/scratch_directory.h"
#include "tools/send/send_tool.h"

using platform::host;

namespace {

// A longer id is refused whole, not cut to fit: 64 characters pass, 65 give an empty id.
constexpr size_t kMaxJobId = 64;
// Used by mgetty_outgoing_dir when the faxspool script can't be found or read, or sets no plain
// absolute path.
constexpr const char* kMgettyOutgoing = "/var/spool/fax/outgoing";

// The id as taken, or empty: a word of letters, digits and "._:-" that begins with neither "-"
// nor ".", short enough for a log line.
std::string checked_id(const std::string& word) {
  // A leading "-" could pass for an option once the id stands in a status command, and a leading
  // "." would let "." or ".." through as a directory name. With "/" missing from the letters
  // allowed below, an accepted id is one plain path component.
  if (word.empty() || word.size() > kMaxJobId || word[0] == '-' || word[0] == '.') return "";
  for (char c : word)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
          c == '_' || c == ':' || c == '-'))
      return "";
  return word;
}

// Blanks here are spaces and tabs; a text of nothing else gives an empty word.
std::string first_word(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const size_t end = text.find_first_of(" \t", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words of a text that stand in the columns [start, end) or run into them.
std::string word_at(const std::string& line, size_t start, size_t end) {
  // Returns the first word that overlaps the columns, since a value may be wider than its title.
  // With a title in [1, 4), the line "12345 127 S" has its first word in [0, 5): 0 < 4 and 5 > 1,
  // so "12345" is taken whole.
  for (size_t at = 0; at < line.size();) {
    const size_t from = line.find_first_not_of(' ', at);
    if (from == std::string::npos) break;
    size_t to = line.find(' ', from);
    if (to == std::string::npos) to = line.size();
    if (from < end && to > start) return line.substr(from, to - from);
    at = to;
  }
  return "";
}

// Where a title stands in the title line, as a half-open range. The width is the title's own, not
// that of the values below it, so word_at tests for overlap.
struct Column {
  size_t start = 0, end = 0;
  bool found = false;
};

// Takes the title only where it stands as a whole word. In "JID Pri S TTS Status" the search for
// "S" stops at 8; the S of "TTS" has a letter before it and that of "Status" a letter after it, so
// neither could match.
Column title_column(const std::string& titles, const std::string& title) {
  Column c;
  for (size_t at = titles.find(title); at != std::string::npos; at = titles.find(title, at + 1)) {
    const bool starts = at == 0 || titles[at - 1] == ' ';
    const bool ends = at + title.size() == titles.size() || titles[at + title.size()] == ' ';
    if (starts && ends) return Column{at, at + title.size(), true};
  }
  return c;
}

// The pages sent of "sent:total".
std::string pages_sent(const std::string& pages) {
  // "3:5" gives "3". Without a colon the whole text is tested, so "3" also gives "3"; ":5" or
  // "-:5" gives an empty text, which leaves the page count unknown.
  const std::string sent = pages.substr(0, pages.find(':'));
  return !sent.empty() && sent.find_first_not_of("0123456789") == std::string::npos ? sent : "";
}

// Lines are appended to what the caller passes in. After a read error the lines read so far stay
// there, so they count only when the result is true.
bool read_small_file(const std::string& path, std::vector<std::string>& lines) {
  TextFile in;
  if (in.open_read(path) != 0) return false;
  for (std::string line;;) {
    const TextFile::ReadResult r = in.read_line(1024, line);
    if (r == TextFile::ReadResult::kEnd) break;
    if (r == TextFile::ReadResult::kError) {
      (void)in.close();  // only read
      return false;
    }
    lines.push_back(line);
  }
  (void)in.close();  // only read
  return true;
}

// Runs one program that tells of the jobs; false (with `problem`) when it did not answer. With
// `output_file` (a new file of a scratch directory) its whole output goes there and is read
// back: a listing must not be cut where the host keeps only the first 64 KB.
bool ask_program(std::vector<std::string> words, unsigned time_limit, const std::string& role,
                 std::string& output, std::string& problem, const std::string& output_file = "") {
  std::string program;
  if (words.empty() || !find_sender_program(words[0], program)) {
    problem = role + " did not start: " + (words.empty() ? "no command" : words[0] + " not found");
    return false;
  }
  // The path that was found replaces the bare name, so the program run is the one just looked up.
  words[0] = program;
  platform::ProgramRun r;
  if (output_file.empty())
    host().run_argv(words, time_limit, r);
  else
    host().run_argv_to_file(words, time_limit, output_file, r);
  const SendOutcome outcome = program_outcome(r, program, time_limit, role);
  if (!outcome.accepted) {
    problem = outcome.problem;
    return false;
  }
  // With an output file this first value is only a placeholder: read_fax_file puts the file's
  // content in its place.
  output = r.output;
  if (!output_file.empty() && !read_fax_file(output_file, output)) {
    problem = role + " output not read: " + output_file;
    return false;
  }
  // faxstat that cannot reach its server says so on its error output and ends with 0: an
  // answer of nothing is no answer.
  if (output.find_first_not_of(" \t\r\n") == std::string::npos) {
    // The output is known to be blank here, so the only explanation left to report is what
    // last_words draws from the run itself.
    problem = role + " answered nothing: " + last_words(r);
    return false;
  }
  return true;
}

// HylaFAX's send and done queues, asked once per run: the send queue first, so that a job
// that ends between the two questions is found in the done queue, never in neither.
struct HylafaxQueues {
  // The two flags differ on failure: asked without answered means the one attempt failed. The maps
  // may then be half filled, so callers must test answered before they look a job up.
  bool asked = false, answered = false;
  std::map<std::string, SenderAnswer> sendq, doneq;
  std::string problem;

  void ask(const RunSettings& settings) {
    if (asked) return;
    // Set before the attempt, so a server that does not answer costs one wait per run and not one
    // for each job.
    asked = true;
    const DeliverySettings& s = settings.delivery;
    ScratchDirectory scratch;
    if (!scratch.make(settings.fax_dir)) {
      problem = "Unable to make a scratch directory in " + settings.fax_dir;
      return;
    }
    std::string listing;
    // The order of this list matters: asked the other way round, a job ending in between would be
    // missing from both listings and would be taken as failed.
    for (auto* queue : {&sendq, &doneq}) {
      const bool send = queue == &sendq;
      std::vector<std::string> words = {"faxstat", send ? "-s" : "-d"};
      if (!s.host.empty()) words.insert(words.end(), {"-h", s.host});
      if (!ask_program(words, s.time_limit, "faxstat", listing, problem,
                       scratch.path() + (send ? "sendq.txt" : "doneq.txt")))
        return;
      *queue = parse_faxstat(listing);
    }
    answered = true;
  }
};

}  // namespace

// Finds the sender's id in what it printed at the hand-over. An empty result means that no id was
// found or that it failed checked_id; follow_jobs then has nothing to ask after, except where the
// hand-over itself is final.
std::string sender_job_id(const DeliverySettings& s, const std::string& output) {
  const std::vector<std::string> lines = text_lines(output);
  if (s.sender == "HYLAFAX") {
    for (const std::string& line : lines) {
      // The text searched for is 14 characters long, so "request id is 42 (group id 42)" is cut to
      // "42 (group id 42)" and its first word, "42", is the id.
      const size_t at = line.find("request id is ");
      if (at != std::string::npos) return checked_id(first_word(line.substr(at + 14)));
    }
  } else if (s.sender == "MGETTY") {
    for (const std::string& line : lines) {
      // The id stands between "(->" and the next ")": a line that begins "spooling to " and holds
      // "(->F000012)" gives "F000012". A line without both marks is passed over.
      const size_t at = line.find("(->");
      if (line.rfind("spooling to ", 0) != 0 || at == std::string::npos) continue;
      const size_t end = line.find(')', at);
      if (end != std::string::npos) return checked_id(line.substr(at + 3, end - at - 3));
    }
  } else if (s.sender == "COMMAND") {
    // Read from the end, so the last "job id:" line wins over earlier ones that the command may
    // have printed. Case does not matter: "Job ID: 17 ok" gives "17".
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      const std::string text = trim(*line, ' ');
      if (lower_text(text.substr(0, 7)) == "job id:") return checked_id(first_word(text.substr(7)));
    }
  }
  return "";
}

// True where there is nobody to ask later. taken_job then records the job as sent at once, and
// follow_jobs settles a job still recorded as handed over without running a program.
bool hand_over_is_final(const DeliverySettings& s) {
  return s.sender == "EFAX" || (s.sender == "COMMAND" && s.status_command.empty());
}

JobRecord taken_job(const DeliverySettings& s, const JobRecord& job, const SendOutcome& outcome) {
  const bool final = hand_over_is_final(s);
  JobRecord taken = moved_on(job, final ? JobState::kSent : JobState::kHandedOver);
  taken.sender_job = outcome.sender_job;
  // A count is kept only when the hand-over is final; otherwise it comes from the sender's later
  // answer. Zero means no known count and leaves the record's pages as they were.
  if (final && outcome.pages > 0) taken.pages = std::to_string(outcome.pages);
  return taken;
}

std::map<std::string, SenderAnswer> parse_faxstat(const std::string& listing) {
  std::map<std::string, SenderAnswer> jobs;
  Column jid, state, pages, status;
  bool titled = false;
  for (const std::string& line : text_lines(listing)) {
    const std::string text = trim_right(line, '\r');
    // Each line is tried as the title line until one holds both "JID" and "S", so any status lines
    // printed before the table are skipped. Pages and Status may be missing; their values are then
    // left out.
    if (!titled) {
      jid = title_column(text, "JID");
      state = title_column(text, "S");
      pages = title_column(text, "Pages");
      status = title_column(text, "Status");
      titled = jid.found && state.found;
      continue;
    }
    // Blank lines and rows with no usable id drop out here.
    const std::string id = checked_id(word_at(text, jid.start, jid.end));
    if (id.empty()) continue;
    SenderAnswer a;
    const std::string letter = word_at(text, state.start, state.end);
    // Only D and F end a job. With any other letter the row is still kept, with the verdict a new
    // SenderAnswer has, so that the job counts as listed.
    if (letter == "D") {
      a.verdict = SenderVerdict::kSent;
      if (pages.found) a.pages = pages_sent(word_at(text, pages.start, pages.end));
    } else if (letter == "F") {
      a.verdict = SenderVerdict::kFailed;
      // The reason runs from the title's column to the end of the line, as it may hold several
      // words. The length test comes first because substr throws when its start lies beyond the
      // end of a short row.
      if (status.found && status.start < text.size())
        a.reason = printable_text(trim(text.substr(status.start), ' '));
      if (a.reason.empty()) a.reason = "failed at HylaFAX";
    }
    jobs[id] = a;
  }
  return jobs;
}

// The result tells whether the queue could be read, not how the job fared. False means nothing is
// known and the job must stay as it is; true with a verdict left at its start value means that
// neither marker file is there yet.
bool mgetty_job_state(const std::string& outgoing, const std::string& job_id,
                      SenderAnswer& answer) {
  answer = SenderAnswer{};
  platform::FileStatus st;
  // Checked before the job's own directory: if the whole queue is absent, for instance not
  // mounted, each job's directory would be missing too and all of them would be recorded as
  // failed.
  if (host().status(outgoing, st) != 0 || !st.directory) return false;
  // The id names a directory of the queue, never a path elsewhere.
  if (checked_id(job_id).empty() || job_id.find(':') != std::string::npos) return false;
  const std::string dir = outgoing + "/" + job_id;
  // Only the two "not found" codes mean that the job was removed. Another error, such as a refused
  // access, says nothing about the job and gives false below.
  const uint16_t code = host().status(dir, st);
  if (code == platform::dos::kFileNotFound || code == platform::dos::kPathNotFound) {
    answer.verdict = SenderVerdict::kFailed;
    answer.reason = "removed from the mgetty-fax queue";
    return true;
  }
  if (code != 0 || !st.directory) return false;
  std::vector<std::string> lines;
  bool done = false, suspended = false;
  if (find_file(dir + "/JOB.done", done) != 0 || find_file(dir + "/JOB.suspended", suspended) != 0)
    return false;
  // JOB.done is looked at first, so a job that has both files counts as sent.
  if (done) {
    if (!read_small_file(dir + "/JOB.done", lines)) return false;
    answer.verdict = SenderVerdict::kSent;
    for (const std::string& line : lines) {
      if (line.rfind("pages ", 0) != 0) continue;
      std::istringstream names(line.substr(6));
      int count = 0;
      // The page count is the number of names after "pages ": "pages f1.g3 f2.g3" gives "2".
      // Without such a line the count stays empty.
      for (std::string name; names >> name;) ++count;
      answer.pages = std::to_string(count);
    }
  } else if (suspended) {
    if (!read_small_file(dir + "/JOB.suspended", lines)) return false;
    answer.verdict = SenderVerdict::kFailed;
    for (const std::string& line : lines)
      if (line.rfind("Status ", 0) == 0) answer.reason = printable_text(trim(line.substr(7), ' '));
    if (answer.reason.empty()) answer.reason = "suspended in the mgetty-fax queue";
  }
  return true;
}

// Reads the directory from the faxspool script's own text, without running it. The assignment must
// begin at the start of its line, and the first one with a usable value wins.
std::string mgetty_outgoing_dir() {
  std::string program, script;
  if (!find_sender_program("faxspool", program) || !read_fax_file(program, script))
    return kMgettyOutgoing;
  for (const std::string& line : text_lines(script)) {
    if (line.rfind("FAX_SPOOL_OUT=", 0) != 0) continue;
    std::string value = first_word(line.substr(14));
    // Takes off one pair of matching quotes; the size test keeps a lone quote character from
    // counting as both ends.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    // A value with "$" would need the shell to work it out, and a relative one has no known base,
    // so both are passed over and the search goes on.
    if (!value.empty() && value[0] == '/' && value.find('$') == std::string::npos) return value;
  }
  return kMgettyOutgoing;
}

// The first line that is not blank decides alone. On false the answer may already be partly
// filled, as with "sent ok", so the caller must not use it.
bool parse_status_answer(const std::string& output, SenderAnswer& answer) {
  answer = SenderAnswer{};
  for (const std::string& line : text_lines(output)) {
    const std::string text = trim(trim_right(line, '\r'), ' ');
    if (text.empty()) continue;
    const std::string word = lower_text(first_word(text));
    const std::string rest = trim(text.substr(first_word(text).size()), ' ');
    if (word == "pending") return rest.empty();
    if (word == "sent") {
      answer.verdict = SenderVerdict::kSent;
      // "sent 3" gives 3 pages and a bare "sent" gives none, both accepted. For "sent ok" the
      // pages become empty, which differs from "ok", so the answer is refused.
      answer.pages = rest.find_first_not_of("0123456789") == std::string::npos ? rest : "";
      return answer.pages == rest;
    }
    if (word == "failed") {
      answer.verdict = SenderVerdict::kFailed;
      answer.reason = rest.empty() ? "failed at the sender" : printable_text(rest);
      return true;
    }
    return false;
  }
  return false;
}

// The page count is left out when unknown: "Fax sent: 5551234 22103015.001" or the same with ", 2
// pages" after it.
std::string sent_line(const JobRecord& job) {
  return "Fax sent: " + job.number + " " + job.file +
         (job.pages.empty() ? "" : ", " + job.pages + (job.pages == "1" ? " page" : " pages"));
}

std::string failed_line(const JobRecord& job) {
  return "Fax failed: " + job.number + " " + job.file + ": " + job.reason;
}

// Asks the sender about the jobs recorded as handed over, gathers those that have ended, writes
// them to the journal together and then logs them. The callback runs at most once, just before the
// first line or the journal write, so a run with nothing to tell does not call it.
FollowTotals follow_jobs(SendRun& run, const std::function<void()>& before_first_line) {
  const DeliverySettings& s = run.settings.delivery;
  FollowTotals totals;
  bool begun = !before_first_line;
  auto begin = [&] {
    if (!begun) before_first_line();
    begun = true;
  };
  JobJournal journal;
  if (!open_job_journal(run, journal)) {
    totals.not_written = true;
    return totals;
  }
  HylafaxQueues hylafax;
  std::string outgoing;
  bool mgetty_said = false;
  std::vector<JobRecord> ended;
  for (const JobRecord& job : journal.jobs()) {
    if (job.state != JobState::kHandedOver) continue;
    // A stop signal ends the questions; what was learnt so far is put on record.
    if (host().stop_requested()) break;
    SenderAnswer answer;
    if (hand_over_is_final(s)) {
      // Handed over by a run that stopped before its record said sent.
      answer.verdict = SenderVerdict::kSent;
      // Kept from the record, because the pages of a sent job are overwritten with the answer's
      // further down.
      answer.pages = job.pages;
    } else if (job.sender_job.empty()) {
      continue;  // the sender gave no id to ask after (said at the hand-over)
    } else if (s.sender == "HYLAFAX") {
      // Only the first call runs faxstat; later jobs are looked up in the listings it left. If it
      // failed, they stay handed over and the problem is reported once after the loop.
      hylafax.ask(run.settings);
      if (!hylafax.answered) continue;
      // The done queue is searched first: a job that ended between the two listings can stand in
      // both, and its done row is the newer news.
      if (const auto done = hylafax.doneq.find(job.sender_job); done != hylafax.doneq.end()) {
        answer = done->second;
        if (answer.verdict == SenderVerdict::kPending) continue;  // listed there, not yet ended
      } else if (hylafax.sendq.count(job.sender_job)) {
        continue;
      } else {
        answer.verdict = SenderVerdict::kFailed;
        answer.reason = "no longer in HylaFAX's queues";
      }
    } else if (s.sender == "MGETTY") {
      // Looked up at the first job that needs it and kept for the rest of the run;
      // mgetty_outgoing_dir does not return an empty path.
      if (outgoing.empty()) outgoing = mgetty_outgoing_dir();
      if (!mgetty_job_state(outgoing, job.sender_job, answer)) {
        // The queue is named in the log once, while each job that could not be looked up still
        // adds to unanswered.
        if (!mgetty_said)
          begin(), write_error_line(run.log, "Unable to look at fax queue " + outgoing);
        mgetty_said = true;
        ++totals.unanswered;
        continue;
      }
    } else if (s.sender == "COMMAND") {
      // Only the number and the sender's job id are filled in, so these are the values a status
      // command can rely on, as in "status --job=%J %N".
      SendJob asked;
      asked.phone = job.number;
      asked.job_id = job.sender_job;
      std::string output, problem;
      if (!ask_program(command_words(s.status_command, asked), s.time_limit, "Status command",
                       output, problem)) {
        begin();
        write_error_line(run.log, problem);
        ++totals.unanswered;
        continue;
      }
      if (!parse_status_answer(output, answer)) {
        begin();
        write_error_line(run.log, "Status command answered neither sent, failed nor pending for " +
                                      job.number + " " + job.file);
        ++totals.unanswered;
        continue;
      }
    } else {
      continue;
    }
    if (answer.verdict == SenderVerdict::kPending) continue;
    const bool sent = answer.verdict == SenderVerdict::kSent;
    ended.push_back(moved_on(job, sent ? JobState::kSent : JobState::kFailed, &answer.reason));
    if (sent) ended.back().pages = answer.pages;
  }
  // A failed faxstat adds one to unanswered, however many jobs were waiting for it.
  if (hylafax.asked && !hylafax.answered) {
    begin();
    write_error_line(run.log, hylafax.problem);
    ++totals.unanswered;
  }
  if (ended.empty()) return totals;
  // On record first, all with one commit: a run stopped after it logs nothing twice.
  begin();
  // If the write fails, none of the ended jobs is logged or counted, so the log does not claim an
  // end that the journal lacks.
  if (journal.write(ended) != 0) {
    write_error_line(run.log, "Unable to write journal file " + journal.path());
    totals.not_written = true;
    return totals;
  }
  for (const JobRecord& job : ended) {
    if (job.state == JobState::kSent) {
      write_log_line(run.log, sent_line(job));
      ++totals.sent;
    } else {
      write_error_line(run.log, failed_line(job));
      ++totals.failed;
    }
  }
  return totals;
}

namespace {

// Lets the number in a fax header match the job's whatever the spacing: "555 1234" and "5551234"
// compare equal.
std::string without_blanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The newest copy of a job's fax file in SENTDIR (the name put_away gave it: the name, then .1,
// .2, ...), confined there, whose header block names the job's number; empty when there is none.
std::string sent_copy(const SendRun& run, const JobRecord& job) {
  const std::string& dir = run.settings.delivery.sent_dir;
  if (dir.empty()) return "";
  // Counts down so that the highest suffix is met first; the plain name comes last, at 0. Gaps in
  // the numbering do no harm, and a copy that is refused or unreadable gives way to the next older
  // one.
  for (int n = 999; n >= 0; --n) {
    const std::string name = dir + job.file + (n == 0 ? "" : "." + std::to_string(n));
    std::string reason, path, text;
    if (!file_exists(name) ||
        confine_file(name, dir, "SENTDIR", run.settings.delivery, reason, path) !=
            Confinement::kTaken ||
        !read_fax_file(path, text))
      continue;
    const FaxHeader header = read_fax_header(text);
    // A file name alone does not prove that the copy belongs to this job, since several copies can
    // share it. The number must match too, or another recipient's fax could be sent again.
    if (header.found && without_blanks(header.phone) == without_blanks(job.number)) return path;
  }
  return "";
}

}  // namespace

// Puts the job's line in the batch file unless that file or the work file holds it already, so
// calling it again does not queue the fax twice. False means that the line could not be written,
// which is logged here.
bool queue_line_again(SendRun& run, const JobRecord& job) {
  const std::string line =
      "@Call SENDFAX " + run.settings.fax_out_dir + job.file + " " + job.number;
  if (holds_line(run.settings.batch_path, line) ||
      holds_line(run.settings.fax_dir + kSendWorkName, line))
    return true;
  if (append_batch_line(run.batch, line) == 0) return true;
  write_error_line(run.log, "Error writing batch file " + run.settings.batch_path);
  return false;
}

// kSendLeft means that no line was queued because the file was refused, not found or not moved;
// kSendNotWritten means that the batch file or the journal could not be written. A file already in
// FAXOUT is used where it lies, without a look at SENTDIR.
int retry_failed(SendRun& run, JobJournal& journal, const JobRecord& failed) {
  const RunSettings& s = run.settings;
  const std::string target = s.fax_out_dir + failed.file;
  std::string reason, path;
  const Confinement in_faxout =
      confine_file(target, s.fax_out_dir, "FAXOUT", s.delivery, reason, path);
  if (in_faxout == Confinement::kRefused) {
    host().error_line(printable_text("Not a fax file to send again, " + reason + ": " + target));
    return kSendLeft;
  }
  // Only a missing file is fetched from SENTDIR; one that was refused has already ended the retry
  // above, so a copy is not moved over it.
  if (in_faxout == Confinement::kMissing) {
    const std::string from = sent_copy(run, failed);
    if (from.empty()) {
      host().error_line(printable_text("The fax file of " + failed.number + " " + failed.file +
                                       " is not in SENTDIR: nothing to send again"));
      return kSendLeft;
    }
    // Moved first: a retry cut short after the move finds the file in FAXOUT and goes on.
    if (move_file_new(from, target, s.fax_mode) != 0) {
      write_error_line(run.log, "Unable to move " + from + " to " + s.fax_out_dir);
      return kSendLeft;
    }
    (void)host().commit_directory(target);  // the batch line below is what must not be lost
  }
  // The line before the record: a send run that meets the line while the job is still failed
  // on record passes over it, and the next retry finds the file in FAXOUT and queues it.
  JobRecord job = failed;
  if (!queue_line_again(run, job)) return kSendNotWritten;
  // The new attempt starts clean: an old sender id or page count would otherwise be carried over
  // from the attempt that failed.
  job.tries = 0;
  job.sender_job.clear();
  job.pages.clear();
  const std::string none;
  // If this write fails the line is already queued, but another retry does no harm:
  // queue_line_again finds the line and goes straight on to the record.
  if (journal.write(moved_on(job, JobState::kQueued, &none)) != 0) {
    write_error_line(run.log, "Unable to write journal file " + journal.path());
    return kSendNotWritten;
  }
  say_done(run, "Failed fax queued again: " + job.number + " " + job.file);
  return kSendOk;
}
