// HudsonBase: one board of a Hudson message base, the five shared files MSGINFO, MSGIDX,
// MSGTOIDX, MSGHDR and MSGTXT.BBS in one directory. Every seek, count and last-read pointer is
// filtered by the board that the area's location names.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/area_lock.h"
#include "msgbase/file_helpers.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"
#include "msgbase/scan_step.h"

struct HudsonState {
  std::string directory;  // ends in a separator unless empty
  DosFile info_file, text_file, header_file, recipient_file, index_file;
  // Read-ahead over header_file and index_file for walks; dropped on every write of the files
  // and on locking.
  ReadWindow header_window, index_window;
  bool is_open = false;
  bool created_at_open = false;  // open_base found no file of the base and made an empty one
  bool is_locked = false;
  int lock_depth = 0;  // lock_base calls not yet matched; the outermost pair holds the region
  uint16_t last_error = 0;
  hudson::HudsonHeader header;
  // 0 when `header` is the header of record_index as loaded from the files; otherwise why no
  // header is loaded (the code of the failed load, or kErrNoHeader). Changes refuse then.
  uint16_t header_code = hudson::kErrNoHeader;
  // The header record last loaded. A text of `header` whose bit is set in texts_pending is
  // still only there: a walk that asks for one text decodes only that one. A load leaves the
  // record in the header window (window_record points at it there) and copies it into
  // header_record only before the window is dropped, so a scan copies no record.
  std::array<uint8_t, hudson::kHeaderSize> header_record{};
  const uint8_t* window_record = nullptr;
  uint8_t texts_pending = 0;
  // The numbers of `header` are still only in the record: a walk that asks for the number and
  // the subject decodes nothing else.
  bool numbers_pending = false;
  hudson::HudsonInfo info;
  uint32_t record_index = 0;
  int32_t cache_count = 0;
  int32_t cache_position = 0;  // 1-based
  uint32_t cache_base = 0;
  bool not_found = false;
  uint32_t current_number = 0;
  // Body cursor: 1-based block and offset while reading; while composing, the offset counts the
  // characters already in the block.
  int32_t text_block = 1;
  int32_t text_offset = 1;
  bool text_ended = false;
  // Body blocks that can be read: block_count, less what a failed or short read did not give.
  int32_t body_blocks = 0;
  // The text buffer holds body blocks window_first .. window_first + window_count - 1.
  int32_t window_first = 1;
  int32_t window_count = 0;
  uint16_t orig_point = 0;
  uint16_t dest_point = 0;
  bool echo_pending = false;
  bool last_char_cr = true;
  uint16_t board = 0;
  uint8_t mail_kind = kMailLocal;
};

// The state of a search by recipient, kept in front of its entries.
struct HudsonRecipientSearch {
  int32_t count = 0;
  uint32_t base = 0;
  int32_t position = 0;
  bool found = false;
  std::string name, alias;
  std::vector<uint8_t> entries;  // kRecipientEntries records of 36 bytes
};

class HudsonBase final : public MessageBase {
 public:
  HudsonBase();
  ~HudsonBase() override;

  // The scan's step: the messages that the index cache and the header window hold are passed
  // over without a call.
  void scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) override;

  const CodeTable& own_codes() const override { return hudson::kCodes; }
  void set_base_path(const std::string& location) override;
  // Makes an empty base first where none of its five files exists (created_at_open then says so).
  [[nodiscard]] uint16_t open_base() override;
  bool created_at_open() const { return state_.created_at_open; }
  [[nodiscard]] uint16_t close_base() override;
  [[nodiscard]] uint16_t create_base(uint16_t max_msgs, uint16_t keep_days) override;
  bool base_exists() override;
  [[nodiscard]] bool lock_base() override;
  [[nodiscard]] bool unlock_base() override;
  void set_dest_addr(const NetAddress& address) override;
  void set_orig_addr(const NetAddress& address) override;
  void set_from_name(const std::string& name) override;
  void set_to_name(const std::string& name) override;
  void set_subject(const std::string& subject) override;
  void set_cost(uint16_t cost) override;
  void set_reply_to(int32_t number) override;
  void set_first_reply(int32_t number) override;
  void set_date_text(const std::string& date) override;
  void set_time_text(const std::string& time) override;
  void set_local(bool on) override;
  void set_received(bool on) override;
  void set_private(bool on) override;
  void set_crash(bool on) override;
  void set_kill_sent(bool on) override;
  void set_sent(bool on) override;
  void set_file_attach(bool on) override;
  void set_receipt_req(bool on) override;
  void set_audit_req(bool on) override;
  void set_is_receipt(bool on) override;
  void set_file_req(bool on) override;
  void write_text(const std::string& text) override;
  void write_char(char c) override;
  void write_line(const std::string& text) override;
  [[nodiscard]] uint16_t store_message() override;
  char read_char() override;
  bool text_ended() override;
  std::string read_line(uint8_t max) override;
  bool last_line_wrapped() override;
  const std::string& from_name() override;
  const std::string& to_name() override;
  const std::string& subject() override;
  uint16_t cost() override;
  const std::string& date_text() override;
  const std::string& time_text() override;
  int32_t reply_to() override;
  int32_t first_reply() override;
  int32_t msg_number() override;
  void orig_addr(NetAddress& address) override;
  void dest_addr(NetAddress& address) override;
  bool is_local() override;
  bool is_crash() override;
  bool is_kill_sent() override;
  bool is_sent() override;
  bool is_file_attach() override;
  bool is_receipt_req() override;
  bool is_audit_req() override;
  bool is_receipt() override;
  bool is_file_req() override;
  bool is_received() override;
  bool is_private() override;
  bool is_deleted() override;
  bool is_echo_pending() override;
  int32_t position() override;
  void set_position(int32_t value) override;
  [[nodiscard]] uint16_t load_header() override;
  [[nodiscard]] uint16_t rewind_text() override;
  void begin_new_message() override;
  [[nodiscard]] uint16_t seek_first(int32_t number) override;
  [[nodiscard]] uint16_t seek_next() override;
  [[nodiscard]] uint16_t seek_prior() override;
  bool seek_found() override;
  [[nodiscard]] uint16_t find_addressed_first(const std::string& name,
                                              const std::string& alias) override;
  [[nodiscard]] uint16_t find_addressed_next() override;
  bool find_addressed_found() override;
  int32_t highest_number() override;
  void set_mail_kind(uint8_t kind) override;
  uint16_t board_number() override;
  [[nodiscard]] uint16_t rewrite_header() override;
  [[nodiscard]] uint16_t delete_message() override;
  void set_echo_pending(bool on) override;
  int32_t message_count() override;
  int32_t last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t value) override;
  int32_t text_position() override;
  void set_text_position(int32_t position) override;
  int32_t highest_active_number() override;

  // The format's own operations, after the shared ones.
  [[nodiscard]] virtual uint16_t seek_to_end();
  [[nodiscard]] virtual uint16_t seek_record(uint32_t record);
  // 0 consistent, 1 no file present, 2 files partly present or of mismatching sizes.
  [[nodiscard]] virtual uint16_t check_files();
  [[nodiscard]] virtual uint16_t append_export_entry(const std::string& name,
                                                     uint32_t record_index);
  virtual uint16_t index_entry_count();
  virtual uint16_t active_total_count();
  virtual uint16_t lowest_number();
  virtual void read_last_read_record(int32_t user, std::array<uint8_t, hudson::kLastReadSize>& out);
  virtual void highest_per_board(std::array<uint16_t, hudson::kBoards>& out);

  // Code of the last reading failure; kept for diagnosis, never returned by the operations.
  uint16_t last_error() const { return state_.last_error; }

 private:
  // 0 consistent, 1 no file present, 2 files partly present or of mismatching sizes,
  // kInterruptedStore the lengths an interrupted store leaves; a search that failed (not merely
  // found nothing) puts its code into `code`.
  uint16_t survey(uint16_t& code);
  static constexpr uint16_t kInterruptedStore = 3;
  static bool left_by_interrupted_store(int64_t headers, int64_t recipients, int64_t indexes);
  // Under the lock: takes out the header and recipient records that an interrupted store left
  // past the index; 0, or the code of the failed size query, position or cut.
  [[nodiscard]] uint16_t repair_interrupted_store();
  // Undoes the appends of a store that failed, last file first: the four files are cut back to
  // the records they held before it.
  void undo_store(int64_t blocks, int64_t headers);
  // The survey again while holding the base lock (a writer may be half-way through).
  uint16_t survey_under_lock(uint16_t& code);
  [[nodiscard]] uint16_t fill_cache(int32_t count);
  hudson::HudsonIndexEntry cache_entry(int32_t position) const {
    return hudson::decode_index(index_cache_.data() + size_t(position - 1) * hudson::kIndexSize);
  }
  // The index entry of `record`, from the cache or the file; `exists` false past the end.
  [[nodiscard]] uint16_t entry_at(uint32_t record, hudson::HudsonIndexEntry& e, bool& exists) {
    if (record >= state_.cache_base &&
        record - state_.cache_base < static_cast<uint32_t>(state_.cache_count)) {
      e = cache_entry(static_cast<int32_t>(record - state_.cache_base) + 1);
      exists = true;
      return 0;
    }
    return entry_from_file(record, e, exists);
  }
  [[nodiscard]] uint16_t entry_from_file(uint32_t record, hudson::HudsonIndexEntry& e,
                                         bool& exists);
  // Whether the entry at `record` (number `number`) breaks the order of the numbers around it,
  // by the vote of the entries beyond it in the walk's direction; a walk passes over such an
  // entry.
  [[nodiscard]] uint16_t out_of_order(uint32_t record, uint16_t number, bool forward, bool& result);
  // Whether a forward walk that stands past number `after` may take entry `e`: live, of the
  // board, and above it.
  bool walk_takes(const hudson::HudsonIndexEntry& e, uint32_t after) const {
    return e.number > after && e.number != hudson::kDeletedNumber && e.board == state_.board;
  }
  // Whether the entries after cache position `position` vote at once that `number` is in
  // order, as they do all through a sound index: live and above it. out_of_order decides the
  // others.
  bool rises_after(int32_t position, uint16_t number) const {
    if (position + hudson::kOrderMajority > state_.cache_count) return false;
    const uint8_t* next = index_cache_.data() + size_t(position) * hudson::kIndexSize;
    for (int i = 0; i < hudson::kOrderMajority; ++i, next += hudson::kIndexSize) {
      const uint16_t later = get_u16(next);
      if (later <= number || later == hudson::kDeletedNumber) return false;
    }
    return true;
  }
  // Body block `block` (1-based) in the window, read when needed; nullptr when the block is
  // not part of the body or could not be read (text_error_ says why).
  const uint8_t* body_block(int32_t block);
  bool fill_window(int32_t block);
  bool cursor_valid();
  void normalise_cursor();
  void set_msg_bit(uint8_t bit, bool on);
  void set_net_bit(uint8_t bit, bool on);
  void write_point_line(const char* kind, uint16_t point);
  // Writes header, recipient and index entry at the files' positions; 0 or the write's code.
  [[nodiscard]] uint16_t write_header_records(const std::string& recipient, uint16_t index_number);
  // 0 when `record` lies inside the header, index and recipient files, else kErrWrongRecord
  // or the code of a failed size query.
  [[nodiscard]] uint16_t record_inside(uint32_t record);
  // Positions `file` at `record`; 0 or the code of the refused position.
  [[nodiscard]] static uint16_t seek_to(DosFile& file, int64_t record);
  // The size of `file` in whole records, or the code of the failed query.
  [[nodiscard]] static uint16_t records_of(DosFile& file, int64_t& records);
  // One record of `file` at its position into `out`; a short read is kErrShortHeader.
  [[nodiscard]] static uint16_t read_record(DosFile& file, uint8_t* out);
  // What a load clears before it reads: the points and the body of the header before.
  void begin_load() {
    state_.orig_point = 0;
    state_.dest_point = 0;
    text_error_ = 0;
    state_.body_blocks = 0;
    state_.window_count = 0;
  }
  // scan_step over the messages that need nothing read (see hudson_read.cpp).
  bool held_scan(const SubjectKey& key, ScanStop& stop);
  template <class Format>
  friend void take_held_scan_step(Format&, int32_t, const SubjectKey&, ScanStop&);
  // Takes a header record read from the file: numbers at once, texts when asked for. A record
  // in the header window stays there; any other is copied.
  void take_header(const uint8_t* record, bool in_window = false);
  const uint8_t* loaded_record() const {
    return state_.window_record != nullptr ? state_.window_record : state_.header_record.data();
  }
  // Copies the loaded record out of the header window into header_record.
  void keep_record() {
    if (state_.window_record == nullptr) return;
    std::copy(state_.window_record, state_.window_record + hudson::kHeaderSize,
              state_.header_record.begin());
    state_.window_record = nullptr;
  }
  // After a failed load (`code`): no header is loaded.
  void forget_header(uint16_t code);
  // Decodes the texts still pending into `header`, before it is encoded or copied whole.
  void settle_texts();
  // The loaded header with its numbers decoded (its texts follow texts_pending). Every use of
  // a number goes through here, so that none is read before it is decoded or set before it is
  // decoded over.
  hudson::HudsonHeader& header() {
    if (state_.numbers_pending) {
      hudson::decode_header_numbers(loaded_record(), state_.header);
      state_.numbers_pending = false;
    }
    return state_.header;
  }
  // A text of the loaded header: the decoded one, or one still pending decoded into `slot`.
  const std::string& header_text(uint8_t bit, const std::string& decoded, size_t offset,
                                 size_t chars, std::string& slot) const;
  TextSlots texts_;
  void drop_windows() {
    keep_record();
    state_.header_window.drop();
    state_.index_window.drop();
  }
  // What seek_record refuses: 0 when record `record` of the files can be reached.
  uint16_t record_check(uint32_t record) const {
    if (record > INT32_MAX) return platform::dos::kInvalidFunction;
    if (!state_.index_file.is_open() || !state_.recipient_file.is_open() ||
        !state_.header_file.is_open())
      return platform::dos::kInvalidHandle;
    return 0;
  }
  // Takes every entry naming `record` out of the export list `name`; 0 also when the list does
  // not exist or does not name it (then it is not written).
  [[nodiscard]] uint16_t remove_export_entries(const char* name, uint32_t record);
  // Once per object: puts the live index entries' counts into the info record in memory.
  [[nodiscard]] uint16_t repair_counts();
  bool counts_repaired_ = false;  // counts checked against the index since construction
  // One level of the base lock with a code (kErrLock when refused or not given back cleanly),
  // for the change guard: take_lock and release_lock as lock_base and unlock_base; drop_lock
  // gives a level back without writing the info record, for a change that changed nothing.
  [[nodiscard]] uint16_t take_lock() { return lock_base() ? 0 : hudson::kErrLock; }
  [[nodiscard]] uint16_t release_lock() { return unlock_base() ? 0 : hudson::kErrLock; }
  [[nodiscard]] uint16_t drop_lock();
  friend class CodedAreaLock<HudsonBase>;
  using ChangeLock = CodedAreaLock<HudsonBase>;
  std::string base_file(const char* name) const { return state_.directory + name; }

  HudsonState state_;
  std::vector<uint8_t> text_buffer_;  // kBufferBlocks blocks of 256 bytes: the read window
  // The body being composed, whole: blocks of 256 bytes, grown as it is written.
  std::vector<uint8_t> compose_;
  bool body_too_long_ = false;        // the composed body went past kMaxBodyBlocks
  std::vector<uint8_t> index_cache_;  // kCacheEntries entries of 3 bytes
  HudsonRecipientSearch search_;
};
