// The check that a format's own scan step gives what the step through the MessageBase
// operations gives: the same stops, and at each the same message as every getter and the body
// show it, over a walk that goes on as the export run does (deleting what it exported, taking
// up a failed walk past the last message).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/scan_step.h"
#include "tests/support/test_support.h"

namespace scancheck {

// One stop of a scan and the message it stood on.
struct Seen {
  int32_t passed = 0;
  uint16_t seek_code = 0;
  bool found = false;
  uint16_t load_code = 0;
  int32_t number = 0;
  std::string from, to, subject, date, time, orig, dest;
  uint16_t cost = 0;
  bool deleted = false, priv = false, attach = false, request = false;
  int32_t reply_to = 0, display = 0;
  // As the stop leaves them: last_line_wrapped, text_error, and the body read without a rewind.
  bool wrapped = false;
  uint16_t text_error = 0;
  bool ended = false;
  char first = 0;
  std::vector<std::string> lines;
  uint16_t delete_code = 0;

  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << "{passed " << s.passed << " seek " << s.seek_code << " found " << s.found << " load "
      << s.load_code << " number " << s.number << " subject '" << s.subject << "' from '" << s.from
      << "' to '" << s.to << "' lines " << s.lines.size() << " delete " << s.delete_code << "}";
  return out;
}

inline std::string address_text(MessageBase& base, bool orig) {
  NetAddress a;
  if (orig)
    base.orig_addr(a);
  else
    base.dest_addr(a);
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// The walk of the export run over `base`: through its own scan step, or with `by_operations`
// through the MessageBase operations. At every message that carries the key the message is
// read whole and, with `delete_matches`, deleted.
inline std::vector<Seen> scan_like_the_run(MessageBase& base, bool by_operations,
                                           const SubjectKey& key, bool delete_matches) {
  std::vector<Seen> seen;
  auto step = [&](int32_t from) {
    ScanStop stop;
    if (by_operations)
      take_scan_step(base, from, key, stop);
    else
      base.scan_step(from, key, stop);
    Seen s;
    s.passed = stop.passed;
    s.seek_code = stop.seek_code;
    s.found = stop.found;
    s.load_code = stop.load_code;
    s.number = stop.number;
    s.wrapped = base.last_line_wrapped();
    s.text_error = base.text_error();
    if (stop.seek_code == 0 && stop.found && stop.load_code == 0) {
      s.from = base.from_name();
      s.to = base.to_name();
      s.subject = base.subject();
      s.date = base.date_text();
      s.time = base.time_text();
      s.orig = address_text(base, true);
      s.dest = address_text(base, false);
      s.ended = base.text_ended();
      s.first = base.read_char();
      s.cost = base.cost();
      s.deleted = base.is_deleted();
      s.priv = base.is_private();
      s.attach = base.is_file_attach();
      s.request = base.is_file_req();
      s.reply_to = base.reply_to();
      s.display = base.display_number();
      if (base.rewind_text() == 0)
        for (int guard = 0; guard < 100000 && !base.text_ended(); ++guard)
          s.lines.push_back(base.read_line(80));
      if (delete_matches) s.delete_code = base.delete_message();
    }
    seen.push_back(s);
    return stop;
  };
  int32_t last = 0;
  int32_t resumed_at = -1;
  ScanStop stop = step(1);
  for (int guard = 0; guard < 1000000; ++guard) {
    last = std::max(last, stop.passed);
    if (stop.seek_code != 0) {
      if (resumed_at == last) break;
      resumed_at = last;
      stop = step(last + 1);
      continue;
    }
    if (!stop.found) break;
    last = std::max(last, stop.number);
    stop = step(0);
  }
  return seen;
}

// Both walks over two copies of one area: `Base` must have a scan step of its own.
template <class Base>
void expect_same_scan(Base& fast, MessageBase& reference, const SubjectKey& key,
                      bool delete_matches) {
  static_assert(std::is_same_v<decltype(&Base::scan_step),
                               void (Base::*)(int32_t, const SubjectKey&, ScanStop&)>,
                "the format has no scan step of its own");
  const std::vector<Seen> got = scan_like_the_run(fast, false, key, delete_matches);
  const std::vector<Seen> want = scan_like_the_run(reference, true, key, delete_matches);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "stop " << i;
}

// Both walks over two copies of one area, a `Base` opened at each path; afterwards each pair of
// `files` (the first of the fast copy, the second of the reference) must be byte for byte the
// same.
template <class Base>
void expect_same_scan_of_copies(const std::string& fast_path, const std::string& reference_path,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                const SubjectKey& key, bool delete_matches) {
  Base fast, reference;
  fast.set_base_path(fast_path);
  reference.set_base_path(reference_path);
  ASSERT_EQ(fast.open_base(), 0);
  ASSERT_EQ(reference.open_base(), 0);
  expect_same_scan(fast, reference, key, delete_matches);
  EXPECT_EQ(fast.close_base(), 0);
  EXPECT_EQ(reference.close_base(), 0);
  for (const auto& [got, want] : files) EXPECT_EQ(read_bytes(got), read_bytes(want)) << got;
}

}  // namespace scancheck
