// Receipts to the requester (see receipts.h).
#include "app/receipts.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "app/clock_log.h"
#include "app/cover_page.h"
#include "app/run_log.h"
#include "app/run_settings.h"
#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/text_file.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"

using platform::host;
namespace dos = platform::dos;

namespace {

constexpr const char* kMsgidLine = "\x01MSGID: ";

void refuse(RunSettings& s, const std::string& problem) {
  if (s.config_error.empty()) s.config_error = problem;
}

// The built-in body: a line for each value the job has.
const char* const kBuiltInBody[] = {"Fax to  : $PN", "Subject : $SB", "Event   : $EV",
                                    "Reason  : $RS", "Pages   : $PG", "Date    : $DL",
                                    "Time    : $TD"};

// The local time of a journal time text ("YYYY-MM-DD HH:MM:SS"); the current time for one
// that is none.
platform::LocalTime time_of(const std::string& text) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  platform::LocalTime t = host().now();
  if (sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u", &y, &mo, &d, &h, &mi, &s) == 6 && mo >= 1 &&
      mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 62) {
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    t.hundredths = 0;
    t.day_of_week = 7;  // not known; no receipt code shows it
  }
  return t;
}

// The value of a receipt code; every text from a message or a sender with its control
// characters replaced, so that none can start a control line of the receipt.
bool receipt_value(const std::string& code, const JobRecord& job, JobState event,
                   const ClockSnapshot& clock, std::string& value) {
  if (code == "PN")
    value = job.number;
  else if (code == "SB")
    value = job.subject;
  else if (code == "EV")
    value = job_state_name(event);
  else if (code == "RS")
    value = event == JobState::kQueued ? std::string() : job.reason;
  else if (code == "PG")
    value = job.pages;
  else if (code == "FN")
    value = job.from;
  else if (!clock_field_value(code, clock, value))
    return false;
  value = printable_text(value);
  return true;
}

std::string fill_line(std::string line, const JobRecord& job, JobState event,
                      const ClockSnapshot& clock) {
  const size_t p = line.find('$');
  if (p != std::string::npos)
    expand_template_fields(line, p, [&](const std::string& code, std::string& value) {
      return receipt_value(code, job, event, clock, value);
    });
  // A template line that begins a control line would forge one.
  if (!line.empty() && line[0] == kControlChar) line[0] = '?';
  return line;
}

bool is_netmail(const NetAddress& a) { return a.net != 0 || a.node != 0; }

NetAddress address_of(const std::string& text) {
  NetAddress a;
  if (text.empty() || !parse_address(text, NetAddress{}, a)) return NetAddress{};
  return a;
}

// One receipt to post: the job as it stands and the event.
struct Due {
  JobRecord job;
  JobState event = JobState::kQueued;
  int occurrence = 1;
  bool tried = false;  // at "attempt": it may be in the area already
};

std::string event_words(const Due& d) {
  return std::string(job_state_name(d.event)) + " " + d.job.number + " " + d.job.file;
}

ReceiptMark mark_of(const Due& d, ReceiptStep step) {
  return ReceiptMark{d.job.file, d.job.queued, d.event, step, d.occurrence};
}

// The MSGIDs of the receipts in the area. Nonzero: the walk failed or a message did not load,
// so that a receipt not found may be there all the same.
uint16_t receipts_in_area(MessageBase& area, std::set<std::string>& ids) {
  uint16_t code = area.seek_first(1);
  while (code == 0 && area.seek_found()) {
    if ((code = area.load_header()) != 0) break;
    if (area.subject().rfind(kReceiptSubjectStart, 0) == 0) {
      if ((code = area.rewind_text()) != 0) break;
      // Control lines lead the text.
      for (;;) {
        const std::string line = area.read_line(255);
        if (line.empty() || line[0] != kControlChar) break;
        if (line.rfind(kMsgidLine, 0) == 0) ids.insert(line.substr(8));
        if (area.text_ended()) break;
      }
      if (area.text_error() != 0) {
        code = area.text_error();
        break;
      }
    }
    code = area.seek_next();
  }
  return code;
}

uint16_t store_receipt(MessageBase& area, const ReceiptSettings& s, const Due& d) {
  std::vector<std::string> body;
  if (const uint16_t code = receipt_body(s, d.job, d.event, body)) return code;
  const NetAddress requester = address_of(d.job.address);
  const bool net = is_netmail(requester);
  const platform::LocalTime now = host().now();
  // A tosser's high-water mark is 1.MSG: a receipt there would never be sent.
  if (auto* directory = dynamic_cast<MsgDirBase*>(&area)) directory->set_lowest_new_number(2);
  area.set_mail_kind(net ? kMailNet : kMailLocal);
  area.begin_new_message();
  area.set_from_name(s.from);
  area.set_to_name(printable_text(d.job.from));
  area.set_subject(receipt_subject(d.job, d.event));
  area.set_date_text(two_digits(now.month) + "-" + two_digits(now.day) + "-" +
                     two_digits(now.year % 100));
  area.set_time_text(two_digits(now.hour) + ":" + two_digits(now.minute));
  area.set_local(true);
  area.set_private(net);
  // A netmail reply goes from the address the request was sent to, back to its sender's node.
  if (net) {
    area.set_orig_addr(address_of(d.job.gateway));
    area.set_dest_addr(requester);
  }
  area.write_control_line(kMsgidLine + receipt_msgid(d.job, d.event, d.occurrence));
  if (!d.job.msgid.empty()) area.write_control_line("\x01REPLY: " + printable_text(d.job.msgid));
  for (const std::string& line : body) area.write_line(line);
  area.set_echo_pending(net);
  return area.store_message();
}

// Posts the receipts of one area; false when the journal could not be written (the post then
// stops). `totals` counts them.
bool post_in_area(const std::string& id, std::vector<Due>& dues, const ReceiptSettings& s,
                  JobJournal& journal, const ReceiptLog& log, ReceiptTotals& totals) {
  auto left = [&](const std::string& problem) {
    log.problem(problem);
    totals.failed += static_cast<int>(dues.size());
    return true;
  };
  OpenedArea opened = open_area(id, OpenMode::kExisting);
  if (!opened.area) return left("Unable to open receipt area " + id);
  MessageBase& area = *opened.area;
  bool any_tried = false;
  for (const Due& d : dues) any_tried = any_tried || d.tried;
  std::set<std::string> there;
  if (any_tried && receipts_in_area(area, there) != 0) {
    (void)close_message_area(opened.area);  // only read
    return left("Unable to search receipt area " + id + " for the receipts tried before");
  }
  std::vector<ReceiptMark> tries, posted;
  std::vector<const Due*> to_store;
  for (const Due& d : dues) {
    if (d.tried && there.count(receipt_msgid(d.job, d.event, d.occurrence))) {
      posted.push_back(mark_of(d, ReceiptStep::kPosted));  // stored before a crash
    } else {
      to_store.push_back(&d);
      if (!d.tried) tries.push_back(mark_of(d, ReceiptStep::kAttempt));
    }
  }
  // On record before the area holds any of them: a crash from here on is found by the MSGIDs.
  if (journal.write(tries) != 0) {
    (void)close_message_area(opened.area);  // nothing written
    log.problem("Unable to write journal file " + journal.path());
    totals.failed += static_cast<int>(dues.size());
    return false;
  }
  std::vector<const Due*> stored;
  for (const Due* d : to_store) {
    if (const uint16_t code = store_receipt(area, s, *d)) {
      log.problem("Unable to post receipt " + event_words(*d) + " in " + id + " (" +
                  area.status(code).describe() + ")");
      ++totals.failed;
      continue;
    }
    stored.push_back(d);
  }
  // A format may put a change on disk only at its close: posted once that is done.
  if (!close_message_area(opened.area)) {
    log.problem("Unable to close receipt area " + id);
    totals.failed += static_cast<int>(stored.size());
    stored.clear();
  }
  for (const Due* d : stored) posted.push_back(mark_of(*d, ReceiptStep::kPosted));
  if (journal.write(posted) != 0) {
    log.problem("Unable to write journal file " + journal.path());
    totals.failed += static_cast<int>(posted.size());
    return false;
  }
  for (const Due* d : stored) log.note("Receipt posted: " + event_words(*d));
  totals.posted += static_cast<int>(posted.size());
  return true;
}

}  // namespace

bool apply_receipt_key(RunSettings& s, const std::string& key, const std::string& value,
                       std::string& shown) {
  ReceiptSettings& r = s.receipts;
  shown.clear();
  if (key != "RECEIPTS" && key != "RECEIPTAREA" && key != "RECEIPTFROM") return false;
  if (value.empty()) return true;  // an empty value is skipped, as for every key
  if (key == "RECEIPTS") {
    const std::string upper = upper_text(value);
    if (upper != "YES" && upper != "NO") refuse(s, "RECEIPTS must be YES or NO.");
    r.enabled = upper == "YES";
    shown = std::string("Receipts    : ") + (r.enabled ? "YES" : "NO");
  } else if (key == "RECEIPTAREA") {
    // An area's location keeps its case on this host.
    if (!find_format(value))
      refuse(s, "RECEIPTAREA must be an area identifier, such as " +
                    std::string("F/var/spool/fido/netmail."));
    r.area = value;
    shown = "Receipt Area: " + r.area;
  } else {
    r.from = value;
    shown = "Receipt From: " + r.from;
  }
  return true;
}

std::string receipt_settings_problem(const RunSettings& s) {
  if (!s.receipts.enabled) return "";
  // The slice of a receipt's subject that the scan compares: past "Fax to " it holds a number
  // and an event, which any key may match.
  const std::string fixed = upper_text(kReceiptSubjectStart);
  const size_t start = s.key_start < 1 ? 0 : static_cast<size_t>(s.key_start - 1);
  for (size_t i = 0; i < s.search_key.size(); ++i)
    if (start + i < fixed.size() && fixed[start + i] != s.search_key[i]) return "";
  return "SEARCHKEY would find the receipts (their subjects begin \"Fax to \"): RECEIPTS=YES "
         "needs another key.";
}

std::string receipt_subject(const JobRecord& job, JobState event) {
  return kReceiptSubjectStart + printable_text(job.number) + ": " + job_state_name(event);
}

std::string receipt_msgid(const JobRecord& job, JobState event, int occurrence) {
  uint32_t crc = 0xFFFFFFFFu;
  const std::string again = occurrence > 1 ? "#" + std::to_string(occurrence) : "";
  for (char c : job.file + '\n' + job.queued + '\n' + job_state_name(event) + again)
    crc = crc32_update(crc, static_cast<uint8_t>(c));
  char serial[16];
  snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(~crc));
  return format_address(address_of(job.gateway)) + " " + serial;
}

uint16_t receipt_body(const ReceiptSettings& s, const JobRecord& job, JobState event,
                      std::vector<std::string>& lines) {
  lines.clear();
  ClockSnapshot clock;
  clock_snapshot_of(time_of(event == JobState::kQueued ? job.queued : job.changed), clock);
  if (s.template_file.empty()) {
    for (const char* line : kBuiltInBody) {
      std::string value;
      if (receipt_value(std::string(line).substr(11, 2), job, event, clock, value) &&
          !value.empty())
        lines.push_back(fill_line(line, job, event, clock));
    }
    return 0;
  }
  TextFile in;
  if (const uint16_t code = in.open_read(s.template_file)) return code;
  for (std::string line;;) {
    const TextFile::ReadResult r = in.read_line(kMaxCoverLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    if (r == TextFile::ReadResult::kError) {
      const uint16_t code = in.read_error();
      (void)in.close();  // only read
      return code != 0 ? code : dos::kReadFault;
    }
    lines.push_back(fill_line(line, job, event, clock));
  }
  (void)in.close();  // only read
  return 0;
}

uint16_t mark_receipts_due(JobJournal& journal, const std::vector<JobRecord>& jobs) {
  std::vector<ReceiptMark> marks;
  for (const JobRecord& job : jobs)
    if (receipt_event(job.state))
      marks.push_back(ReceiptMark{job.file, job.queued, job.state, ReceiptStep::kDue});
  return journal.write(marks);
}

ReceiptTotals post_due_receipts(const ReceiptSettings& s, const std::string& request_area,
                                const std::string& fax_dir, uint32_t lock_mode,
                                const ReceiptLog& log) {
  ReceiptTotals totals;
  if (!s.enabled) return totals;
  // One poster at a time: two would each store a receipt the other is storing.
  TextFile lock;
  const std::string lock_path = fax_dir + kReceiptLockName;
  if (const uint16_t code = open_locked(lock, lock_path, true, kBatchLockTries, lock_mode)) {
    log.problem(with_reason("Unable to lock receipt file " + lock_path, code));
    totals.failed = 1;
    return totals;
  }
  JobJournal journal(fax_dir, platform::kPrivateMode);
  if (journal.load() != 0) {
    log.problem("Unable to read journal file " + journal.path());
    totals.failed = 1;
  } else {
    // Grouped by area, each in the order of the journal.
    std::map<std::string, std::vector<Due>> by_area;
    for (const JobRecord& job : journal.jobs()) {
      if (s.area.empty() && (job.area.empty() || job.area != request_area)) continue;
      for (const ReceiptToken& t : receipt_tokens(job.receipts)) {
        if (t.step != ReceiptStep::kDue && t.step != ReceiptStep::kAttempt) continue;
        by_area[s.area.empty() ? job.area : s.area].push_back(
            Due{job, t.event, t.occurrence, t.step == ReceiptStep::kAttempt});
      }
    }
    for (auto& [id, dues] : by_area)
      if (!post_in_area(id, dues, s, journal, log, totals)) break;
  }
  (void)host().unlock_whole(lock.handle());  // the close releases it in any case
  (void)lock.close();
  return totals;
}

bool post_receipts(const RunSettings& s, RunLog& log) {
  const ReceiptTotals totals =
      post_due_receipts(s.receipts, s.area_id, s.fax_dir, queue_file_mode(s.fax_mode),
                        ReceiptLog{[&](const std::string& line) { write_log_line(log, line); },
                                   [&](const std::string& line) { write_error_line(log, line); }});
  return totals.failed == 0;
}
