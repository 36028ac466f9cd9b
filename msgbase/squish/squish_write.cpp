// Squish writing: composing in memory, best-fit frame allocation from the free chain, linking
// at the end of the message chain, the index entry, trimming to max_msg, deletion into the
// free chain and header rewrites.
#include <algorithm>
#include <new>

#include "msgbase/dos_dates.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

using namespace squish;

namespace {

uint32_t swap_halves(uint32_t v) { return (v << 16) | (v >> 16); }

std::string slice(const std::string& text, size_t from, size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string();
}

template <size_t N>
void set_fixed(std::array<uint8_t, N>& field, const std::string& text, size_t n) {
  field.fill(0);
  text_to_fixed(text, n, field.data());
}

}  // namespace

void SquishBase::begin_new_message() {
  SquishState& s = *state_;
  s.header = SquishMessageHeader{};
  s.header_in_bytes = false;
  s.frame = SquishFrameHeader{};
  // The message being composed is no loaded message: rewrites and deletions wait for a load.
  s.header_loaded = false;
  s.body_offset = -1;
  reset_body();
  s.date_text.clear();
  s.time_text.clear();
}

void SquishBase::reset_body() {
  state_->composed.clear();
  state_->composed_control.clear();
  state_->composed_too_long = false;
}

void SquishBase::set_from_name(const std::string& name) {
  set_fixed(header_fields().from, name, 35);
}
void SquishBase::set_to_name(const std::string& name) { set_fixed(header_fields().to, name, 35); }
void SquishBase::set_subject(const std::string& text) {
  set_fixed(header_fields().subject, text, 72);
}

void SquishBase::set_orig_addr(const NetAddress& a) {
  header_fields().orig = {a.zone, a.net, a.node, a.point};
}

void SquishBase::set_dest_addr(const NetAddress& a) {
  header_fields().dest = {a.zone, a.net, a.node, a.point};
}

void SquishBase::set_reply_to(int32_t number) {
  header_fields().reply_to = static_cast<uint32_t>(number);
}

void SquishBase::set_first_reply(int32_t number) {
  header_fields().replies[0] = static_cast<uint32_t>(number);
}

void SquishBase::set_date_text(const std::string& date) { state_->date_text = date.substr(0, 8); }
void SquishBase::set_time_text(const std::string& time) { state_->time_text = time.substr(0, 8); }

void SquishBase::change_attributes(bool on, uint16_t high_word, uint16_t low_word) {
  const uint32_t bits = (uint32_t{high_word} << 16) | low_word;
  SquishMessageHeader& m = header_fields();
  if (on)
    m.attr |= bits;
  else
    m.attr &= ~bits;
}

void SquishBase::set_attribute(uint32_t bit, bool on) {
  change_attributes(on, static_cast<uint16_t>(bit >> 16), static_cast<uint16_t>(bit));
}

void SquishBase::set_local(bool on) { set_attribute(attr::kLocal, on); }
void SquishBase::set_received(bool on) { set_attribute(attr::kReceived, on); }
void SquishBase::set_private(bool on) { set_attribute(attr::kPrivate, on); }
void SquishBase::set_crash(bool on) { set_attribute(attr::kCrash, on); }
void SquishBase::set_kill_sent(bool on) { set_attribute(attr::kKillSent, on); }
void SquishBase::set_sent(bool on) { set_attribute(attr::kSent, on); }
void SquishBase::set_file_attach(bool on) { set_attribute(attr::kFileAttach, on); }
void SquishBase::set_receipt_req(bool on) { set_attribute(attr::kReceiptReq, on); }
void SquishBase::set_audit_req(bool on) { set_attribute(attr::kAuditReq, on); }
void SquishBase::set_is_receipt(bool on) { set_attribute(attr::kIsReceipt, on); }
void SquishBase::set_file_req(bool on) { set_attribute(attr::kFileReq, on); }
void SquishBase::set_echo_pending(bool on) { set_attribute(attr::kScanned, !on); }

void SquishBase::write_char(char c) {
  SquishState& s = *state_;
  // A body is kept whole; one longer than a frame can describe is refused when stored.
  if (s.composed.size() + s.composed_control.size() >= kMostBodyBytes) {
    s.composed_too_long = true;
    return;
  }
  try {
    s.composed.push_back(static_cast<uint8_t>(c));
  } catch (const std::bad_alloc&) {
    s.composed_too_long = true;
  }
}

void SquishBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void SquishBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

// Control lines before the text go into the frame's control area, as other Squish programs
// keep them: each led by byte 1, the area ended by a NUL when stored. Those that follow text
// (an echomail PATH) stay where they are, in the text.
void SquishBase::write_control_line(const std::string& text) {
  SquishState& s = *state_;
  if (!s.composed.empty()) {
    write_line(text);
    return;
  }
  size_t from = !text.empty() && text[0] == kControlChar ? 1 : 0;
  if (from == text.size()) return;
  if (s.composed.size() + s.composed_control.size() + text.size() + 2 > kMostBodyBytes) {
    s.composed_too_long = true;
    return;
  }
  try {
    s.composed_control.push_back(static_cast<uint8_t>(kControlChar));
    // A NUL would end the area early.
    for (; from < text.size(); ++from)
      if (text[from] != 0) s.composed_control.push_back(static_cast<uint8_t>(text[from]));
  } catch (const std::bad_alloc&) {
    s.composed_too_long = true;
  }
}

uint16_t SquishBase::write_body(uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  if (uint16_t code = seek_data(uint64_t{offset} + s.frame_header_size + kMessageHeaderSize))
    return code;
  // The control area (its lines and a NUL), then the text; in pieces, so that one write stays
  // within what the helpers count in 32 bits.
  constexpr size_t kPiece = size_t{1} << 24;
  const uint8_t nul = 0;
  const std::pair<const uint8_t*, size_t> parts[] = {
      {s.composed_control.data(), s.composed_control.size()},
      {&nul, s.composed_control.empty() ? 0 : 1},
      {s.composed.data(), s.composed.size()}};
  for (const auto& [data, size] : parts) {
    for (size_t done = 0; done < size;) {
      const size_t count = std::min(kPiece, size - done);
      if (uint16_t code = write_block_retry(s.data_file, data + done, static_cast<uint32_t>(count)))
        return failed(code);
      done += count;
    }
  }
  return 0;
}

uint16_t SquishBase::build_free_cache() {
  SquishState& s = *state_;
  for (SquishFreePair& p : free_cache_) p = {};
  s.free_cache_valid = true;
  uint32_t count = 0;
  uint32_t offset = s.base.free_frame;
  uint16_t code = 0;
  while (offset != 0 && count < kFreeCacheSize) {
    SquishFrameHeader h;
    code = read_frame_header_into(h, offset);
    if (code != 0) break;
    free_cache_[count++] = {offset, h.frame_length};
    offset = h.next_frame;
  }
  s.free_cache_count = static_cast<uint16_t>(count);
  return code;
}

uint16_t SquishBase::allocate_frame(uint32_t size, uint32_t& offset, uint32_t& room) {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  offset = room = 0;
  // A free chain that cannot be walked leaves its frames unused: the end of the file serves.
  if (!s.free_cache_valid) (void)build_free_cache();
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  for (;;) {
    uint32_t best = kFreeCacheSize;
    const uint32_t count =
        s.free_cache_count < kFreeCacheSize ? s.free_cache_count : kFreeCacheSize;
    for (uint32_t j = 0; j < count; ++j) {
      const SquishFreePair& p = free_cache_[j];
      if (p.offset != 0 && p.length > size &&
          (best == kFreeCacheSize || p.length < free_cache_[best].length))
        best = j;
    }
    if (best == kFreeCacheSize) break;
    const uint32_t f = free_cache_[best].offset;
    free_cache_[best] = {};
    // A pair that no longer describes a sound free frame large enough, or whose neighbours do
    // not link back to it, is dropped: taking it would place the message over whatever lies
    // there, or write through the damaged links.
    SquishFrameHeader h;
    if (sound_frame(f, kFrameFree, bytes, h) != 0 || h.frame_length <= size) continue;
    if ((h.prev_frame == 0 && b.free_frame != f) || (h.next_frame == 0 && b.last_free_frame != f))
      continue;
    const uint16_t code = unlink_frame(h, f);
    if (code == kErrBadLink) continue;
    if (code != 0) return code;
    if (h.prev_frame == 0) b.free_frame = h.next_frame;
    if (h.next_frame == 0) b.last_free_frame = h.prev_frame;
    offset = f;
    room = h.frame_length;
    return 0;
  }
  // The end of the frames must be the end of the file or lie inside it (bytes behind it are
  // left by an interrupted store): beyond it the file would grow by the gap.
  if (b.end_frame < s.header_length || int64_t{b.end_frame} > bytes) return failed(kErrBadLink);
  // Nor may it lie inside the last frame of either chain, which the new one would overwrite.
  for (const auto& [at, type] :
       {std::pair{b.last_frame, kFrameMessage}, std::pair{b.last_free_frame, kFrameFree}}) {
    SquishFrameHeader h;
    if (at == 0) continue;
    if (uint16_t code = sound_frame(at, type, bytes, h)) return code;
    if (uint64_t{at} + s.frame_header_size + h.frame_length > b.end_frame)
      return failed(kErrBadLink);
  }
  if (uint64_t{b.end_frame} + s.frame_header_size + size > INT32_MAX) return failed(kErrTooLong);
  offset = b.end_frame;
  room = 0;
  return 0;
}

uint16_t SquishBase::trim_to_max() {
  SquishBaseHeader& b = state_->base;
  if (b.max_msg == 0 || b.skip_msg >= b.max_msg) return 0;
  while (b.num_msg > b.max_msg) {
    if (b.skip_msg >= counted_entries()) return 0;
    SquishIndexEntry oldest;
    if (uint16_t code = index_entry(b.skip_msg, oldest)) return code;
    if (uint16_t code = delete_by_umsgid(oldest.umsgid, oldest.frame_offset)) return code;
  }
  return 0;
}

uint16_t SquishBase::store_message() {
  SquishState& s = *state_;
  SquishMessageHeader& m = header_fields();
  write_char(0);
  // Refused whole, before anything is written, rather than cut.
  if (s.composed_too_long) return failed(kErrTooLong);

  const DateTimeParts when = date_time_parts(s.date_text, s.time_text);
  set_fixed(m.ftsc_date, format_date_mask(when, "DD NNN YY  ") + slice(s.time_text, 0, 5) + ":00",
            20);
  m.date_written = swap_halves(pack_dos_time(when));
  m.date_arrived = swap_halves(now_packed());

  // Nothing is written without the lock: a lock held elsewhere is code 5, as it always was;
  // a base header or index that could not be read under it gives the code of the read.
  ChangeLock lock(*this);
  if (uint16_t refused = lock.refusal())
    return refused == platform::dos::kLockViolation ? failed(platform::dos::kAccessDenied)
                                                    : refused;
  return lock.release(store_locked());
}

uint16_t SquishBase::store_locked() {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  // Checked before a frame is taken or a chain changed, so a refused store leaves the area
  // as it was.
  // Every counted entry must be there, or the new one would land behind a gap.
  if (!has_index() || index_.size() < b.num_msg || !index_.room_for_one())
    return failed(kErrNoIndex);
  const uint32_t control =
      static_cast<uint32_t>(s.composed_control.empty() ? 0 : s.composed_control.size() + 1);
  const uint32_t needed = static_cast<uint32_t>(s.composed.size()) + control + kMessageHeaderSize;
  // The last message, which gets the link to the new one, must be a sound end of the chain.
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader last;
  if (b.last_frame != 0) {
    if (uint16_t code = sound_frame(b.last_frame, kFrameMessage, bytes, last)) return code;
    if (last.next_frame != 0) return failed(kErrBadLink);
  } else if (b.begin_frame != 0) {
    return failed(kErrBadLink);
  }
  const SquishBaseHeader was = b;
  uint32_t f = 0, room = 0;
  if (uint16_t code = allocate_frame(needed, f, room)) return code;
  // A failed write stops the store and leaves the base header and the index as they were:
  // the files then show an interrupted store.
  auto stop = [&](uint16_t code) {
    b = was;
    s.free_cache_valid = false;
    chains_checked_ = false;
    return code;
  };
  SquishFrameHeader& h = s.frame;
  h = SquishFrameHeader{};
  if (b.last_frame != 0) {
    last.next_frame = f;
    if (uint16_t code = write_frame_header_from(last, b.last_frame)) return stop(code);
    h.prev_frame = b.last_frame;
  }
  h.frame_id = kFrameId;
  h.next_frame = 0;
  h.frame_length = room == 0 ? needed : room;
  h.msg_length = needed;
  h.control_length = control;
  h.frame_type = kFrameMessage;
  if (uint16_t code = write_frame_header(f)) return stop(code);
  if (uint16_t code = write_message_header(f)) return stop(code);
  if (uint16_t code = write_body(f)) return stop(code);

  if (b.last_frame == 0) b.begin_frame = f;
  b.last_frame = f;
  if (room == 0) b.end_frame = f + s.frame_header_size + needed;
  index_.truncate(b.num_msg);
  b.num_msg += 1;
  // Within the room made above: it cannot fail.
  (void)index_.append(
      {static_cast<int32_t>(f), b.uid, name_hash_of(fixed_to_text(header_fields().to.data(), 35))});
  b.uid += 1;
  b.high_msg = b.num_msg;
  // The message is stored; a trimming refused by a damaged link is kept in last error.
  (void)trim_to_max();
  s.cursor = b.num_msg;
  return 0;
}

uint16_t SquishBase::delete_by_umsgid(uint32_t umsgid, int64_t frame) {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  if (!has_index()) return failed(kErrNoIndex);
  // The entry must name the message meant: the umsgid and, when known, its frame. Another
  // entry that names the same frame would keep naming it once the frame is free.
  const uint32_t n = counted_entries();
  uint32_t i = n;
  bool umsgid_seen = false;
  // The cursor's entry first: an export deletes the message it stands on, and a search of
  // the index for each of a run's deletions would cost more the larger the area. Another
  // entry with the same umsgid and frame is refused below, whichever of the two is taken.
  const uint32_t c = s.cursor;
  SquishIndexEntry entry;
  if (frame >= 0 && c >= 1 && c <= n) {
    if (uint16_t code = index_entry(c - 1, entry)) return code;
    if (entry.umsgid == umsgid && entry.frame_offset == frame) i = c - 1;
  }
  if (i == n) {
    if (uint16_t code = index_.find_umsgid(s.index_file, umsgid, frame, i, umsgid_seen))
      return failed(code);
    if (i >= n) return umsgid_seen ? failed(kErrBadLink) : kErrNotLoaded;
    if (uint16_t code = index_entry(i, entry)) return code;
  }
  const int32_t signed_f = entry.frame_offset;
  if (signed_f <= 0) return failed(kErrBadLink);
  bool elsewhere = false;
  if (uint16_t code = index_.frame_named_elsewhere(s.index_file, signed_f, i, elsewhere))
    return failed(code);
  if (elsewhere) return failed(kErrBadLink);
  const uint32_t f = static_cast<uint32_t>(signed_f);

  // Every frame the deletion writes is checked before the first write: the frame itself, its
  // neighbours in the message chain (which must link back to it) and the end of the free
  // chain. A link that fails a check refuses the deletion and nothing is written.
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader h, before, after, last_free;
  if (uint16_t code = sound_frame(f, kFrameMessage, bytes, h)) return code;
  // The message header, when it carries a umsgid (other programs write it), names it too.
  {
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    if (uint16_t code = fetch_header(f + s.frame_header_size + 214, 4, data, got))
      return failed(code);
    if (got < 4) return failed(platform::dos::kReadFault);
    const uint32_t stored = get_u32(data);
    if (stored != 0 && stored != umsgid) return failed(kErrBadLink);
  }
  if (h.prev_frame == f || h.next_frame == f) return failed(kErrBadLink);
  if (h.prev_frame != 0) {
    if (uint16_t code = sound_frame(h.prev_frame, kFrameMessage, bytes, before)) return code;
    if (before.next_frame != f) return failed(kErrBadLink);
  } else if (b.begin_frame != f) {
    return failed(kErrBadLink);
  }
  if (h.next_frame != 0) {
    if (uint16_t code = sound_frame(h.next_frame, kFrameMessage, bytes, after)) return code;
    if (after.prev_frame != f) return failed(kErrBadLink);
  } else if (b.last_frame != f) {
    return failed(kErrBadLink);
  }
  if ((b.free_frame == 0) != (b.last_free_frame == 0)) return failed(kErrBadLink);
  if (b.last_free_frame != 0) {
    if (b.last_free_frame == f) return failed(kErrBadLink);
    if (uint16_t code = sound_frame(b.last_free_frame, kFrameFree, bytes, last_free)) return code;
    if (last_free.next_frame != 0) return failed(kErrBadLink);
  }

  if (!index_.room_for_one()) return failed(kErrNoIndex);
  // The writes, in the order the repair of an interrupted deletion knows: the neighbours, the
  // end of the free chain, the frame. A failed write stops the deletion and leaves the base
  // header and the index as they were, so the files show an interrupted deletion.
  SquishFrameHeader freed = h;
  freed.frame_type = kFrameFree;
  freed.next_frame = 0;
  freed.prev_frame = b.last_free_frame;
  const SquishBaseHeader was = b;
  auto stop = [&](uint16_t code) {
    b = was;
    chains_checked_ = false;
    return code;
  };
  if (h.prev_frame != 0) {
    before.next_frame = h.next_frame;
    if (uint16_t code = write_frame_header_from(before, h.prev_frame)) return stop(code);
  }
  if (h.next_frame != 0) {
    after.prev_frame = h.prev_frame;
    if (uint16_t code = write_frame_header_from(after, h.next_frame)) return stop(code);
  }
  if (b.last_free_frame != 0) {
    last_free.next_frame = f;
    if (uint16_t code = write_frame_header_from(last_free, b.last_free_frame)) return stop(code);
  }
  if (uint16_t code = write_frame_header_from(freed, f)) return stop(code);

  if (h.prev_frame == 0) b.begin_frame = h.next_frame;
  if (h.next_frame == 0) b.last_frame = h.prev_frame;
  if (b.free_frame == 0) b.free_frame = f;
  b.last_free_frame = f;
  for (uint32_t j = 0; j < kFreeCacheSize; ++j) {
    if (free_cache_[j].offset == 0) {
      free_cache_[j] = {f, h.frame_length};
      if (j + 1 > s.free_cache_count) s.free_cache_count = static_cast<uint16_t>(j + 1);
      break;
    }
  }

  b.num_msg -= 1;
  b.high_msg = b.high_msg > 0 ? b.high_msg - 1 : 0;
  // Within the room made before the first write: it cannot fail.
  (void)index_.erase(i);
  // Keep the cursor's place among the remaining messages, so seek_next reaches the one that
  // followed the deleted message.
  if (i + 1 <= s.cursor) --s.cursor;
  return 0;
}

uint16_t SquishBase::delete_message() {
  SquishState& s = *state_;
  if (!s.header_loaded) return failed(kErrNotLoaded);
  ChangeLock lock(*this);
  if (uint16_t refused = lock.refusal()) return refused;
  uint16_t code = delete_by_umsgid(s.umsgid, s.frame_offset);
  // Gone already: another program deleted it meanwhile.
  if (code == kErrNotLoaded) code = 0;
  return lock.release(code);
}

uint16_t SquishBase::rewrite_header() {
  SquishState& s = *state_;
  if (!s.header_loaded) return failed(kErrNotLoaded);
  ChangeLock lock(*this);
  if (uint16_t refused = lock.refusal()) return refused;
  uint16_t code = 0;
  // Only while the loaded message still lives in its frame: another program may have deleted
  // it meanwhile and reused the frame for a message of its own.
  // The cursor's entry first, as for a deletion.
  const uint32_t n = counted_entries();
  uint32_t i = n;
  SquishIndexEntry entry;
  const uint32_t c = s.cursor;
  if (c >= 1 && c <= n) {
    if (uint16_t read = index_entry(c - 1, entry)) return lock.release(read);
    if (entry.frame_offset == s.frame_offset && entry.umsgid == s.umsgid) i = c - 1;
  }
  for (uint32_t k = 0; i == n && k < n; ++k) {
    if (uint16_t read = index_entry(k, entry)) return lock.release(read);
    if (entry.frame_offset == s.frame_offset && entry.umsgid == s.umsgid) i = k;
  }
  const uint32_t stored = header_fields().umsgid;
  if (i == n) {
    code = failed(kErrNotLoaded);
  } else if (stored != 0 && stored != s.umsgid) {
    code = failed(kErrBadLink);
  } else {
    const uint32_t f = static_cast<uint32_t>(s.frame_offset);
    // The chain links come from the file: they may have changed since the header was loaded.
    int64_t bytes = 0;
    SquishFrameHeader fresh;
    code = data_size(bytes);
    if (code == 0) code = sound_frame(f, kFrameMessage, bytes, fresh);
    if (code == 0) {
      s.frame.next_frame = fresh.next_frame;
      s.frame.prev_frame = fresh.prev_frame;
      code = write_frame_header(f);
    }
    if (code == 0) code = write_message_header(f);
    if (code == 0) {
      entry.name_hash = attribute(attr::kReceived) ? 0 : name_hash_of(to_name());
      if (!index_.replace(i, entry)) code = failed(kErrNoIndex);
    }
  }
  return lock.release(code);
}
