// Charsets of message texts and fax files: the "CHRS:" control line that names a body's
// charset, the FAXCHARSET key that names the fax file's, and the conversion between them with
// iconv, a character the target lacks written as "?".
#pragma once

#include <string>

// The iconv name of a charset as a CHRS line or FAXCHARSET writes it ("IBMPC 2", "CP866",
// "LATIN-1", "UTF-8 4"): the level after a blank is ignored, letters in either case. Empty for
// a name this system does not know.
std::string iconv_charset(const std::string& name);

// The charset a control line names, when it is a "CHRS:" (or older "CHARSET:") line; the line
// is given without its leading byte 1. Empty when it is another line.
std::string chrs_charset(const std::string& control_line);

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
