// The forward scan of a whole area for subjects that carry a key, one call of
// MessageBase::scan_step for each message found, so that a format can walk, load and compare
// through direct calls of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "msgbase/message_base.h"

// A subject carries the key when its characters from `start` (0-based), at most `length` of
// them, are `text`, letters compared in upper case (`text` is upper case).
struct SubjectKey {
  size_t start = 0;
  size_t length = 0;
  std::string_view text;

  // The refusal that matches() makes first, of a subject whose character where the key starts
  // differs from the key's first (most subjects), kept apart so that a walk over many subjects
  // holds it in registers.
  struct FirstCharacter {
    bool on;
    size_t start;
    char first;
    bool refuses(std::string_view subject) const {
      return on && (start >= subject.size() || upper(subject[start]) != first);
    }
  };
  FirstCharacter first_character() const {
    const bool on = !text.empty() && length != 0;
    return {on, start, on ? text[0] : '\0'};
  }

  bool matches(std::string_view subject) const {
    if (first_character().refuses(subject)) return false;
    const size_t n = start < subject.size() ? std::min(length, subject.size() - start) : 0;
    if (n != text.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (upper(subject[start + i]) != text[i]) return false;
    return true;
  }
  static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
};

// Where a scan step stopped. The step walks as seek_first(from) (from > 0) or seek_next() do,
// then seek_found, load_header, msg_number and subject, and goes on with seek_next past every
// loaded message whose subject does not carry the key. It stops at a walk that fails
// (seek_code), at the end (found false), at a message that does not load (load_code), or at one
// whose subject carries the key. The base is then as those operations leave it.
struct ScanStop {
  int32_t passed = 0;      // highest number of the messages passed over (0: none)
  uint16_t seek_code = 0;  // of the walk that failed
  bool found = false;      // seek_found (false when the walk failed)
  uint16_t load_code = 0;  // load_header of the message stopped at
  int32_t number = 0;      // its msg_number, after the load (0 when none was found)
};

// One message of the step through the base's operations, from the walk's code: true when the
// step stops there. Calls are direct when Base is a final format class.
template <class Base>
bool scan_one(Base& base, uint16_t code, const SubjectKey& key, ScanStop& stop) {
  stop.seek_code = code;
  stop.found = false;  // not a message passed before
  if (code != 0) return true;
  stop.found = base.seek_found();
  if (!stop.found) return true;
  stop.load_code = base.load_header();
  const int32_t number = base.msg_number();
  if (stop.load_code != 0 || key.matches(base.subject())) {
    stop.number = number;
    return true;
  }
  stop.passed = std::max(stop.passed, number);
  return false;
}

// The step through the base's operations.
template <class Base>
void take_scan_step(Base& base, int32_t from, const SubjectKey& key, ScanStop& stop) {
  stop = ScanStop{};
  if (scan_one(base, from > 0 ? base.seek_first(from) : base.seek_next(), key, stop)) return;
  while (!scan_one(base, base.seek_next(), key, stop)) {
  }
}

// The end of a held walk on the message `number` it stood on last: passed over (false), or
// stopped at because its subject carries the key (true).
inline bool end_held_scan(ScanStop& stop, int32_t number, bool matched) {
  if (!matched) {
    stop.passed = std::max(stop.passed, number);
    return false;
  }
  stop.found = true;
  stop.number = number;
  return true;
}

// The step of a format that passes over messages itself: `Format::held_scan(key, stop)` walks
// from the cursor over what it can take without the operations and says whether it stopped at
// a message that carries the key; every other message goes through the operations, and the walk
// then goes on in held_scan. A format befriends this function to keep held_scan private.
template <class Format>
void take_held_scan_step(Format& base, int32_t from, const SubjectKey& key, ScanStop& stop) {
  stop = ScanStop{};
  if (from > 0 && scan_one(base, base.seek_first(from), key, stop)) return;
  while (!base.held_scan(key, stop)) {
    if (scan_one(base, base.seek_next(), key, stop)) return;
  }
}
