// The configuration as loaded (`RunSettings`) and what the command line asks of a run
// (`RunOptions`): the records that relaydoc and relaydoc-send both read their settings from.
#pragma once

#include <cstdint>
#include <string>

#include "app/delivery_settings.h"
#include "app/number_rules.h"
#include "app/receipts.h"

struct RunSettings {
  std::string config_dir;   // ends with a separator, or empty with /C
  std::string config_file;  // the configuration file's name
  std::string fax_out_dir;  // FAXOUT
  std::string area_id;      // MSGAREAID
  std::string fax_dir;      // FAXDIR: where the batch file lives
  std::string hold_dir;     // HOLDDIR
  std::string log_file;     // LOGFILE
  std::string log_style;    // LOGSTYLE
  std::string normal_template, error_template, begin_template;
  std::string ext_export, ext_program, ext_arguments;  // EXTEXPORT and its two parts
  std::string batch_file;                              // BATCHFILE
  std::string batch_path;                              // fax directory + batch file
  std::string search_key;
  int16_t key_start = 1;
  int16_t key_length = 8;
  std::string left_margin, cover_margin;  // 0 to 20 blanks
  std::string cover_file;                 // empty: fax files get no cover page
  std::string prefix_file;
  size_t log_width = 80;       // LOGWIDTH: the cut of a log line; 0 keeps whole lines
  bool log_lf = false;         // LOGEOL=LF: log lines end in LF alone (else CR LF)
  int syslog_facility = -1;    // SYSLOG: the system log's facility; -1: none
  uint32_t fax_mode = 0600;    // FAXMODE: permission bits of every fax file, queued or held
  uint16_t group_commit = 64;  // GROUPCOMMIT: jobs made durable together before their deletions
  NumberRules numbers;         // DIGITS, INTERNATIONAL, PREFIXLENGTH
  ReceiptSettings receipts;    // RECEIPTS, RECEIPTAREA, RECEIPTFROM and RELAYDOC.RCP
  DeliverySettings delivery;   // the fax sender (relaydoc-send) and FAXCHARSET
  std::string config_error;    // the first value that the run cannot work with
};

// What the command line sets for a run.
struct RunOptions {
  bool quiet = false;
  bool log_to_console = false;
  bool dry_run = false;     // /N: reads everything, writes nothing
  std::string config_name;  // /C
  std::string cover_name;   // /P
};
