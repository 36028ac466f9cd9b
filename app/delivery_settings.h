// The keys of RELAYDOC.INI that say how queued faxes reach a fax sender (relaydoc-send) and
// which number rules the export run applies. Each one is optional: without them a run
// behaves as before.
#pragma once

#include <string>

#include "app/number_rules.h"

// The largest fax file relaydoc-send reads (whole, to draw its pages): some 200 000 lines, more
// than 3 000 pages. relaydoc holds a job whose file would be larger.
constexpr size_t kMaxFaxFile = 16 * 1024 * 1024;

struct DeliverySettings {
  std::string sender;   // SENDER: HYLAFAX, MGETTY, EFAX or COMMAND; empty: not set
  std::string command;  // SENDCOMMAND: the argument template of COMMAND (%F %P %N)
  // STATUSCOMMAND: for COMMAND, the template of the program that tells what became of a job
  // handed over (%J its job id); empty: a job the command took is sent.
  std::string status_command;
  std::string host;           // SENDHOST: a HylaFAX server that is not local
  std::string sent_dir;       // SENTDIR: where handed-over fax files go; empty: removed
  unsigned time_limit = 600;  // SENDTIMEOUT: seconds a sender may take; 0: no limit
  unsigned max_tries = 10;    // MAXTRIES: refusals after which a job is held; 0: no limit
  // INTERNATIONALPREFIX: the digits that replace a leading "+" for the sender; empty: kept
  std::string international_prefix;
  std::string fax_charset;  // FAXCHARSET (an iconv name): empty keeps the bytes as stored
  // TEXTCHARSET (an iconv name): the charset of a message without a CHRS line (or with one
  // this system does not know); CP437, the FidoNet default, when unset.
  std::string text_charset = "CP437";
  // QUEUEOWNER: where relaydoc runs as another user than relaydoc-send, that user ("name" or
  // its number) or their group (":name" or ":number"), whose fax files and batch file
  // relaydoc-send also accepts besides its own.
  bool owner_user_set = false, owner_group_set = false;
  uint32_t owner_user = 0, owner_group = 0;
  // RENDERFORMAT: the rendered form HYLAFAX and COMMAND's %R get (PS, TIFF or PDF); empty: the
  // sender's own (TIFF pages for HylaFAX, PostScript for %R).
  std::string render_format;
  bool fine = true;       // FAXRESOLUTION: FINE (204x196) or NORMAL (204x98)
  bool page_line = true;  // PAGELINE: YES or NO, the "Page n of m" line of each page
};

struct RunSettings;

// Applies one of these keys. `raw` is the value as written (case kept), `value` the same
// without blanks at both ends. False when `key` is none of them; otherwise `shown` is the
// console line, and a value that cannot be used is left in the settings' config_error.
bool apply_delivery_key(RunSettings& s, const std::string& key, const std::string& value,
                        std::string& shown);
