// Squish message writing: composing in memory, best-fit frame allocation from the free chain,
// linking at the end of the message chain, the index entry, and trimming to max_msg.
#include <new>

#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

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
  reset_body();
  s.date_text.clear();
  s.time_text.clear();
}

void SquishBase::reset_body() { state_->body_position = 0; }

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

void SquishBase::set_local(bool on) { set_attribute(kSquishLocal, on); }
void SquishBase::set_received(bool on) { set_attribute(kSquishReceived, on); }
void SquishBase::set_private(bool on) { set_attribute(kSquishPrivate, on); }
void SquishBase::set_crash(bool on) { set_attribute(kSquishCrash, on); }
void SquishBase::set_kill_sent(bool on) { set_attribute(kSquishKillSent, on); }
void SquishBase::set_sent(bool on) { set_attribute(kSquishSent, on); }
void SquishBase::set_file_attach(bool on) { set_attribute(kSquishFileAttach, on); }
void SquishBase::set_receipt_req(bool on) { set_attribute(kSquishReceiptReq, on); }
void SquishBase::set_audit_req(bool on) { set_attribute(kSquishAuditReq, on); }
void SquishBase::set_is_receipt(bool on) { set_attribute(kSquishIsReceipt, on); }
void SquishBase::set_file_req(bool on) { set_attribute(kSquishFileReq, on); }
void SquishBase::set_echo_pending(bool on) { set_attribute(kSquishScanned, !on); }

void SquishBase::write_char(char c) {
  SquishState& s = *state_;
  if (s.body_position < kSquishBodySize) s.body[s.body_position++] = static_cast<uint8_t>(c);
}

void SquishBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void SquishBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

void SquishBase::write_body(uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  const uint32_t length = s.body_position < kSquishBodySize ? s.body_position : kSquishBodySize;
  const uint64_t at = uint64_t{offset} + s.frame_header_size + kSquishMessageHeaderSize;
  if (at > INT32_MAX || !seek_file(s.data_file, static_cast<int32_t>(at))) {
    s.last_error = platform::dos::kAccessDenied;
    return;
  }
  if (length > 0 && !write_block_retry(s.data_file, s.body.data(), length))
    s.last_error = last_file_error();
}

void SquishBase::build_free_cache() {
  SquishState& s = *state_;
  for (SquishFreePair& p : free_cache_) p = {};
  s.free_cache_valid = true;
  uint32_t count = 0;
  uint32_t offset = s.base.free_frame;
  const uint16_t saved_error = s.last_error;
  while (offset != 0 && count < kSquishFreeCacheSize) {
    SquishFrameHeader h;
    s.last_error = 0;
    read_frame_header_into(h, offset);
    if (s.last_error != 0) break;
    free_cache_[count++] = {offset, h.frame_length};
    offset = h.next_frame;
  }
  if (s.last_error == 0) s.last_error = saved_error;
  s.free_cache_count = static_cast<uint16_t>(count);
}

void SquishBase::allocate_frame(uint32_t size, uint32_t& offset, uint32_t& room) {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  if (!s.free_cache_valid) build_free_cache();
  for (;;) {
    uint32_t best = kSquishFreeCacheSize;
    const uint32_t count =
        s.free_cache_count < kSquishFreeCacheSize ? s.free_cache_count : kSquishFreeCacheSize;
    for (uint32_t j = 0; j < count; ++j) {
      const SquishFreePair& p = free_cache_[j];
      if (p.offset != 0 && p.length > size &&
          (best == kSquishFreeCacheSize || p.length < free_cache_[best].length))
        best = j;
    }
    if (best == kSquishFreeCacheSize) break;
    const uint32_t f = free_cache_[best].offset;
    free_cache_[best] = {};
    SquishFrameHeader h;
    const uint16_t saved_error = s.last_error;
    s.last_error = 0;
    read_frame_header_into(h, f);
    // A pair that no longer describes a large enough frame is dropped: taking it would place
    // the message over whatever now lies there.
    if (s.last_error != 0 || h.frame_length <= size) continue;
    s.last_error = saved_error;
    unlink_frame(h);
    if (h.prev_frame == 0) b.free_frame = h.next_frame;
    if (h.next_frame == 0) b.last_free_frame = h.prev_frame;
    offset = f;
    room = h.frame_length;
    return;
  }
  offset = b.end_frame;
  room = 0;
}

bool SquishBase::index_can_grow() {
  if (!has_index()) return false;
  const uint32_t num = state_->base.num_msg;
  // Every counted entry must be held, or the new one would land behind a gap.
  if (index_.size() < num) return false;
  if (index_.capacity() > num) return true;
  try {
    index_.reserve(size_t{num} + kSquishIndexSlack);
  } catch (const std::bad_alloc&) {
    return false;
  }
  state_->index_capacity = static_cast<uint32_t>(index_.capacity());
  return true;
}

void SquishBase::trim_to_max() {
  SquishBaseHeader& b = state_->base;
  if (b.max_msg == 0 || b.skip_msg >= b.max_msg) return;
  while (b.num_msg > b.max_msg) {
    if (b.skip_msg >= counted_entries()) return;
    if (!delete_by_umsgid(index_[b.skip_msg].umsgid)) return;
  }
}

uint16_t SquishBase::store_message() {
  SquishState& s = *state_;
  SquishMessageHeader& m = header_fields();
  write_char(0);

  DateTimeParts when;
  const int32_t year = text_to_long(slice(s.date_text, 6, 2));
  when.year = static_cast<uint16_t>(year + (year > 79 ? 1900 : 2000));
  when.month = static_cast<uint16_t>(text_to_long(slice(s.date_text, 0, 2)));
  when.day = static_cast<uint16_t>(text_to_long(slice(s.date_text, 3, 2)));
  when.hour = static_cast<uint16_t>(text_to_long(slice(s.time_text, 0, 2)));
  when.minute = static_cast<uint16_t>(text_to_long(slice(s.time_text, 3, 2)));
  when.second = 0;
  set_fixed(m.ftsc_date, format_date_mask(when, "DD NNN YY  ") + slice(s.time_text, 0, 5) + ":00",
            20);
  m.date_written = swap_halves(pack_dos_time(when));
  m.date_arrived = swap_halves(now_packed());

  bool took = false;
  if (!s.locked) {
    lock_base();
    if (!s.locked) return platform::dos::kAccessDenied;
    took = true;
  }
  uint16_t code = 0;
  SquishBaseHeader& b = s.base;
  if (!index_can_grow()) {
    // Checked before a frame is taken or a chain changed, so a refused store leaves the area
    // as it was.
    s.last_error = kSquishErrNoIndex;
    code = kSquishErrNoIndex;
  } else {
    const uint32_t needed = s.body_position + kSquishMessageHeaderSize;
    uint32_t f = 0, room = 0;
    allocate_frame(needed, f, room);

    SquishFrameHeader& h = s.frame;
    h = SquishFrameHeader{};
    if (b.last_frame != 0) {
      SquishFrameHeader last;
      read_frame_header_into(last, b.last_frame);
      last.next_frame = f;
      write_frame_header_from(last, b.last_frame);
      h.prev_frame = b.last_frame;
    } else {
      b.begin_frame = f;
      h.prev_frame = 0;
    }
    b.last_frame = f;
    h.frame_id = kSquishFrameId;
    h.next_frame = 0;
    h.frame_length = room;
    h.msg_length = needed;
    h.control_length = 0;
    h.frame_type = kSquishFrameMessage;
    if (room == 0) {
      h.frame_length = needed;
      b.end_frame = f + s.frame_header_size + needed;
    }
    write_frame_header(f);
    write_message_header(f);
    write_body(f);
    index_changed_at(std::min(static_cast<uint32_t>(index_.size()), b.num_msg));
    index_.resize(b.num_msg);
    b.num_msg += 1;
    index_.push_back(
        {static_cast<int32_t>(f), b.uid, name_hash_of(fixed_to_text(m.to.data(), 35))});
    b.uid += 1;
    b.high_msg = b.num_msg;
    trim_to_max();
    s.cursor = b.num_msg;
  }
  if (took) unlock_base();
  return code;
}
