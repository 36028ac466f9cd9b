// Configuration loader (see configuration.h). Keys, option letters, SEARCHKEY and LOGSTYLE are
// upper-cased; names of files, directories, the area and the external program keep their case,
// since this host's names are case-sensitive.
#include "app/configuration.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "app/clock_log.h"
#include "app/delivery_settings.h"
#include "msgbase/file_copies.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

namespace {

constexpr size_t kMaxLine = 255;
// The positions of a subject line where a search key may start.
constexpr int32_t kMinKeyStart = 1;
constexpr int32_t kMaxKeyStart = 80;
// Key lines are read this far: a path or program value that the 255-character line would cut
// is kept whole, since a shortened path names another file (the host refuses names that are
// longer than a path may be, so an overlong value fails clearly instead). An external
// program line may be as long as one argument of a command line on this host.
constexpr size_t kMaxCommandLine = 131071;
constexpr size_t kMaxKeyLine = kMaxCommandLine + 16;
constexpr const char* kSection = "[FAXDIRS]";
constexpr const char* kConfigName = "RELAYDOC.INI";
// Looked in last; RELAYDOC_SYSCONFDIR names another directory (tests, other prefixes).
constexpr const char* kSystemConfigDir = "/etc/relaydoc";

std::string trim_blanks(const std::string& text) { return trim(text, ' '); }

// A directory value: blanks only name the root; a separator is appended when missing.
std::string directory_value(const std::string& value) {
  if (value.empty()) return "\\";
  return with_backslash(value);
}

std::string margin_text(const std::string& value, int32_t& number) {
  number = text_to_long(value);
  if (number < 0) number = 0;
  if (number > 20) number = 20;
  return std::string(static_cast<size_t>(number), ' ');
}

// The most jobs of one group commit.
constexpr int32_t kMaxGroupCommit = 256;

// Whether the trimmed value is a number as text_to_long reads it.
bool is_number(const std::string& value) {
  int32_t n = 0;
  return parse_long(value, n);
}

bool is_config_key(const std::string& key) {
  static const char* const keys[] = {"FAXOUT",      "MSGAREAID",  "FAXDIR",      "HOLDDIR",
                                     "LOGFILE",     "LOGSTYLE",   "EXTEXPORT",   "BATCHFILE",
                                     "SEARCHKEY",   "LEFTMARGIN", "COVERMARGIN", "FAXMODE",
                                     "GROUPCOMMIT", "LOGWIDTH",   "LOGEOL",      "SYSLOG"};
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

bool keeps_case(const std::string& key) {
  return key == "FAXOUT" || key == "MSGAREAID" || key == "FAXDIR" || key == "HOLDDIR" ||
         key == "LOGFILE" || key == "EXTEXPORT" || key == "BATCHFILE";
}

// The keys whose values name files, directories or the area: exactly those that keep their case.
bool names_a_path(const std::string& line) {
  const size_t eq = line.find('=');
  return eq != std::string::npos && keeps_case(upper_text(line.substr(0, eq)));
}

// What one reading of the configuration works on.
struct Reading {
  const RunOptions& options;
  RunSettings& settings;
  RunLog& log;
};

// Said on standard error, also with /Q (the log is not open yet).
void config_problem(const Reading& run, const std::string& text) { say_problem(run.log, text); }

// The directory part of a file name ("conf/" of "conf/RELAYDOC.INI", "C:" of "C:X.INI"), with
// its separator; empty for a bare name.
std::string directory_of(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) return name.substr(0, sep + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return "";
}

// The configuration directory without /C: the first of the RELAYDOC directory, the current
// directory and the system's directory that holds the file; the first of them when none does.
// A search that fails leaves `failed` naming the directory: it might have held the file.
std::string find_config_dir(std::string& failed) {
  std::vector<std::string> dirs;
  std::string dir = host().get_env("RELAYDOC");
  if (!dir.empty()) {
    add_backslash(dir);
    dirs.push_back(dir);
  }
  dir = host().current_directory();
  if (dir.empty() || dir.back() != '/') dir += '/';
  dirs.push_back(dir);
  dir = host().get_env("RELAYDOC_SYSCONFDIR");
  if (dir.empty()) dir = kSystemConfigDir;
  add_backslash(dir);
  dirs.push_back(dir);
  failed.clear();
  for (const std::string& d : dirs) {
    bool exists = false;
    if (find_file(d + kConfigName, exists) != 0) {
      failed = d;
      return d;
    }
    if (exists) return d;
  }
  return dirs.front();
}

void config_read_failed(const Reading& run, const TextFile& file) {
  config_problem(run, with_reason("Unable to read " + run.settings.config_file, file.read_error()) +
                          ".  Please correct and rerun.");
}

void set_default_settings(Reading& run) {
  RunSettings& s = run.settings;
  const std::string config_dir = s.config_dir;
  const std::string config_file = s.config_file;
  s = RunSettings{};
  s.config_dir = config_dir;
  s.config_file = config_file;
  s.fax_out_dir = config_dir;
  s.fax_dir = config_dir;
  s.log_file = "RELAYDOC.LOG";
  s.log_style = "Orvid";
  s.normal_template = kDefaultLine;
  s.error_template = kDefaultLine;
  s.begin_template = kDefaultBegin;
  s.batch_file = "SENDFAX.BAT";
  s.search_key = "ZOZORUR:";
  s.key_start = 1;
  s.key_length = 8;
  s.cover_file =
      run.options.cover_name.empty() ? config_dir + "RELAYDOC.CVP" : run.options.cover_name;
  s.prefix_file = config_dir + "PREFIX.LCL";
  s.receipts.template_file = config_dir + kReceiptTemplateName;
}

bool find_config_section(const Reading& run, TextFile& file, int& line_number) {
  std::string line;
  for (;;) {
    TextFile::ReadResult r = file.read_line(kMaxLine, line);
    ++line_number;
    if (r == TextFile::ReadResult::kError) {
      // The section cannot be found reliably: stop as for a missing section.
      config_read_failed(run, file);
      return false;
    }
    if (r == TextFile::ReadResult::kEnd) break;
    if (upper_text(line) == kSection) return true;
  }
  config_problem(run, std::string("INI Section name ") + kSection + " was not found in " +
                          run.settings.config_file + ".");
  return false;
}

// Applies one key of the table; `raw` is the value as written (upper-cased unless the key keeps
// its case), not empty. Returns the console line.
std::string apply_table_key(Reading& run, const std::string& key, const std::string& raw,
                            const std::string& where) {
  RunSettings& s = run.settings;
  const std::string value = trim_blanks(raw);

  std::string sub[4];
  std::string rest = raw;
  for (auto& part : sub) {
    const size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      part = rest;
      rest.clear();
    } else {
      part = rest.substr(0, comma);
      rest = rest.substr(comma + 1);
    }
  }

  if (key == "FAXOUT") {
    s.fax_out_dir = directory_value(value);
    return "Fax Out     : " + s.fax_out_dir;
  }
  if (key == "MSGAREAID") {
    s.area_id = value;
    return "Msg Area ID : " + s.area_id;
  }
  if (key == "FAXDIR") {
    s.fax_dir = directory_value(value);
    return "Fax Dir     : " + s.fax_dir;
  }
  if (key == "HOLDDIR") {
    s.hold_dir = directory_value(value);
    return "Hold Dir    : " + s.hold_dir;
  }
  if (key == "LOGFILE") {
    s.log_file = value;
    return "Log File    : " + s.log_file;
  }
  if (key == "LOGSTYLE") {
    s.log_style = cut(value, 12);
    apply_log_style(s, s.log_style);
    return "Log Style   : " + s.log_style;
  }
  if (key == "EXTEXPORT") {
    // Not cut: a shortened argument list would run the program with other arguments.
    if (value.size() > kMaxCommandLine && s.config_error.empty())
      s.config_error =
          "EXTEXPORT is longer than " + std::to_string(kMaxCommandLine) + " characters.";
    s.ext_export = value;
    const size_t blank = value.find(' ');
    s.ext_program = blank == std::string::npos ? value : value.substr(0, blank);
    s.ext_arguments = blank == std::string::npos ? "" : value.substr(blank + 1);
    return "Ext Export  : " + s.ext_export;
  }
  if (key == "BATCHFILE") {
    s.batch_file = value;
    return "Batch File  : " + s.batch_file;
  }
  if (key == "SEARCHKEY") {
    if (!sub[1].empty() && !is_number(sub[1]))
      warn(run.log, where + "SEARCHKEY start is not a number: " + sub[1]);
    s.search_key = cut(trim_right(sub[0], ' '), 20);
    // Read whole before it is kept in 16 bits: -100000 must not wrap to a start far beyond
    // any subject. A number below 1 counts as 1; one beyond a subject line matches nothing.
    // A start that is no number stays 0, which slices from the first character.
    int32_t start = sub[1].empty() ? 1 : text_to_long(sub[1]);
    if (is_number(sub[1]) && start < kMinKeyStart) {
      warn(run.log, where + "SEARCHKEY start " + trim_blanks(sub[1]) + " counts as 1");
      start = kMinKeyStart;
    } else if (start > kMaxKeyStart) {
      warn(run.log, where + "SEARCHKEY start " + trim_blanks(sub[1]) + " is beyond column " +
                        std::to_string(kMaxKeyStart));
    }
    s.key_start = static_cast<int16_t>(std::min<int32_t>(start, INT16_MAX));
    s.key_length = static_cast<int16_t>(s.search_key.size());
    return "Search Key  : " + s.search_key + "  Start: " + std::to_string(s.key_start) +
           "  Length: " + std::to_string(s.key_length);
  }
  if (key == "FAXMODE") {
    // Octal permission bits; only read and write bits make sense for a fax file.
    const bool octal = !value.empty() && value.size() <= 4 &&
                       value.find_first_not_of("01234567") == std::string::npos;
    const unsigned long mode = octal ? std::stoul(value, nullptr, 8) : 0;
    if (!octal || (mode & ~0666ul) != 0 || (mode & 0600) != 0600) {
      if (s.config_error.empty())
        s.config_error = "FAXMODE must be an octal mode such as 0640 (owner read and write).";
    } else {
      s.fax_mode = static_cast<uint32_t>(mode);
    }
    return "Fax Mode    : " + value;
  }
  if (key == "GROUPCOMMIT") {
    // Jobs made durable together; each queued one holds its fax file open until then.
    int32_t n = 0;
    if (!parse_long(value, n) || n < 1 || n > kMaxGroupCommit) {
      if (s.config_error.empty())
        s.config_error =
            "GROUPCOMMIT must be a number from 1 to " + std::to_string(kMaxGroupCommit) + ".";
    } else {
      s.group_commit = static_cast<uint16_t>(n);
    }
    return "Group Commit: " + value;
  }
  if (key == "LOGWIDTH") {
    int32_t n = 0;
    // A width that is none is the default, whatever an earlier line gave: the later line counts.
    if (!parse_long(value, n) || n < 0) {
      s.log_width = RunSettings{}.log_width;
      warn(run.log, where + "LOGWIDTH is not a width of 0 or more: " + value + ", " +
                        std::to_string(s.log_width) + " kept");
    } else {
      s.log_width = static_cast<size_t>(n);
    }
    return "Log Width   : " + std::to_string(s.log_width);
  }
  if (key == "LOGEOL") {
    if (value != "LF" && value != "CRLF")
      warn(run.log, where + "LOGEOL is neither LF nor CRLF: " + value + ", CRLF kept");
    s.log_lf = value == "LF";
    return std::string("Log EOL     : ") + (s.log_lf ? "LF" : "CRLF");
  }
  if (key == "SYSLOG") {
    int facility = -1;
    if (!platform::system_log_facility(value, facility)) {
      warn(run.log, where + "SYSLOG names no facility: " + value + ", no system log");
      facility = -1;
    }
    s.syslog_facility = facility;
    return "Syslog      : " + (facility < 0 ? std::string("none") : value);
  }
  if ((key == "LEFTMARGIN" || key == "COVERMARGIN") && !is_number(value))
    warn(run.log, where + key + " is not a number: " + value);
  if (key == "LEFTMARGIN" || key == "COVERMARGIN") {
    int32_t n = 0;
    const std::string margin = margin_text(value, n);
    if (is_number(value) && n != text_to_long(value))
      warn(run.log, where + key + " " + value + " is cut to " + std::to_string(n));
    if (key == "LEFTMARGIN") {
      s.left_margin = margin;
      return "Left Margin : " + std::to_string(n);
    }
    s.cover_margin = margin;
    return "Cover Margin: " + std::to_string(n);
  }
  return "";
}

// The line on which each key was last applied, so that a key given again is said: the later
// line counts, as it always did, and an operator who edited the earlier one learns why it
// changed nothing. The warning is short enough for an 80-column log line.
using KeyLines = std::map<std::string, int>;

// Applies one line after the section line; returns its console line, empty when nothing was
// applied (a comment, a line without "=", an unknown key, an empty value).
std::string apply_config_line(Reading& run, const std::string& line, int line_number,
                              KeyLines& applied) {
  if (line.empty() || line[0] == ';' || line[0] == ' ') return "";
  const std::string where = "Line " + std::to_string(line_number) + ": ";
  const size_t eq = line.find('=');
  const std::string key = upper_text(line.substr(0, eq));
  // A later section line is passed over as the rules say; other lines ought to be keys.
  if (eq == std::string::npos || key.empty() || trim_blanks(key) != key) {
    if (line[0] != '[') warn(run.log, where + "not KEY=value, ignored");
    return "";
  }
  std::string shown;
  if (!apply_delivery_key(run.settings, key, trim_blanks(line.substr(eq + 1)), shown) &&
      !apply_receipt_key(run.settings, key, trim_blanks(line.substr(eq + 1)), shown)) {
    if (!is_config_key(key)) {
      warn(run.log, where + "unknown key " + key + ", ignored");
      return "";
    }
    std::string raw = line.substr(eq + 1);
    if (!keeps_case(key)) raw = upper_text(raw);
    if (raw.empty()) return "";
    shown = apply_table_key(run, key, raw, where);
  }
  if (shown.empty()) return "";
  const auto [earlier, added] = applied.emplace(key, line_number);
  if (!added) {
    warn(run.log, where + key + " given again, replaces line " + std::to_string(earlier->second));
    earlier->second = line_number;
  }
  return shown;
}

bool read_config_keys(Reading& run, TextFile& file, int line_number) {
  std::string line;
  KeyLines applied;
  for (;;) {
    TextFile::ReadResult r = file.read_line(kMaxKeyLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    ++line_number;
    if (r == TextFile::ReadResult::kError) {
      // A lost key line would run with its default: another area, directory or key.
      config_read_failed(run, file);
      return false;
    }
    if (line.size() > kMaxLine && !names_a_path(line)) line.resize(kMaxLine);
    const std::string shown = apply_config_line(run, line, line_number, applied);
    if (!shown.empty() && !run.options.quiet) host().console_line(shown);
  }
  return true;
}

}  // namespace

void warn(RunLog& log, const std::string& text) {
  const std::string line = "Warning: " + text;
  say_problem(log, line);
  log.warnings.push_back(line);
}

uint16_t load_prefix_list(LocalPrefixTable& table, const std::string& name) {
  table.entries.clear();
  table.loaded = false;
  TextFile file;
  if (uint16_t code = file.open_read(name)) return code;
  std::string line;
  for (;;) {
    TextFile::ReadResult r = file.read_line(kMaxLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    // A list read in part would hold local numbers for the operator.
    if (r == TextFile::ReadResult::kError) {
      table.entries.clear();
      return file.read_error();
    }
    if (!line.empty() && line[0] == ';') continue;
    // Kept long enough for PREFIXLENGTH; the classic check looks at the first three only.
    const std::string entry = cut(trim_left(line, ' '), kPrefixEntryWidth);
    if (!entry.empty()) table.entries.push_back(entry);
  }
  table.loaded = true;
  return 0;
}

uint16_t load_prefix_list_if_there(LocalPrefixTable& table, const std::string& name) {
  bool exists = false;
  const uint16_t code = find_file(name, exists);
  if (code != 0 || !exists) return code;
  return load_prefix_list(table, name);
}

bool directories_overlap(const std::string& a, const std::string& b) {
  // A directory as a name inside it: "." resolves whether or not the directory exists.
  const std::string pa = full_host_path(with_backslash(a.empty() ? "." : a) + ".", true);
  const std::string pb = full_host_path(with_backslash(b.empty() ? "." : b) + ".", true);
  if (pa.empty() || pb.empty()) return false;
  auto inside = [](const std::string& inner, const std::string& outer) {
    return inner == outer || inner.rfind(outer == "" ? "/" : outer + "/", 0) == 0;
  };
  return inside(pa, pb) || inside(pb, pa);
}

bool read_configuration(const RunOptions& options, RunSettings& settings, RunLog& log) {
  take_clock_snapshot(log.clock);

  Reading run{options, settings, log};
  RunSettings& s = run.settings;
  std::string failed_dir;
  if (run.options.config_name.empty()) {
    s.config_dir = find_config_dir(failed_dir);
    s.config_file = s.config_dir + kConfigName;
  } else {
    // The cover page, the prefix list and the other defaults live beside the named file.
    s.config_file = run.options.config_name;
    s.config_dir = directory_of(s.config_file);
  }

  TextFile file;
  if (!failed_dir.empty()) {
    config_problem(run, "Unable to search " + failed_dir + " for " + kConfigName +
                            ".  Please correct and rerun.");
    return false;
  }
  if (const uint16_t code = file.open_read(s.config_file)) {
    // A file that is there but does not open (a link at its name, a FIFO, no read access) is
    // named as such: "not found" would send the operator looking elsewhere.
    bool exists = false;
    const bool there = find_file(s.config_file, exists) == 0 && exists;
    config_problem(
        run, with_reason(there ? "Unable to read " + s.config_file : s.config_file + " not found",
                         code) +
                 ".  Please correct and rerun.");
    return false;
  }
  set_default_settings(run);
  int line_number = 0;
  if (!find_config_section(run, file, line_number)) return false;
  if (!read_config_keys(run, file, line_number)) return false;
  (void)file.close();  // only read
  if (s.search_key.empty() && s.config_error.empty())
    s.config_error = "SEARCHKEY must not be empty.";  // it would match every subject
  // Held jobs among the queued ones would be listed, dropped and released as held, and a
  // queued one taken for held: a HOLDDIR given stays apart from FAXOUT. (Left unset, it is the
  // current directory, as it always was.)
  if (s.config_error.empty() && !s.hold_dir.empty() &&
      directories_overlap(s.hold_dir, s.fax_out_dir))
    s.config_error = "HOLDDIR and FAXOUT must be two directories, neither inside the other.";
  if (s.config_error.empty()) s.config_error = receipt_settings_problem(s);
  if (!s.config_error.empty()) {
    config_problem(run, s.config_error);
    return false;
  }
  if (s.receipts.enabled) {
    bool exists = false;
    if (find_file(s.receipts.template_file, exists) == 0 && !exists) {
      warn(run.log, "Receipt template " + s.receipts.template_file +
                        " not found, receipts get the built-in text");
      s.receipts.template_file.clear();
    }
  }
  if (!run.options.quiet) host().console_line("");
  // The fax directory's batch file, for both programs.
  s.batch_path = s.fax_dir + s.batch_file;
  take_log_settings(log, s, options.dry_run, options.log_to_console);
  open_system_log(log);
  return true;
}
