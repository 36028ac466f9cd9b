// Fax job writer (see fax_job_writer.h). Before the run deletes an exported message, its fax
// file (or the copy in the hold directory) and its batch line are on disk, so a crash at any
// moment leaves each request either in the area or fully written.
#include "app/fax_job_writer.h"

#include <vector>

#include "app/clock_log.h"
#include "app/cover_page.h"
#include "app/run_sequence.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

namespace {

constexpr uint16_t kMaxCounter = 999;
constexpr uint8_t kMaxLineLength = 80;

std::string cut(const std::string& text, size_t n) {
  return text.size() > n ? text.substr(0, n) : text;
}

// Puts a copy made by copy_file on disk.
bool commit_copy(const std::string& name) {
  platform::Handle handle = platform::kNoHandle;
  if (host().open(name, platform::Access::kRead, handle) != 0) return false;
  const uint16_t code = host().commit(handle);
  const uint16_t closed = host().close(handle);
  return code == 0 && closed == 0;
}

// The host path of a name, made absolute and with "." and ".." taken out, so that two
// spellings of one file compare equal.
std::string full_host_path(const std::string& name, bool for_create) {
  std::string path;
  if (host().resolve(name, for_create, path) != 0) return "";
  if (path.empty() || path[0] != '/') path = host().current_directory() + "/" + path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out;
}

}  // namespace

namespace {

// Tries the 999 counters in the snapshot's second; false when every name is taken.
bool free_name_in_second(ExportRun& run) {
  const ClockSnapshot& c = run.clock;
  for (uint16_t tries = 0; tries < kMaxCounter; ++tries) {
    run.fax_counter = run.fax_counter >= kMaxCounter ? 1 : run.fax_counter + 1;
    run.fax_name = c.day + c.hour + c.minute + c.second + "." +
                   pad_left(std::to_string(run.fax_counter), '0', 3);
    if (!file_exists(run.settings.fax_out_dir + run.fax_name) &&
        !file_exists(run.settings.hold_dir + run.fax_name))
      return true;
  }
  return false;
}

}  // namespace

bool make_fax_file_name(ExportRun& run) {
  take_clock_snapshot(run.clock);
  // The clock part repeats every month and the counter restarts with each run, so a name that
  // is taken moves on to the next counter instead of replacing a waiting job.
  if (free_name_in_second(run)) return true;
  // A run that queues more than 999 jobs within one second has used up that second's names:
  // it waits for the next second (at most 1.1 s) and tries once more.
  const std::string second = run.clock.second;
  for (int pauses = 0; pauses < 11 && run.clock.second == second; ++pauses) {
    host().pause_ms(100);
    take_clock_snapshot(run.clock);
  }
  return run.clock.second != second && free_name_in_second(run);
}

void extract_fax_fields(ExportRun& run, const std::string& message_subject) {
  FaxFields& f = run.fax;
  std::string text = cut(message_subject, 80);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text = text.substr(blank + 1);
  text = cut(trim_left(text, ' '), 80);
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    f.phone = trim_right(cut(text.substr(0, slash), 20), ' ');
    f.subject = cut(trim_left(text.substr(slash + 1), ' '), 80);
  } else {
    f.phone = cut(trim(text, ' '), 20);
    f.subject = "   ";
  }
  f.wrong_digits = f.not_local = f.hold_job = false;
  int digits = 0;
  for (char ch : f.phone) {
    if (ch >= '0' && ch <= '9') {
      ++digits;
    } else if (ch != ' ' && ch != '-' && ch != '.') {
      f.wrong_digits = f.hold_job = true;
    }
  }
  if (digits != 7) f.wrong_digits = f.hold_job = true;
  if (run.prefixes.loaded) {
    f.not_local = true;
    const std::string head = f.phone.substr(0, std::min<size_t>(3, f.phone.size()));
    for (const std::string& entry : run.prefixes.entries)
      if (head == entry) f.not_local = false;
    if (f.not_local) f.hold_job = true;
  }
}

bool write_fax_job(ExportRun& run) {
  RunSettings& s = run.settings;
  RunState& st = run.state;
  MessageBase& area = *st.area;

  const bool name_free = make_fax_file_name(run);
  run.fax_path = s.fax_out_dir + run.fax_name;
  st.fax_open = true;
  if (!name_free || run.fax_file.create_new(run.fax_path) != 0) {
    st.fax_open = false;
    write_error_line(run, "Unable to create output file " + run.fax_path);
    fatal_stop(run, 3);
    return false;
  }

  FaxFields& f = run.fax;
  f.sender = cut(area.from_name(), 52);
  f.recipient = cut(area.to_name(), 45);
  extract_fax_fields(run, area.subject());
  bool ok = write_cover_page(run);
  std::string subject = f.subject == "   " ? "" : f.subject;

  TextFile& out = run.fax_file;
  const std::string& margin = s.left_margin;
  out.write_line("");
  out.write_line("");
  out.write_line(margin + "Date : " + date_text_to_mask(area.date_text(), "MM/DD/YY") + " " +
                 area.time_text());
  out.write_line(margin + "From : " + pad_right(f.sender, ' ', 52));
  out.write_line(margin + "To   : " + f.recipient);
  out.write_line(margin + "Phone: " + f.phone);
  if (!subject.empty()) {
    out.write_line("");
    out.write_line(margin + "Re: " + subject);
  }
  out.write_line("");

  area.rewind_text();
  std::string line = area.read_line(kMaxLineLength);
  while (!area.text_ended()) {
    if (line.empty() || line[0] != kControlChar) out.write_line(margin + line);
    line = area.read_line(kMaxLineLength);
  }
  if (!line.empty() && line[0] != kControlChar) out.write_line(margin + line);

  if (out.commit() != 0) ok = false;
  if (out.close() != 0) ok = false;
  st.fax_open = false;
  if (!ok) {
    write_error_line(run, "Error closing output file " + run.fax_path);
    fatal_stop(run, 3);
    return false;
  }

  if (f.hold_job) {
    write_error_line(run, "Fax From : " + f.sender);
    write_error_line(run, "Fax To   : " + f.recipient);
    write_error_line(run, "Fax Phone: " + f.phone);
    if (f.wrong_digits) write_error_line(run, "Phone number has wrong number of digits.");
    if (f.not_local) write_error_line(run, "Phone number does not have a local prefix.");
    write_error_line(run, "Copying file to " + s.hold_dir + ".");
    const std::string target = s.hold_dir + run.fax_name;
    const std::string source_path = full_host_path(run.fax_path, false);
    if (!source_path.empty() && source_path == full_host_path(target, true)) {
      // The hold directory is the output directory: the file is already where it belongs, and
      // copying it onto itself would empty it.
    } else if (copy_file(run.fax_path, target) && commit_copy(target)) {
      host().remove(run.fax_path);
    } else {
      write_error_line(run, "Error copying file " + target + ".");
    }
    ++st.held_jobs;
    return true;
  }

  write_log_line(run, s.normal_template, "Fax From : " + f.sender);
  write_log_line(run, s.normal_template, "Fax To   : " + f.recipient);
  write_log_line(run, s.normal_template, "Fax Phone: " + f.phone);
  const int64_t before = run.batch.end_position();
  run.batch.write_line("@Call SENDFAX " + run.fax_path + " " + f.phone);
  if (run.batch.commit() != 0) {
    // Take back a partly written line, so that the sender never dials a cut number.
    run.batch.truncate_to(before);
    write_error_line(run, "Error writing batch file " + s.batch_path);
    fatal_stop(run, 3);
    return false;
  }
  ++st.good_jobs;
  return true;
}
