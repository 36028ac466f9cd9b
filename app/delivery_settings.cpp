// The delivery and number-rule keys (see delivery_settings.h).
#include "app/delivery_settings.h"

#include <algorithm>
#include <iterator>

#include "app/charsets.h"
#include "app/run_settings.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

namespace {

void refuse(RunSettings& s, const std::string& problem) {
  // Only the first problem is kept, so a later bad key does not hide it.
  if (s.config_error.empty()) s.config_error = problem;
}

}  // namespace

// A refused value does not end the call: `shown` is still filled and the result is still true, so
// the caller has to look at config_error to learn of it.
bool apply_delivery_key(RunSettings& s, const std::string& key, const std::string& value,
                        std::string& shown) {
  DeliverySettings& d = s.delivery;
  const std::string upper = upper_text(value);
  shown.clear();
  static const char* const keys[] = {
      "SENDER",        "SENDCOMMAND", "SENDHOST",      "SENTDIR",
      "SENDTIMEOUT",   "DIGITS",      "INTERNATIONAL", "PREFIXLENGTH",
      "FAXCHARSET",    "TEXTCHARSET", "QUEUEOWNER",    "RENDERFORMAT",
      "FAXRESOLUTION", "PAGELINE",    "MAXTRIES",      "INTERNATIONALPREFIX",
      "STATUSCOMMAND"};
  // This list decides which keys are known, before the value is looked at. A new key needs an
  // entry here as well as a branch below: without the entry the branch is never reached, and
  // without the branch the key is accepted with no effect.
  if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) return false;
  // An empty value is skipped, as for every key.
  if (value.empty()) return true;
  if (key == "SENDER") {
    // The comparison uses the capitalized value, so "hylafax" is accepted and stored as "HYLAFAX".
    if (upper != "HYLAFAX" && upper != "MGETTY" && upper != "EFAX" && upper != "COMMAND")
      refuse(s, "SENDER must be HYLAFAX, MGETTY, EFAX or COMMAND.");
    d.sender = upper;
    shown = "Sender      : " + d.sender;
  } else if (key == "SENDCOMMAND") {
    // Program names and file names keep their case on this host.
    d.command = value;
    shown = "Send Command: " + d.command;
  } else if (key == "STATUSCOMMAND") {
    d.status_command = value;
    shown = "Status Cmd  : " + d.status_command;
  } else if (key == "SENDHOST") {
    d.host = value;
    shown = "Send Host   : " + d.host;
  } else if (key == "SENTDIR") {
    d.sent_dir = value.empty() ? value : with_backslash(value);
    shown = "Sent Dir    : " + d.sent_dir;
  } else if (key == "SENDTIMEOUT") {
    int32_t n = 0;
    // The range is tested on the signed number before the cast to unsigned, so -1 cannot turn into
    // a huge limit. A refused value leaves the earlier limit in force, and that is what gets
    // shown: "90000" with the default still set shows 600.
    if (!parse_long(value, n) || n < 0 || n > 86400)
      refuse(s, "SENDTIMEOUT must be a number of seconds from 0 (no limit) to 86400.");
    else
      d.time_limit = static_cast<unsigned>(n);
    shown = "Send Timeout: " + std::to_string(d.time_limit);
  } else if (key == "INTERNATIONALPREFIX") {
    // The prefix stays text because its leading zeros count: "00" as a number would be lost. The
    // empty value has already returned above, so at least one digit is present here.
    if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
      refuse(s, "INTERNATIONALPREFIX must be one to four digits, such as 00.");
    else
      d.international_prefix = value;
    shown = "Intl Prefix : " + d.international_prefix;
  } else if (key == "MAXTRIES") {
    int32_t n = 0;
    if (!parse_long(value, n) || n < 0 || n > 9999)
      refuse(s, "MAXTRIES must be a number of refusals from 0 (no limit) to 9999.");
    else
      d.max_tries = static_cast<unsigned>(n);
    shown = "Max Tries   : " + std::to_string(d.max_tries);
  } else if (key == "FAXCHARSET") {
    d.fax_charset = iconv_charset(upper);
    // The converter is built here only to test the pair, so an unusable charset is refused while
    // the configuration is read. Fax text goes from UTF-8 to this charset; TEXTCHARSET below is
    // tested in the opposite direction.
    if (d.fax_charset.empty() || !CharsetConverter("UTF-8", d.fax_charset).usable())
      refuse(s, "FAXCHARSET must name a charset such as LATIN-1, CP437 or UTF-8.");
    shown = "Fax Charset : " + d.fax_charset;
  } else if (key == "TEXTCHARSET") {
    d.text_charset = iconv_charset(upper);
    if (d.text_charset.empty() || !CharsetConverter(d.text_charset, "UTF-8").usable())
      refuse(s, "TEXTCHARSET must name a charset such as CP437, LATIN-1 or UTF-8.");
    shown = "Text Charset: " + d.text_charset;
  } else if (key == "QUEUEOWNER") {
    const bool group = value[0] == ':';
    const std::string name = group ? value.substr(1) : value;
    uint32_t id = 0;
    // Nine digits at most keep the number within 32 bits (999999999 fits) and std::stoul from
    // throwing; a longer string of digits is looked up as a name.
    const bool numeric = !name.empty() && name.size() <= 9 &&
                         name.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) id = static_cast<uint32_t>(std::stoul(name));
    // A number is taken as the id without a lookup, so ":50" sets group 50 even if the host has no
    // such group. A lone ":" leaves an empty name, which is refused without asking the host.
    const bool found = numeric || (!name.empty() && (group ? platform::host().find_group(name, id)
                                                           : platform::host().find_user(name, id)));
    if (!found) {
      refuse(s, "QUEUEOWNER must name a user, or a group after \":\", of this host.");
    } else if (group) {
      // The flag records that an id was given, since 0 is itself a valid id. User and group have
      // separate fields, so setting one keeps the other.
      d.owner_group_set = true;
      d.owner_group = id;
    } else {
      d.owner_user_set = true;
      d.owner_user = id;
    }
    shown = "Queue Owner : " + value;
  } else if (key == "RENDERFORMAT") {
    d.render_format = upper;
    if (d.render_format != "PS" && d.render_format != "TIFF" && d.render_format != "PDF")
      refuse(s, "RENDERFORMAT must be PS, TIFF or PDF.");
    shown = "Render As   : " + d.render_format;
  } else if (key == "FAXRESOLUTION") {
    if (upper != "FINE" && upper != "NORMAL") refuse(s, "FAXRESOLUTION must be FINE or NORMAL.");
    // Anything but NORMAL counts as fine, so a refused value shows FINE; PAGELINE below falls back
    // to YES in the same way.
    d.fine = upper != "NORMAL";
    shown = std::string("Resolution  : ") + (d.fine ? "FINE" : "NORMAL");
  } else if (key == "PAGELINE") {
    if (upper != "YES" && upper != "NO") refuse(s, "PAGELINE must be YES or NO.");
    d.page_line = upper != "NO";
    shown = std::string("Page Line   : ") + (d.page_line ? "YES" : "NO");
  } else if (key == "DIGITS") {
    if (!parse_digits_rule(upper, s.numbers))
      refuse(s, "DIGITS must be a count or a range of counts from 1 to 20, such as 7 or 7-15.");
    // The line is built from the stored limits, not from the text of the value, so it shows the
    // range the number checks will use.
    shown = "Digits      : " + std::to_string(s.numbers.min_digits) + "-" +
            std::to_string(s.numbers.max_digits);
  } else if (key == "INTERNATIONAL") {
    if (!parse_international_rule(upper, s.numbers)) refuse(s, "INTERNATIONAL must be YES or NO.");
    shown = std::string("Intl Numbers: ") + (s.numbers.international ? "YES" : "NO");
  } else if (key == "PREFIXLENGTH") {
    if (!parse_prefix_length(upper, s.numbers))
      refuse(s, "PREFIXLENGTH must be a number from 1 to 20.");
    shown = "Prefix Len  : " + std::to_string(s.numbers.prefix_length);
  }
  return true;
}
