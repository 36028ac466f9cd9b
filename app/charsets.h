// Charsets of message texts and fax files: the "CHRS:" control line that names a body's
// charset, the FAXCHARSET key that names the fax file's, and the conversion between them with
// iconv, a character the target lacks written as "?".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "msgbase/message_base.h"

// The iconv name of a charset as a CHRS line or FAXCHARSET writes it ("IBMPC 2", "CP866",
// "LATIN-1", "UTF-8 4"): the level after a blank is ignored, letters in either case. Empty for
// a name this system does not know.
std::string iconv_charset(const std::string& name);

// The charset a control line names, when it is a "CHRS:" (or older "CHARSET:") line; the line
// is given without its leading byte 1. Empty when it is another line.
std::string chrs_charset(const std::string& control_line);

// The charset that the loaded message's "CHRS:" control line names (an iconv name), empty
// when it has none. Leaves the body to be rewound. Nonzero: the control lines could not be
// read.
uint16_t body_charset(MessageBase& area, std::string& charset);

// The label of the header block line, directly below the number, that names the charset of a
// fax file whose message names one by its CHRS line while FAXCHARSET is unset (the file then
// keeps the message's bytes): "Chrs : UTF-8". relaydoc-send decodes the text by it.
constexpr const char* kFaxCharsetLabel = "Chrs : ";

// The first `n` characters of `text`; in UTF-8 text (`utf8`) a character's bytes count as one
// and stay together, and a last character cut off short of its end (by a cut in bytes) goes.
std::string cut_characters(const std::string& text, size_t n, bool utf8);

// Converts text between two charsets (iconv names). Each character of `from` that `to` lacks
// becomes "?", and so does each byte that is not a character of `from`. Texts pass unchanged
// when either charset is empty or both are the same.
class CharsetConverter {
 public:
  CharsetConverter() = default;
  CharsetConverter(const std::string& from, const std::string& to);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // False when iconv cannot convert between the two (the texts then pass unchanged).
  bool usable() const { return passes_ || (in_ != kNone && out_ != kNone); }
  std::string convert(const std::string& text) const;

 private:
  static constexpr void* kNone = nullptr;
  void* in_ = kNone;   // from -> UTF-32LE
  void* out_ = kNone;  // UTF-32LE -> to
  bool passes_ = true;
};

// Texts of messages on their way to the console, in the console's charset (the locale's, see
// Host::console_charset). Each text is converted from its message's charset; a character the
// console cannot show becomes "?", and so does every control character (C0, DEL, and the C1
// controls that a terminal may take for the start of a sequence), so that a message can neither
// forge a line nor reach the terminal as a command. Where the console's charset is not known
// (or iconv knows no way to it) the bytes go as they are, control characters excepted.
class ConsoleText {
 public:
  explicit ConsoleText(const std::string& console_charset);
  // `text` of the charset `from` (an iconv name; empty: UTF-8) as the console shows it.
  std::string show(const std::string& text, const std::string& from);
  // The same cut to `width` characters and filled up to them with blanks: a column.
  std::string column(const std::string& text, const std::string& from, size_t width);

 private:
  bool known_ = false;
  bool utf8_ = false;  // the console's text is UTF-8: a character may take several bytes
  CharsetConverter from_utf8_;
  std::map<std::string, std::unique_ptr<CharsetConverter>> to_utf8_;
};
