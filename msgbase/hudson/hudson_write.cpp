// HudsonBase changes: a new message is built in memory (header, attributes, body in
// 255-character blocks) and appended to the shared base in one step under the base lock; the
// loaded header is rewritten, or its message deleted, only over records that name it; the
// last-read pointers are moved.
#include <algorithm>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/text_helpers.h"

using namespace hudson;

// ---- Composing and storing ---------------------------------------------------------------

void HudsonBase::begin_new_message() {
  state_.text_block = 1;
  state_.text_offset = 0;
  // The room of a longer body before is kept for the next one.
  compose_.assign(kBlockSize, 0);
  body_too_long_ = false;
  state_.header = HudsonHeader{};
  state_.window_record = nullptr;
  state_.texts_pending = 0;
  state_.numbers_pending = false;
  // The header in memory is a new one now, of no record: nothing may rewrite or delete by it.
  state_.header_code = kErrNoHeader;
  state_.echo_pending = false;
  state_.header.post_time = "00:00";
  state_.header.post_date = "00-00-00";
  state_.header.who_to = kBlankText;
  state_.header.who_from = kBlankText;
  state_.header.subject = kBlankText;
  // A message without body text is stored without an added CR.
  state_.last_char_cr = true;
}

void HudsonBase::set_from_name(const std::string& name) {
  state_.header.who_from = name.substr(0, kNameChars);
  state_.texts_pending &= static_cast<uint8_t>(~kTextFrom);
}
void HudsonBase::set_to_name(const std::string& name) {
  state_.header.who_to = name.substr(0, kNameChars);
  state_.texts_pending &= static_cast<uint8_t>(~kTextTo);
}
void HudsonBase::set_subject(const std::string& subject) {
  state_.header.subject = subject.substr(0, kSubjectChars);
  state_.texts_pending &= static_cast<uint8_t>(~kTextSubject);
}
void HudsonBase::set_cost(uint16_t cost) { header().cost = cost; }
void HudsonBase::set_reply_to(int32_t number) { header().reply_to = static_cast<uint16_t>(number); }
void HudsonBase::set_first_reply(int32_t number) {
  header().first_reply = static_cast<uint16_t>(number);
}

void HudsonBase::set_date_text(const std::string& date) {
  std::string t =
      date.size() >= kDateChars ? date.substr(0, kDateChars) : pad_left(date, '0', kDateChars);
  t[2] = '-';
  t[5] = '-';
  state_.header.post_date = t;
  state_.texts_pending &= static_cast<uint8_t>(~kTextDate);
}

void HudsonBase::set_time_text(const std::string& time) {
  std::string t =
      time.size() >= kTimeChars ? time.substr(0, kTimeChars) : pad_left(time, '0', kTimeChars);
  t[2] = ':';
  state_.header.post_time = t;
  state_.texts_pending &= static_cast<uint8_t>(~kTextTime);
}

void HudsonBase::write_point_line(const char* kind, uint16_t point) {
  write_line(std::string(1, kControlChar) + kind + long_to_text(point));
}

void HudsonBase::set_dest_addr(const NetAddress& address) {
  header().dest_zone = static_cast<uint8_t>(address.zone);
  header().dest_net = address.net;
  header().dest_node = address.node;
  state_.dest_point = address.point;
  if (address.point != 0 && state_.mail_kind == kMailNet) write_point_line("TOPT ", address.point);
}

void HudsonBase::set_orig_addr(const NetAddress& address) {
  header().orig_zone = static_cast<uint8_t>(address.zone);
  header().orig_net = address.net;
  header().orig_node = address.node;
  state_.orig_point = address.point;
  if (address.point != 0 && state_.mail_kind == kMailNet) write_point_line("FMPT ", address.point);
}

void HudsonBase::set_msg_bit(uint8_t bit, bool on) {
  header().msg_attr = static_cast<uint8_t>(on ? header().msg_attr | bit : header().msg_attr & ~bit);
}
void HudsonBase::set_net_bit(uint8_t bit, bool on) {
  header().net_attr = static_cast<uint8_t>(on ? header().net_attr | bit : header().net_attr & ~bit);
}

void HudsonBase::set_local(bool on) { set_msg_bit(kMsgLocal, on); }
void HudsonBase::set_received(bool on) { set_msg_bit(kMsgReceived, on); }
void HudsonBase::set_private(bool on) { set_msg_bit(kMsgPrivate, on); }
void HudsonBase::set_crash(bool on) { set_net_bit(kNetCrash, on); }
void HudsonBase::set_kill_sent(bool on) { set_net_bit(kNetKillSent, on); }
void HudsonBase::set_sent(bool on) { set_net_bit(kNetSent, on); }
void HudsonBase::set_file_attach(bool on) { set_net_bit(kNetFileAttach, on); }
void HudsonBase::set_receipt_req(bool on) { set_net_bit(kNetReceiptReq, on); }
void HudsonBase::set_audit_req(bool on) { set_net_bit(kNetAuditReq, on); }
void HudsonBase::set_is_receipt(bool on) { set_net_bit(kNetIsReceipt, on); }
void HudsonBase::set_file_req(bool on) { set_net_bit(kNetFileReq, on); }
void HudsonBase::set_echo_pending(bool on) { state_.echo_pending = on; }
void HudsonBase::set_mail_kind(uint8_t kind) { state_.mail_kind = kind; }

// The body is held whole while it is composed; it goes to the base in one piece when stored.
// Past the longest body a header can describe nothing more is kept, and the store refuses.
void HudsonBase::write_char(char c) {
  const int32_t held = static_cast<int32_t>(compose_.size() / kBlockSize);
  // The cursor may come from reading (1-based offsets) when no composition was begun.
  if (state_.text_block < 1) state_.text_block = 1;
  if (state_.text_block > held) state_.text_block = held < 1 ? 1 : held;
  if (state_.text_offset < 0) state_.text_offset = 0;
  if (state_.text_offset > kBlockChars) state_.text_offset = kBlockChars;
  if (compose_.size() < size_t(state_.text_block) * kBlockSize)
    compose_.resize(size_t(state_.text_block) * kBlockSize, 0);
  if (state_.text_offset == kBlockChars) {
    if (state_.text_block >= kMaxBodyBlocks) {
      body_too_long_ = true;
      return;
    }
    compose_[size_t(state_.text_block - 1) * kBlockSize] = kBlockChars;
    ++state_.text_block;
    state_.text_offset = 0;
  }
  if (compose_.size() < size_t(state_.text_block) * kBlockSize)
    compose_.resize(size_t(state_.text_block) * kBlockSize, 0);
  if (c == kCr)
    state_.last_char_cr = true;
  else if (c != kLf && c != kSoftCr)
    state_.last_char_cr = false;
  ++state_.text_offset;
  compose_[size_t(state_.text_block - 1) * kBlockSize + size_t(state_.text_offset)] =
      static_cast<uint8_t>(c);
}

void HudsonBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void HudsonBase::write_line(const std::string& text) {
  write_text(text);
  write_char(kCr);
}

uint16_t HudsonBase::append_export_entry(const std::string& name, uint32_t record_index) {
  DosFile file;
  if (uint16_t code = bind_file_name(file, base_file(name.c_str()))) return code;
  // An existing list is opened and appended to, never created anew over (a failed search must
  // not empty it); only a list that is not there is created, exclusively.
  if (uint16_t opened = open_existing_retry(file, kExportEntrySize)) {
    if (opened != platform::dos::kFileNotFound) return opened;
    uint16_t code = platform::host().create_new(file.name, file.handle, platform::kSharedMode);
    if (code == platform::dos::kFileExists) {
      if (uint16_t again = open_existing_retry(file, kExportEntrySize)) return again;
    } else if (code != 0) {
      file.handle = platform::kNoHandle;
      return code;
    }
    file.record_size = kExportEntrySize;
    file.position = 0;
  }
  int64_t end = 0;
  if (uint16_t code = records_of(file, end)) return code;
  if (uint16_t code = seek_to(file, end)) return code;
  std::array<uint8_t, kExportEntrySize> entry{};
  put_u16(entry.data(), static_cast<uint16_t>(record_index));
  if (uint16_t code = write_block_retry(file, entry.data(), 1)) return code;
  return close_file(file);
}

// The export lists name messages by record index, two bytes an entry, in the order they were
// appended. A deleted message leaves its list: the entries after it move up, keeping their
// order, and the list is cut by the entries taken out. The list is compacted in place a chunk
// at a time, so a list of any size needs no more memory than a chunk.
uint16_t HudsonBase::remove_export_entries(const char* name, uint32_t record) {
  DosFile file;
  if (uint16_t code = bind_file_name(file, base_file(name))) return code;
  if (uint16_t code = open_existing_retry(file, 1)) {
    // No list: nothing of this base is waiting for export there.
    return code == platform::dos::kFileNotFound ? 0 : code;
  }
  int64_t size = 0;
  if (uint16_t code = records_of(file, size)) return code;
  const int64_t whole = size - size % kExportEntrySize;
  std::vector<uint8_t> chunk(size_t{kExportChunk} * kExportEntrySize);
  int64_t read_at = 0, write_at = -1;
  while (read_at < size) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(int64_t(chunk.size()), size - read_at));
    size_t got = 0;
    if (uint16_t code = seek_to(file, read_at)) return code;
    if (uint16_t code = read_bytes_retry(file, chunk.data(), want, got)) return code;
    if (got != want) return platform::dos::kReadFault;
    // Entries that stay, from the first one taken out on; a partial entry at the end stays too.
    size_t kept = 0;
    for (size_t at = 0; at < got; at += kExportEntrySize) {
      const bool entry = read_at + int64_t(at) + int64_t{kExportEntrySize} <= whole;
      if (entry && get_u16(chunk.data() + at) == record) {
        if (write_at < 0) write_at = read_at + int64_t(at);
        continue;
      }
      if (write_at < 0) continue;
      const size_t n = entry ? kExportEntrySize : got - at;
      std::copy(chunk.begin() + at, chunk.begin() + at + n, chunk.begin() + kept);
      kept += n;
    }
    if (write_at >= 0 && kept > 0) {
      if (uint16_t code = seek_to(file, write_at)) return code;
      if (uint16_t code = write_block_retry(file, chunk.data(), static_cast<uint32_t>(kept)))
        return code;
      write_at += int64_t(kept);
    }
    read_at += int64_t(got);
  }
  if (write_at < 0) return close_file(file);  // not listed: the list is not touched
  if (uint16_t code = seek_to(file, write_at)) return code;
  if (uint16_t code = truncate_file(file)) return code;
  return close_file(file);
}

void HudsonBase::undo_store(int64_t blocks, int64_t headers) {
  struct {
    DosFile& file;
    int64_t records;
  } appended[] = {{state_.index_file, headers},
                  {state_.recipient_file, headers},
                  {state_.header_file, headers},
                  {state_.text_file, blocks}};
  for (auto& a : appended) {
    // The store reports its own failure. An undoing that fails too stops here, in order: what
    // is left is a store interrupted at that file, which the next change repairs.
    if (seek_to(a.file, a.records) != 0 || truncate_file(a.file) != 0) return;
  }
}

uint16_t HudsonBase::store_message() {
  {
    int64_t blocks = 0;
    if (uint16_t code = records_of(state_.text_file, blocks)) return code;
    if (blocks > kMaxTextBlocks) return kErrBaseFull;
  }
  // A store without begin_new_message sends the header last loaded.
  settle_texts();
  if (!state_.last_char_cr) write_char(kCr);
  // Never cut: a body longer than a header can describe is not stored at all.
  if (body_too_long_) return kErrBodyTooLong;
  // A cursor left by reading (no composition begun) is brought into the composed blocks.
  const int32_t held = static_cast<int32_t>(compose_.size() / kBlockSize);
  if (state_.text_block < 1) state_.text_block = 1;
  if (state_.text_block > held) state_.text_block = held;
  if (state_.text_offset < 0) state_.text_offset = 0;
  if (state_.text_offset > kBlockChars) state_.text_offset = kBlockChars;
  header().block_count = static_cast<uint16_t>(state_.text_block);
  compose_[size_t(state_.text_block - 1) * kBlockSize] = static_cast<uint8_t>(state_.text_offset);

  uint8_t& attr = header().msg_attr;
  switch (state_.mail_kind) {
    case kMailLocal:
      attr &= static_cast<uint8_t>(~(kMsgNetUnsent | kMsgNetMail | kMsgEchoUnsent));
      break;
    case kMailEcho:
      attr &= static_cast<uint8_t>(~(kMsgNetUnsent | kMsgNetMail));
      if (state_.echo_pending) attr |= kMsgEchoUnsent;
      break;
    case kMailNet:
      attr &= static_cast<uint8_t>(~kMsgEchoUnsent);
      attr |= kMsgNetMail;
      if (state_.echo_pending) attr |= kMsgNetUnsent;
      break;
    default:
      break;
  }
  header().board = static_cast<uint8_t>(state_.board);

  ChangeLock lock(*this);
  if (uint16_t code = lock.refusal()) return code;
  const HudsonInfo as_read = state_.info;
  uint16_t result = repair_interrupted_store();
  if (result == 0) result = repair_counts();
  if (result == 0) result = seek_to_end();
  uint32_t r = 0;
  if (result == 0) {
    const int32_t blocks = file_position(state_.text_file);
    const int32_t headers = file_position(state_.header_file);
    if (blocks < 0 || headers < 0) {
      result = platform::dos::kInvalidHandle;
    } else if (file_position(state_.index_file) != headers ||
               file_position(state_.recipient_file) != headers) {
      // The three parallel files must stay record for record: appending to files of
      // different lengths would make every later entry describe another message.
      result = kErrInconsistent;
    } else if (blocks > kMaxTextBlocks || int64_t{blocks} + header().block_count > kMaxBaseBlocks ||
               state_.info.high_msg >= kDeletedNumber - 1) {
      // Numbers stop short of 65535, which marks a deleted index entry, and every body ends
      // within the blocks that a header can address.
      result = kErrBaseFull;
    } else {
      header().start_block = static_cast<uint16_t>(blocks);
      r = static_cast<uint32_t>(headers);
      header().number = static_cast<uint16_t>(state_.info.high_msg + 1);
    }
  }
  if (result == 0) {
    std::array<uint8_t, kHeaderSize> header_bytes{};
    encode_header(header(), header_bytes.data());
    std::array<uint8_t, kRecipientSize> to{};
    encode_recipient(state_.header.who_to, to.data());
    std::array<uint8_t, kIndexSize> index{};
    encode_index({header().number, header().board}, index.data());
    // The body goes first and the index entry last: readers take no lock, so an index entry
    // must never name a message whose header or body is not yet on disk (an export run would
    // send it without its text and delete it), and an interrupted store leaves only unused
    // blocks behind.
    uint16_t code = write_block_retry(state_.text_file, compose_.data(), header().block_count);
    if (code == 0) code = write_block_retry(state_.header_file, header_bytes.data(), 1);
    if (code == 0) code = write_block_retry(state_.recipient_file, to.data(), 1);
    if (code == 0) code = write_block_retry(state_.index_file, index.data(), 1);
    if (code != 0) {
      result = code;
      undo_store(header().start_block, r);
    }
    drop_windows();
  }
  // Counted once the records are all on disk; a failed export list entry does not undo that.
  const bool counted = result == 0;
  if (counted) {
    counts_repaired_ = true;
    state_.info.high_msg = header().number;
    ++state_.info.active_total;
    if (state_.board >= 1 && state_.board <= kBoards)
      ++state_.info.active_by_board[state_.board - 1];
    if (state_.echo_pending && state_.mail_kind == kMailEcho)
      result = append_export_entry(kEchoListName, r);
    else if (state_.echo_pending && state_.mail_kind == kMailNet)
      result = append_export_entry(kNetListName, r);
  } else {
    // Nothing stored: no count changes, and the info record is not written.
    state_.info = as_read;
  }
  result = counted ? lock.release(result) : lock.abandon(result);
  if (counted) {
    state_.record_index = r;
    // The header in memory is now the one of record r, as if loaded.
    state_.header_code = 0;
    // A store is done only when it is on disk: a failed commit is its failure.
    for (DosFile* f : {&state_.info_file, &state_.text_file, &state_.header_file,
                       &state_.recipient_file, &state_.index_file}) {
      uint16_t code = commit_file(*f);
      if (result == 0) result = code;
    }
  }
  return result;
}

// ---- Rewriting and deleting --------------------------------------------------------------

uint16_t HudsonBase::write_header_records(const std::string& recipient, uint16_t index_number) {
  settle_texts();
  std::array<uint8_t, kHeaderSize> header_bytes{};
  encode_header(header(), header_bytes.data());
  std::array<uint8_t, kRecipientSize> to{};
  encode_recipient(recipient, to.data());
  std::array<uint8_t, kIndexSize> index{};
  encode_index({index_number, header().board}, index.data());
  uint16_t code = write_block_retry(state_.header_file, header_bytes.data(), 1);
  if (code == 0) code = write_block_retry(state_.recipient_file, to.data(), 1);
  if (code == 0) code = write_block_retry(state_.index_file, index.data(), 1);
  // Also after a failed write: what the file holds now is not known.
  drop_windows();
  return code;
}

uint16_t HudsonBase::read_record(DosFile& file, uint8_t* out) {
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(file, out, 1, actual)) return code;
  return actual == 1 ? 0 : kErrShortHeader;
}

// An index entry names the message of a header when number and board agree; a deleted
// message's entry carries 65535 instead of its number.
static bool entry_names(const HudsonIndexEntry& e, uint16_t number, uint8_t board,
                        bool deleted_allowed) {
  if (e.board != board) return false;
  return e.number == number || (deleted_allowed && e.number == kDeletedNumber);
}

uint16_t HudsonBase::rewrite_header() {
  if (state_.header_code != 0) return state_.header_code;
  uint16_t code = record_inside(state_.record_index);
  if (code == 0) code = seek_record(state_.record_index);
  std::array<uint8_t, kIndexSize> entry{};
  if (code == 0) code = read_record(state_.index_file, entry.data());
  // Written only over the record whose index entry names the header in memory.
  if (code == 0 &&
      !entry_names(decode_index(entry.data()), header().number, header().board, is_deleted()))
    code = kErrWrongRecord;
  if (code == 0) code = seek_record(state_.record_index);
  if (code != 0) return code;
  settle_texts();
  std::string recipient = is_received() ? kReceivedText : state_.header.who_to;
  if (is_deleted()) recipient = kDeletedText;
  return write_header_records(recipient, is_deleted() ? kDeletedNumber : header().number);
}

uint16_t HudsonBase::delete_message() {
  if (state_.header_code != 0) return state_.header_code;
  const uint16_t number = header().number;
  const uint8_t board = header().board;
  ChangeLock lock(*this);
  if (uint16_t refused = lock.refusal()) return refused;
  const HudsonInfo as_read = state_.info;
  uint16_t code = repair_interrupted_store();
  if (code == 0) code = repair_counts();
  if (code == 0) code = record_inside(state_.record_index);
  if (code == 0) code = seek_record(state_.record_index);
  std::array<uint8_t, kHeaderSize> record{};
  std::array<uint8_t, kIndexSize> entry{};
  if (code == 0) code = read_record(state_.header_file, record.data());
  if (code == 0) code = read_record(state_.index_file, entry.data());
  bool was_deleted = false;
  if (code == 0) {
    // Under the lock the record is read afresh: it must still be the message that was loaded,
    // in the header file and in the index, or the deletion would take another one.
    HudsonHeader fresh;
    decode_header_numbers(record.data(), fresh);
    HudsonIndexEntry e = decode_index(entry.data());
    if (fresh.number != number || fresh.board != board || !entry_names(e, number, board, true))
      code = kErrWrongRecord;
    // The index entry is written after the header: a deletion that stopped in between left
    // the header marked, the index live and the counts unchanged. Finishing it counts it.
    was_deleted = e.number == kDeletedNumber;
  }
  if (code == 0) {
    take_header(record.data());
    header().msg_attr |= kMsgDeleted;
    code = seek_record(state_.record_index);
    if (code == 0) code = write_header_records(kDeletedText, kDeletedNumber);
  }
  if (code != 0) {
    // Refused or failed: no count changes and the info record is not written.
    state_.info = as_read;
    return lock.abandon(code);  // a failed release is undone by the close of the file too
  }
  counts_repaired_ = true;
  if (!was_deleted) {
    if (state_.info.active_total > 0) --state_.info.active_total;
    if (board >= 1 && board <= kBoards && state_.info.active_by_board[board - 1] > 0)
      --state_.info.active_by_board[board - 1];
  }
  // A deleted message waits for export no more. Its records are marked first: a list entry
  // left behind names a deleted message (check reports it, a later deletion takes it out),
  // whereas a list entry taken out of a live message would keep it from being sent.
  code = remove_export_entries(kEchoListName, state_.record_index);
  if (code == 0) code = remove_export_entries(kNetListName, state_.record_index);
  // The counts follow the records, whatever became of the lists.
  return lock.release(code);
}

// ---- Last-read pointers -----------------------------------------------------------------

void HudsonBase::set_last_read(int32_t user, int32_t value) {
  if (state_.board < 1 || state_.board > kBoards || user < 0) return;
  int64_t end = (int64_t{user} + 1) * kLastReadSize;
  if (end > INT32_MAX) return;
  const std::string name = base_file(kLastReadName);
  if (file_size_by_name(name) < end && extend_file(name, static_cast<int32_t>(end)) != 0) return;
  std::array<uint8_t, kLastReadSize> record{};
  int32_t offset = static_cast<int32_t>(end - kLastReadSize);
  if (read_file_block(name, record.data(), kLastReadSize, offset) != 0) return;
  put_u16(record.data() + 2 * (state_.board - 1), static_cast<uint16_t>(value));
  // A pointer that could not be written is simply not moved: the operation reports nothing.
  (void)write_file_block(name, record.data(), kLastReadSize, offset);
}
