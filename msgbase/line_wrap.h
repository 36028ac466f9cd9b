// LineWrap: the line rules of read_line (what a body line holds and where it breaks), which
// every format applies to the body bytes it reads in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A reader builds one line by feeding the body's characters to take() while room() holds and
// text remains, and keeps its own body positions: take() says when a character ended the line
// (a CR, consumed with the line) and when the reader should remember the position just behind
// it as the break point (a space that the line may be cut after). A line that stops full while
// text remains goes through cut(): cut behind its last space, the reader resumes at the break
// point; without a space the line keeps its max characters and the reader resumes at the
// character that did not fit. A line that stops because the text ended is kept whole.
//
// Skipped: LF, the soft CR 0x8D, and NUL unless the format's text may hold it. Only one
// leading space of a line that continues a wrapped one is dropped, so a gap of several blanks
// at a break shrinks by one and a first line keeps its indent.
//
// In UTF-8 text `max` counts characters, not bytes: the bytes that continue a character take
// no room, and room() holds until the character begun is whole, so no cut falls inside one
// (0x8D is then a continuation byte; alone it is still the soft CR). A byte that breaks off a
// character begun short of its end is a character of its own (at most one beyond max).
class LineWrap {
 public:
  enum class Step : uint8_t { kTaken, kBreak, kEnd };

  // `line` receives the characters; `wrapped` is the reader's last-line-wrapped flag, read as
  // the previous line's state and set until a CR clears it.
  LineWrap(std::string& line, uint8_t max, bool& wrapped, bool nul_is_text = false,
           bool utf8 = false)
      : line_(line),
        max_(max),
        wrapped_(wrapped),
        previous_(wrapped),
        nul_is_text_(nul_is_text),
        utf8_(utf8) {
    wrapped_ = true;
  }
  LineWrap(const LineWrap&) = delete;
  LineWrap& operator=(const LineWrap&) = delete;

  bool room() const { return characters_ < max_ || pending_ > 0; }

  Step take(char c) {
    const auto byte = static_cast<uint8_t>(c);
    if (utf8_ && byte >= 0x80) return take_utf8(c);
    pending_ = 0;
    switch (byte) {
      case 0:
        if (nul_is_text_) push(c);
        return Step::kTaken;
      case 10:
      case 0x8D:
        return Step::kTaken;
      case 13:
        wrapped_ = false;
        return Step::kEnd;
      case ' ':
        if (line_.empty() && previous_) {
          previous_ = false;
          return Step::kTaken;
        }
        push(c);
        break_length_ = line_.size();
        return Step::kBreak;
      default:
        push(c);
        return Step::kTaken;
    }
  }

  // The line stopped full with text left: true when it was cut behind its last space.
  bool cut() {
    if (break_length_ == 0) return false;
    line_.resize(break_length_);
    return true;
  }

 private:
  void push(char c) {
    line_.push_back(c);
    ++characters_;
  }

  // A byte of a multibyte character: a continuation of the one begun takes no room.
  Step take_utf8(char c) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0xC0 && pending_ > 0) {
      line_.push_back(c);
      --pending_;
      return Step::kTaken;
    }
    if (byte == 0x8D) {
      pending_ = 0;
      return Step::kTaken;
    }
    pending_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    push(c);
    return Step::kTaken;
  }

  std::string& line_;
  size_t max_;
  bool& wrapped_;
  bool previous_;
  bool nul_is_text_;
  bool utf8_;
  size_t characters_ = 0;
  uint8_t pending_ = 0;  // continuation bytes the last character still needs
  size_t break_length_ = 0;
};
