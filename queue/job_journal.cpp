// The job journal (see job_journal.h).
#include "queue/job_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "msgbase/file_helpers.h"
#include "msgbase/text_file.h"
#include "msgbase/text_helpers.h"
#include "platform/civil_days.h"
#include "queue/batch_file.h"

using platform::host;
namespace dos = platform::dos;

namespace {

// Indexed by JobState, so the order must follow the enum. The journal lines hold these words too:
// renaming one would make lines already written undecodable.
constexpr const char* kStateNames[] = {"queued", "handed-over", "sent",
                                       "failed", "held",        "dropped"};
constexpr const char* kCheckField = " check=";
constexpr char kCtrlZ = 26;
// A journal of this size holds some hundred thousand jobs; a larger one is not read.
constexpr int64_t kMaxJournal = 256 * 1024 * 1024;
constexpr size_t kReadBlock = 64 * 1024;

void append_escaped(std::string& out, const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  for (char c : text) {
    // Taken as unsigned, since a byte above 127 can be negative as a plain char and would then
    // fall under the bound of 32. Such bytes pass through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127 || c == '%' || c == '=') {
      out += '%';
      // The high four bits come first: a blank, 32, becomes %20 and a percent sign, 37, becomes
      // %25.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes append_escaped, taking hex digits of either case. A digit position past the end counts as
// -1, so a text ending in %2 is refused and not read beyond its end. On false, `out` holds only
// the part before the bad escape.
bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

uint32_t text_crc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) crc = crc32_update(crc, static_cast<uint8_t>(c));
  return ~crc;
}

// Width and capitals matter: record_words compares this text with the line's check as a string, so
// the same value in lower case fails.
std::string hex8(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// Only the value is escaped. A key must hold no blank, equals sign or percent sign, because
// record_words splits at the first two and does not unescape keys.
void field(std::string& out, const char* key, const std::string& value) {
  out += ' ';
  out += key;
  out += '=';
  append_escaped(out, value);
}

// The receipt mark's apply builds the same text by hand from file, newline and queued time, so a
// change here has to be made there too.
std::string job_key(const JobRecord& r) { return r.file + '\n' + r.queued; }

void release(TextFile& file) {
  (void)host().unlock_whole(file.handle());  // the close releases it in any case
  (void)file.close();
}

}  // namespace

const char* job_state_name(JobState state) { return kStateNames[static_cast<int>(state)]; }

// Leaves `state` untouched when no name matches. The bound of 6 is the length of kStateNames and
// has to grow with it.
bool parse_job_state(const std::string& text, JobState& state) {
  for (int i = 0; i < 6; ++i) {
    if (text == kStateNames[i]) {
      state = static_cast<JobState>(i);
      return true;
    }
  }
  return false;
}

bool job_finished(JobState state) {
  return state == JobState::kSent || state == JobState::kFailed || state == JobState::kDropped;
}

namespace {

// The name and the key=value words of a whole line of `kind` ("job ", "receipt "), unescaped;
// false for a line that is none (cut short, changed by hand, or badly escaped).
bool record_words(const std::string& line, const std::string& kind, std::string& file,
                  std::vector<std::pair<std::string, std::string>>& words) {
  // Blanks and equals signs inside values are escaped, so this text can match only a field of its
  // own, and the search from the end takes the last one.
  const size_t check = line.rfind(kCheckField);
  if (check == std::string::npos || line.rfind(kind, 0) != 0) return false;
  const std::string body = line.substr(0, check);
  // The checksum covers all that stands before the blank of the check field, just as the encoders
  // take it before they add that field. Comparing the whole rest of the line also refuses anything
  // after the eight digits.
  if (line.substr(check + std::string(kCheckField).size()) != hex8(text_crc(body))) return false;
  size_t start = kind.size();
  bool first = true;
  // When `start` equals the size, one more, empty word is read. A body of only the kind fails
  // there on its empty file name, where a strict comparison would let it through; a trailing blank
  // fails on the missing equals sign.
  while (start <= body.size()) {
    size_t end = body.find(' ', start);
    if (end == std::string::npos) end = body.size();
    const std::string word = body.substr(start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      if (!unescape(word, file) || file.empty()) return false;
      continue;
    }
    const size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    std::string value;
    if (!unescape(word.substr(eq + 1), value)) return false;
    words.emplace_back(word.substr(0, eq), value);
  }
  return true;
}

}  // namespace

std::string encode_job_record(const JobRecord& r) {
  std::string line = "job ";
  append_escaped(line, r.file);
  field(line, "state", job_state_name(r.state));
  field(line, "tries", std::to_string(r.tries));
  field(line, "number", r.number);
  field(line, "from", r.from);
  field(line, "address", r.address);
  field(line, "msgid", r.msgid);
  field(line, "area", r.area);
  field(line, "subject", r.subject);
  field(line, "jobid", r.sender_job);
  // Left out when empty, as gateway and charset are below; decoding then gives the same empty
  // string. The other fields are written even when empty.
  if (!r.pages.empty()) field(line, "pages", r.pages);
  field(line, "reason", r.reason);
  field(line, "queued", r.queued);
  field(line, "changed", r.changed);
  field(line, "receipts", r.receipts);
  if (!r.gateway.empty()) field(line, "gateway", r.gateway);
  if (!r.charset.empty()) field(line, "charset", r.charset);
  return line + kCheckField + hex8(text_crc(line));
}

// Starts from a fresh record, so keys that the line lacks keep their defaults. When a key occurs
// twice the last one counts. On false, `r` can be partly filled and must not be used.
bool decode_job_record(const std::string& line, JobRecord& r) {
  r = JobRecord{};
  std::vector<std::pair<std::string, std::string>> words;
  if (!record_words(line, "job ", r.file, words)) return false;
  bool has_state = false;
  for (const auto& [key, value] : words) {
    if (key == "state") {
      if (!parse_job_state(value, r.state)) return false;
      has_state = true;
    } else if (key == "tries") {
      int32_t n = 0;
      if (!parse_long(value, n) || n < 0) return false;
      r.tries = n;
    } else if (key == "number") {
      r.number = value;
    } else if (key == "from") {
      r.from = value;
    } else if (key == "address") {
      r.address = value;
    } else if (key == "msgid") {
      r.msgid = value;
    } else if (key == "area") {
      r.area = value;
    } else if (key == "subject") {
      r.subject = value;
    } else if (key == "jobid") {
      r.sender_job = value;
    } else if (key == "pages") {
      r.pages = value;
    } else if (key == "reason") {
      r.reason = value;
    } else if (key == "queued") {
      r.queued = value;
    } else if (key == "changed") {
      r.changed = value;
    } else if (key == "receipts") {
      r.receipts = value;
    } else if (key == "gateway") {
      r.gateway = value;
    } else if (key == "charset") {
      r.charset = value;
    }
  }
  // The state is the one key a record cannot do without: its default, kQueued, would otherwise
  // pass for a state that was written.
  return has_state;
}

bool receipt_event(JobState state) {
  return state == JobState::kQueued || state == JobState::kHeld || state == JobState::kSent ||
         state == JobState::kFailed;
}

namespace {

// Both tables are indexed by ReceiptStep. A mark of 0 adds no character, so a posted receipt is
// the bare event name, and the empty name of kNone is never matched when a line is decoded.
constexpr const char* kStepNames[] = {"", "due", "attempt", "posted"};
constexpr char kStepMarks[] = {0, '?', '!', 0};

// The second failure at step kDue becomes "failed#2?". A first occurrence gets no number, and a
// token at kNone is left out.
std::string receipts_text(const std::vector<ReceiptToken>& tokens) {
  std::string text;
  for (const ReceiptToken& t : tokens) {
    if (t.step == ReceiptStep::kNone) continue;
    if (!text.empty()) text += ',';
    text += job_state_name(t.event);
    if (t.occurrence > 1) text += "#" + std::to_string(t.occurrence);
    if (const char mark = kStepMarks[static_cast<int>(t.step)]) text += mark;
  }
  return text;
}

}  // namespace

std::vector<ReceiptToken> receipt_tokens(const std::string& receipts) {
  std::vector<ReceiptToken> tokens;
  size_t start = 0;
  while (start < receipts.size()) {
    size_t end = receipts.find(',', start);
    if (end == std::string::npos) end = receipts.size();
    std::string word = receipts.substr(start, end - start);
    start = end + 1;
    ReceiptToken t;
    t.step = ReceiptStep::kPosted;
    if (!word.empty() && word.back() == '?') t.step = ReceiptStep::kDue;
    if (!word.empty() && word.back() == '!') t.step = ReceiptStep::kAttempt;
    // The mark has to come off before the number is parsed: "failed#2!" gives kAttempt, then
    // occurrence 2, and leaves the word "failed".
    if (t.step != ReceiptStep::kPosted) word.pop_back();
    if (const size_t hash = word.find('#'); hash != std::string::npos) {
      int32_t n = 0;
      // A first occurrence is written without a number, so "#1" is refused like any number outside
      // 2 to 9999. Only this word is dropped; the rest of the list still counts.
      if (!parse_long(word.substr(hash + 1), n) || n < 2 || n > 9999) continue;
      t.occurrence = n;
      word.resize(hash);
    }
    if (parse_job_state(word, t.event) && receipt_event(t.event)) tokens.push_back(t);
  }
  return tokens;
}

// The comparison of steps relies on ReceiptStep being declared in the order of progress. A list
// with the same receipt twice gives the further step, and one without it gives kNone.
ReceiptStep receipt_step(const std::string& receipts, JobState event, int occurrence) {
  ReceiptStep found = ReceiptStep::kNone;
  for (const ReceiptToken& t : receipt_tokens(receipts))
    if (t.event == event && t.occurrence == occurrence && t.step > found) found = t.step;
  return found;
}

// Gives the highest occurrence number and not the count of tokens: a list with only "failed#2"
// gives 2, so that the next failure is numbered 3.
int receipt_occurrences(const std::string& receipts, JobState event) {
  int most = 0;
  for (const ReceiptToken& t : receipt_tokens(receipts))
    if (t.event == event) most = std::max(most, t.occurrence);
  return most;
}

// Parses the list and writes it anew, so words that receipt_tokens passes over disappear here.
// Asking for kDue on "queued!" leaves "queued!", since a step is only ever raised.
std::string with_receipt_step(const std::string& receipts, JobState event, ReceiptStep step,
                              int occurrence) {
  std::vector<ReceiptToken> tokens = receipt_tokens(receipts);
  bool known = false;
  for (ReceiptToken& t : tokens) {
    if (t.event != event || t.occurrence != occurrence) continue;
    known = true;
    if (step > t.step) t.step = step;
  }
  if (!known) tokens.push_back(ReceiptToken{event, occurrence, step});
  return receipts_text(tokens);
}

// Keeps the order of `a` and adds the events that only `b` has at the end: "failed?" merged with
// "failed,held!" gives "failed,held!".
std::string merged_receipts(const std::string& a, const std::string& b) {
  std::string merged = a;
  for (const ReceiptToken& t : receipt_tokens(b))
    merged = with_receipt_step(merged, t.event, t.step, t.occurrence);
  return merged;
}

std::string encode_receipt_mark(const ReceiptMark& m) {
  std::string line = "receipt ";
  append_escaped(line, m.file);
  field(line, "queued", m.queued);
  field(line, "event", job_state_name(m.event));
  if (m.occurrence > 1) field(line, "occurrence", std::to_string(m.occurrence));
  field(line, "step", kStepNames[static_cast<int>(m.step)]);
  return line + kCheckField + hex8(text_crc(line));
}

bool decode_receipt_mark(const std::string& line, ReceiptMark& m) {
  m = ReceiptMark{};
  std::vector<std::pair<std::string, std::string>> words;
  if (!record_words(line, "receipt ", m.file, words)) return false;
  bool has_event = false, has_step = false, has_queued = false;
  for (const auto& [key, value] : words) {
    if (key == "queued") {
      m.queued = value;
      has_queued = true;
    } else if (key == "event") {
      has_event = parse_job_state(value, m.event) && receipt_event(m.event);
      if (!has_event) return false;
    } else if (key == "occurrence") {
      int32_t n = 0;
      if (!parse_long(value, n) || n < 2 || n > 9999) return false;
      m.occurrence = n;
    } else if (key == "step") {
      for (int i = 1; i < 4; ++i)
        if (value == kStepNames[i]) {
          m.step = static_cast<ReceiptStep>(i);
          has_step = true;
        }
      if (!has_step) return false;
    }
  }
  // File, queued time, event and step must all be there, since together they say which job's
  // receipt moved and how far. A missing occurrence means the first.
  return has_event && has_step && has_queued;
}

// Zero-padded with the largest unit first, so that comparing two times as strings puts them in
// order of time.
std::string journal_time(const platform::LocalTime& t) {
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  return text;
}

// Goes through a count of days, so month ends and leap years come out right: one day before
// 2024-03-01 is 2024-02-29.
std::string journal_time_days_before(const platform::LocalTime& t, int days) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  platform::civil_from_days(platform::days_from_civil(t.year, t.month, t.day) - days, y, m, d);
  platform::LocalTime before = t;
  before.year = static_cast<uint16_t>(y);
  before.month = static_cast<uint8_t>(m);
  before.day = static_cast<uint8_t>(d);
  return journal_time(before);
}

void JobJournal::place(const std::string& fax_dir, uint32_t mode) {
  // compact cuts kJournalName off the end of this path to name its new file, so the path has to
  // end with exactly that name.
  path_ = fax_dir + kJournalName;
  mode_ = mode;
}

// The pointer leads into jobs_. A load, compact or write can clear or reallocate that vector, so
// it must not be kept across one of them.
const JobRecord* JobJournal::latest(const std::string& file) const {
  const auto at = by_file_.find(file);
  return at == by_file_.end() ? nullptr : &jobs_[at->second];
}

const JobRecord* JobJournal::live(const std::string& file) const {
  const JobRecord* job = latest(file);
  return job && !job_finished(job->state) ? job : nullptr;
}

void JobJournal::apply(const JobRecord& record) {
  const std::string key = job_key(record);
  const auto at = by_key_.find(key);
  size_t index = 0;
  if (at == by_key_.end()) {
    index = jobs_.size();
    jobs_.push_back(record);
    by_key_.emplace(key, index);
  } else {
    index = at->second;
    // A writer that read the journal before a receipt's step keeps it all the same.
    const std::string receipts = merged_receipts(jobs_[index].receipts, record.receipts);
    jobs_[index] = record;
    jobs_[index].receipts = receipts;
  }
  // The name leads to the job whose record was applied last, not to the one with the latest queued
  // time: a new record for an older job of the same name takes the entry back.
  by_file_[record.file] = index;
}

void JobJournal::apply(const ReceiptMark& mark) {
  const auto at = by_key_.find(mark.file + '\n' + mark.queued);
  if (at == by_key_.end()) return;  // a mark of no job on record says nothing
  JobRecord& job = jobs_[at->second];
  job.receipts = with_receipt_step(job.receipts, mark.event, mark.step, mark.occurrence);
}

uint16_t JobJournal::load() {
  jobs_.clear();
  by_key_.clear();
  by_file_.clear();
  // Set before the file is opened, so a missing journal counts as loaded too, and later writes are
  // kept in memory. A read that fails halfway leaves the jobs met so far in jobs_; the returned
  // code has to be checked before they are used.
  loaded_ = true;
  exists_ = false;
  lines_ = 0;
  platform::Handle h = platform::kNoHandle;
  uint16_t code = host().open(path_, platform::Access::kRead, h);
  if (code == dos::kFileNotFound) return 0;
  if (code != 0) return code;
  // Asked of the open handle and not of the path, so the status belongs to the file being read
  // even if a compaction gives the name to another one meanwhile.
  code = host().status_of(h, status_);
  exists_ = code == 0;
  int64_t size = 0;
  if (code == 0) code = host().size(h, size);
  if (code == 0 && (size < 0 || size > kMaxJournal)) code = dos::kOutOfMemory;
  // Read in blocks and cut at LF; a Ctrl-Z that an editor left ends no record here, since no
  // record holds one.
  std::string pending, block(kReadBlock, '\0');
  for (int64_t at = 0; code == 0 && at < size;) {
    size_t got = 0;
    code = host().read_at(h, at, block.data(), block.size(), got);
    if (code != 0) break;
    // A file that has become shorter since its size was taken ends the loop here; `at` would
    // otherwise stop advancing and the loop would not end.
    if (got == 0) break;
    at += static_cast<int64_t>(got);
    // What follows the last LF of a block stays in `pending` and is joined to the next block, so a
    // record that lies across two blocks is decoded whole.
    pending.append(block.data(), got);
    size_t start = 0;
    for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      std::string line = pending.substr(start, lf - start);
      start = lf + 1;
      std::erase(line, kCtrlZ);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Counted before decoding, so damaged lines are included: they take up room as well, and
      // compact weighs the file by this number.
      if (!line.empty()) ++lines_;
      JobRecord record;
      ReceiptMark mark;
      if (decode_job_record(line, record))
        apply(record);
      else if (decode_receipt_mark(line, mark))
        apply(mark);
    }
    pending.erase(0, start);
  }
  (void)host().close(h);  // only read
  if (code != 0) return code;
  // A last line without its end was cut by a crash unless its check holds.
  std::erase(pending, kCtrlZ);
  if (!pending.empty() && pending.back() == '\r') pending.pop_back();
  if (!pending.empty()) ++lines_;
  // After a file that ends in LF, `pending` is empty and both decoders refuse it, so that case
  // needs no test of its own.
  JobRecord record;
  ReceiptMark mark;
  if (decode_job_record(pending, record))
    apply(record);
  else if (decode_receipt_mark(pending, mark))
    apply(mark);
  return 0;
}

uint16_t JobJournal::write(const std::vector<JobRecord>& given) {
  if (given.empty()) return 0;
  // A copy, because receipts are filled in below while the caller's records stay as given. With a
  // loaded journal, the completed receipts can be read back through jobs().
  std::vector<JobRecord> records = given;
  if (receipt_events_ && loaded_) {
    // Each record is compared with the state in memory before this call, since nothing is applied
    // until all are on disk. Two records of one job in the same call therefore do not see each
    // other.
    for (JobRecord& r : records) {
      // A job the journal did not know (queued before it was kept) has no requester to tell.
      const auto at = by_key_.find(job_key(r));
      if (at == by_key_.end()) continue;
      // Merged before occurrences are counted, so that the new number follows those of both lists.
      // A job with "failed" on record that was queued again and now fails gets "failed,failed#2?";
      // a record repeating the state on file makes no new receipt due.
      r.receipts = merged_receipts(jobs_[at->second].receipts, r.receipts);
      // Into an event again (a job retried fails once more): a receipt of its own.
      if (jobs_[at->second].state != r.state && receipt_event(r.state))
        r.receipts = with_receipt_step(r.receipts, r.state, ReceiptStep::kDue,
                                       receipt_occurrences(r.receipts, r.state) + 1);
    }
  }
  std::vector<std::string> lines;
  for (const JobRecord& r : records) lines.push_back(encode_job_record(r));
  if (const uint16_t code = append(lines)) return code;
  if (loaded_)
    for (const JobRecord& r : records) apply(r);
  return 0;
}

// A mark whose job is not in memory is still appended to the file; only apply passes it over.
uint16_t JobJournal::write(const std::vector<ReceiptMark>& marks) {
  if (marks.empty()) return 0;
  std::vector<std::string> lines;
  for (const ReceiptMark& m : marks) lines.push_back(encode_receipt_mark(m));
  if (const uint16_t code = append(lines)) return code;
  if (loaded_)
    for (const ReceiptMark& m : marks) apply(m);
  return 0;
}

uint16_t JobJournal::append(const std::vector<std::string>& lines) {
  TextFile file;
  uint16_t code = open_locked(file, path_, true, kBatchLockTries, mode_);
  if (code != 0) return code;
  const bool created = file.created();
  int64_t before = 0;
  // The end marker goes before the size is taken, so that `before` is the length of the records
  // alone and new lines do not land behind the marker.
  code = file.drop_end_marker();
  if (code == 0) code = host().size(file.handle(), before);
  // A line that a crash cut short gets its end, so that it does not run into the next record.
  if (code == 0 && before > 0) {
    char last = 0;
    size_t got = 0;
    code = host().read_at(file.handle(), before - 1, &last, 1, got);
    if (code == 0 && got == 1 && last != '\n') file.write_line("");
  }
  // The truncation has to stay inside this block. `before` is still 0 when an earlier step failed
  // before the size was read, and cutting the file to that would empty the journal.
  if (code == 0) {
    for (const std::string& line : lines) file.write_line(line);
    code = file.commit();
    if (code == 0 && created) code = host().commit_directory(path_);
    // Runs also when only the directory commit failed, since a nonzero code tells the caller that
    // no record counts. It takes off the line end added above as well.
    if (code != 0) (void)file.truncate_to(before);
  }
  release(file);
  return code;
}

bool JobJournal::kept(const JobRecord& job, const std::string& since) {
  // Compares text, which works because both times have the form journal_time gives. A finished job
  // with an empty changed time sorts before any cutoff and is kept only for an open receipt.
  if (!job_finished(job.state) || job.changed >= since) return true;
  for (const ReceiptToken& t : receipt_tokens(job.receipts))
    if (t.step == ReceiptStep::kDue || t.step == ReceiptStep::kAttempt) return true;
  return false;
}

uint16_t JobJournal::compact(const std::string& since, size_t spare, bool& compacted) {
  compacted = false;
  TextFile file;
  uint16_t code = open_locked(file, path_, false, kBatchLockTries, mode_);
  if (code == dos::kFileNotFound || code == dos::kPathNotFound) return 0;  // nothing to compact
  if (code != 0) return code;
  // Read under the lock: no line comes in until the new journal has the name.
  code = load();
  // Each job's receipts are already merged into its record by load, so one line per job is enough
  // and the separate receipt lines can go.
  std::string text;
  size_t keep = 0;
  if (code == 0)
    for (const JobRecord& job : jobs_)
      if (kept(job, since)) {
        text += encode_job_record(job);
        text += "\r\n";
        ++keep;
      }
  kept_ = keep;
  // Both line conditions have to hold. With 100 jobs kept and a `spare` of 2000 the first decides,
  // at 2100 lines; with 3000 kept the second does, at 6001. A journal that other users may write
  // to, mode bit 0002, is not rewritten.
  const bool worth = code == 0 && exists_ && status_.owner == host().user_id() &&
                     (status_.mode & 0002) == 0 && lines_ >= keep + spare && lines_ > 2 * keep;
  if (worth) {
    const std::string temp =
        path_.substr(0, path_.size() - strlen(kJournalName)) + kJournalCompactName;
    // One left by a compaction that a crash cut short: only a compaction, under this lock,
    // writes that name, and the journal never took it.
    code = host().remove(temp);
    // No leftover is the usual case. Any other failure has to stop here, since create_new needs
    // the name to be free.
    if (code == dos::kFileNotFound) code = 0;
    platform::Handle h = platform::kNoHandle;
    if (code == 0) code = host().create_new(temp, h, mode_);
    if (code == 0) {
      // Set again on the open file, because on Unix the mode given at creation is reduced by the
      // process's umask.
      code = host().set_mode(h, mode_);
      if (code == 0 && !text.empty()) code = host().write_at(h, 0, text.data(), text.size());
      // Commit and close come before the rename: if the name moved first, a crash could leave the
      // journal's name on a file whose contents never reached the disk.
      if (code == 0) code = host().commit(h);
      const uint16_t closed = host().close(h);
      if (code == 0) code = closed;
      if (code == 0) code = host().replace(temp, path_);
      if (code == 0) {
        // The commit below can still fail, so `compacted` can be true together with a nonzero
        // code. lines_ and the file status keep describing the journal as it was before the
        // rewrite.
        compacted = true;
        // Renamed: the journal is the new file whatever the commit of its entry says.
        code = host().commit_directory(path_);
      } else {
        (void)host().remove(temp);  // the old journal stands
      }
    }
  }
  // Comes after the rename on every path. The lock is on the file opened at the start, which no
  // longer has the journal's name once the rewrite has succeeded.
  release(file);
  return code;
}
