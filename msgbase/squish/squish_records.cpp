// Squish records in the data file: the base header, frame headers (read through the window,
// checked, written, linked and unlinked) and message headers.
#include <algorithm>

#include "msgbase/squish/squish_base.h"

using namespace squish;

uint16_t SquishBase::data_size(int64_t& bytes) {
  SquishState& s = *state_;
  bytes = 0;
  if (!s.data_open) return failed(platform::dos::kInvalidHandle);
  if (uint16_t code = platform::host().size(s.data_file.handle, bytes)) return failed(code);
  return 0;
}

namespace {
uint16_t seek_to(DosFile& file, uint64_t offset) {
  if (offset > INT32_MAX) return platform::dos::kSeekError;
  return seek_file(file, static_cast<int32_t>(offset));
}
}  // namespace

uint16_t SquishBase::seek_data(uint64_t offset) {
  const uint16_t code = seek_to(state_->data_file, offset);
  return code == 0 ? 0 : failed(code);
}

uint16_t SquishBase::read_base_header() {
  SquishState& s = *state_;
  // Read into a scratch copy: a failed read keeps the header last read rather than zeros that
  // a later write would put over the area's real header.
  std::array<uint8_t, kBaseHeaderMax> raw{};
  uint32_t actual = 0;
  if (uint16_t code = seek_data(0)) return code;
  if (uint16_t code = read_block_retry(s.data_file, raw.data(), s.header_length, actual))
    return failed(code);
  if (actual < s.header_length) return failed(platform::dos::kReadFault);
  s.base_copy = raw;
  s.base = decode_base_header(s.base_copy.data());
  if (s.base.frame_header_size == 0) s.base.frame_header_size = s.frame_header_size;
  s.frame_header_size = s.base.frame_header_size;
  return 0;
}

uint16_t SquishBase::write_base_header() {
  SquishState& s = *state_;
  s.data_window.drop();
  encode_base_header(s.base, s.base_copy.data());
  if (uint16_t code = seek_data(0)) return code;
  if (uint16_t code = write_block_retry(s.data_file, s.base_copy.data(), s.header_length))
    return failed(code);
  return 0;
}

uint32_t SquishBase::first_frame_offset() { return state_->base.begin_frame; }

uint32_t SquishBase::high_water_mark() { return state_->base.high_water; }

uint16_t SquishBase::read_frame_header(uint32_t offset) {
  return read_frame_header_into(state_->frame, offset);
}

uint16_t SquishBase::read_frame_header_into(SquishFrameHeader& record, uint32_t offset) {
  const uint16_t code = load_frame_header(record, offset);
  return code == 0 ? 0 : failed(code);
}

uint16_t SquishBase::load_frame_header(SquishFrameHeader& record, uint32_t offset) {
  std::array<uint8_t, kFrameHeaderSize> raw{};
  uint16_t code = seek_to(state_->data_file, offset);
  if (code == 0) {
    // Through the window: chain walks and the frames next to a loaded message then share
    // one read.
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    code = fetch_header(offset, kFrameHeaderSize, data, got);
    if (code == 0) {
      std::copy(data, data + got, raw.begin());
      if (got < kFrameHeaderSize) code = platform::dos::kReadFault;
    }
  }
  record = decode_frame_header(raw.data());
  return code;
}

uint16_t SquishBase::sound_frame(uint32_t offset, uint16_t type, int64_t bytes,
                                 SquishFrameHeader& frame) {
  const SquishState& s = *state_;
  frame = SquishFrameHeader{};
  if (offset < s.header_length || int64_t{offset} + s.frame_header_size > bytes)
    return failed(kErrBadLink);
  if (uint16_t code = read_frame_header_into(frame, offset)) return code;
  const bool sound = frame.frame_id == kFrameId && frame.frame_type == type &&
                     int64_t{offset} + s.frame_header_size + frame.frame_length <= bytes &&
                     (type != kFrameMessage || frame.msg_length <= frame.frame_length);
  return sound ? 0 : failed(kErrBadLink);
}

uint16_t SquishBase::write_frame_header(uint32_t offset) {
  return write_frame_header_from(state_->frame, offset);
}

uint16_t SquishBase::write_frame_header_from(const SquishFrameHeader& record, uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kFrameHeaderSize> raw{};
  encode_frame_header(record, raw.data());
  if (uint16_t code = seek_data(offset)) return code;
  if (uint16_t code = write_block_retry(s.data_file, raw.data(), kFrameHeaderSize))
    return failed(code);
  return 0;
}

uint16_t SquishBase::unlink_frame(const SquishFrameHeader& record, uint32_t offset) {
  // Both neighbours are checked before either is written: each must be a frame of the same
  // chain that links back to this one.
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader before, after;
  if (record.prev_frame != 0) {
    if (uint16_t code = sound_frame(record.prev_frame, record.frame_type, bytes, before))
      return code;
    if (before.next_frame != offset) return failed(kErrBadLink);
  }
  if (record.next_frame != 0) {
    if (uint16_t code = sound_frame(record.next_frame, record.frame_type, bytes, after))
      return code;
    if (after.prev_frame != offset) return failed(kErrBadLink);
  }
  if (record.prev_frame == offset || record.next_frame == offset) return failed(kErrBadLink);
  if (record.prev_frame != 0) {
    before.next_frame = record.next_frame;
    if (uint16_t code = write_frame_header_from(before, record.prev_frame)) return code;
  }
  if (record.next_frame != 0) {
    after.prev_frame = record.prev_frame;
    if (uint16_t code = write_frame_header_from(after, record.next_frame)) return code;
  }
  return 0;
}

uint16_t SquishBase::link_frame_after(SquishFrameHeader& record, uint32_t a, uint32_t b) {
  if (a == 0) return 0;
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader other;
  if (uint16_t code = sound_frame(a, record.frame_type, bytes, other)) return code;
  other.next_frame = b;
  record.prev_frame = a;
  return write_frame_header_from(other, a);
}

uint32_t SquishBase::next_frame_offset() { return state_->frame.next_frame; }

uint16_t SquishBase::read_message_header(uint32_t offset) {
  SquishState& s = *state_;
  std::array<uint8_t, kMessageHeaderSize>& raw = s.header_bytes;
  raw.fill(0);
  s.header_in_bytes = true;
  uint32_t actual = 0;
  if (uint16_t code = seek_data(uint64_t{offset} + s.frame_header_size)) return code;
  if (uint16_t code = read_block_retry(s.data_file, raw.data(), kMessageHeaderSize, actual))
    return failed(code);
  if (actual < kMessageHeaderSize) return failed(platform::dos::kReadFault);
  return 0;
}

uint16_t SquishBase::fetch_header(uint32_t offset, uint32_t length, const uint8_t*& data,
                                  uint32_t& got) {
  SquishState& s = *state_;
  // Headers far apart, with long bodies between them, are read each on its own: a block read
  // ahead would then carry mostly body bytes, which cost more to copy than the reads saved.
  if (s.last_fetch >= 0 && int64_t{offset} > s.last_fetch + kSparseHeaders) s.data_window.drop();
  s.last_fetch = offset;
  return s.data_window.fetch(s.data_file, offset, length, data, got);
}

uint16_t SquishBase::read_frame_and_message_header(uint32_t offset) {
  SquishState& s = *state_;
  const uint32_t frame_size = s.frame_header_size;
  const uint32_t want = frame_size + kMessageHeaderSize;
  if (frame_size < kFrameHeaderSize || frame_size > kLargestJoined ||
      uint64_t{offset} + want > INT32_MAX) {
    // Odd sizes and offsets take the two reads, which report each failure as it comes.
    if (uint16_t code = read_frame_header(offset)) return code;
    return read_message_header(offset);
  }
  // Frames lie one after another, so a scan finds most headers in the block already read.
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  s.header_in_bytes = true;
  if (uint16_t code = fetch_header(offset, want, data, got)) return failed(code);
  if (got < want) return failed(platform::dos::kReadFault);
  s.frame = decode_frame_header(data);
  std::copy(data + frame_size, data + want, s.header_bytes.begin());
  return 0;
}

uint16_t SquishBase::write_message_header(uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kMessageHeaderSize> raw{};
  encode_message_header(header_fields(), raw.data());
  if (uint16_t code = seek_data(uint64_t{offset} + s.frame_header_size)) return code;
  if (uint16_t code = write_block_retry(s.data_file, raw.data(), kMessageHeaderSize))
    return failed(code);
  return 0;
}

uint32_t SquishBase::name_hash_of(const std::string& text) { return squish_name_hash(text); }
