// JamBase: a JAM message area (prefix.jhr headers, .jdt bodies, .jdx index, .jlr last-read
// pointers), shared with other programs through a region lock on byte 0 of the header file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/area_lock.h"
#include "msgbase/file_helpers.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"
#include "msgbase/scan_step.h"

// The per-area state: open files, the base header copy, the fields of the current or composed
// message, the cursor, and the positions of the body and index buffers.
struct JamState {
  DosFile header_file;  // prefix.jhr
  // Read-ahead over the header file; dropped on every write of it and when the lock is taken.
  // 64 KB blocks: half the reads of 32 KB ones over a scan, well within the heap's goal.
  ReadWindow header_window{64 * 1024};
  DosFile body_file;   // prefix.jdt
  DosFile index_file;  // prefix.jdx, records of 8 bytes
  // Read-ahead over the index file for the index windows of a walk without the lock: 32 KB
  // blocks hold 8 windows (64 KB ones were no faster and cost 32 KB more heap). Dropped with
  // the header window; under the lock every window is read from the file.
  ReadWindow index_ahead{32 * 1024};
  std::string base_path;
  jam::JamBaseHeader base_header;
  NetAddress dest_addr;
  NetAddress orig_addr;
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string date_text;
  std::string time_text;
  int64_t current_number = 0;  // a message number; 64-bit so that stepping never overflows
  std::string search_name;
  std::string search_alias;
  uint32_t search_name_crc = 0;
  uint32_t search_alias_crc = 0;
  // Reading: position of the next body character (negative: in the control buffer).
  // Composing: body bytes written.
  int64_t text_position = 0;
  int64_t text_end = -1;  // body file offset of the last body byte
  // Reading: body file offset of the text buffer's first byte. Composing: body bytes moved
  // to the temporary file.
  int64_t text_buffer_start = -10;
  uint32_t text_buffer_fill = 0;
  uint8_t mail_kind = 0;
  DosFile temp_file;  // spill file of a long body being composed
  int32_t lock_depth = 0;
  int64_t window_start = -30;
  uint32_t window_count = 0;
  std::array<uint8_t, jam::kControlBuffer> control_buffer{};
  int32_t control_fill = 0;
};

class JamBase final : public MessageBase {
 public:
  JamBase();
  ~JamBase() override;

  // The scan's step: the messages that the windows hold are passed over without a call.
  void scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) override;

  const CodeTable& own_codes() const override { return jam::kCodes; }
  void set_base_path(const std::string& location) override;
  [[nodiscard]] uint16_t open_base() override;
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
  void write_control_line(const std::string& text) override;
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
  int32_t next_reply() override;
  void set_next_reply(int32_t number) override;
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
  int32_t message_count() override;
  int32_t last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t value) override;
  int32_t text_position() override;
  void set_text_position(int32_t position) override;

  // Code of the last failing reading or seeking step (0 = none).
  uint16_t last_error() const { return last_error_; }

 private:
  // Index window: makes it hold record `current number` - base_msg_num; returns the code.
  // Inline while the record is in the window, as it is for all but one in 500 of a walk.
  [[nodiscard]] uint16_t locate_index_entry() {
    const int64_t k = state_.current_number - base_number();
    if (k >= state_.window_start && k < state_.window_start + state_.window_count) return 0;
    return move_index_window(k);
  }
  [[nodiscard]] uint16_t move_index_window(int64_t record);
  [[nodiscard]] uint16_t load_index_window();
  [[nodiscard]] uint16_t store_index_entry(int64_t record);
  // The window's entry for the current number, or nullptr when the window holds none.
  jam::JamIndexEntry* current_entry() {
    const int64_t slot = state_.current_number - base_number() - state_.window_start;
    if (slot < 0 || slot >= state_.window_count) return nullptr;
    return &window_[static_cast<size_t>(slot)];
  }
  int64_t base_number() const { return state_.base_header.base_msg_num; }
  // Index records that the files account for: those of the index file, as far as the header
  // file has room for a header of each (a sparse or overgrown index is not walked).
  [[nodiscard]] uint16_t index_records(int64_t& records);
  [[nodiscard]] uint16_t highest(int64_t& high);
  // Whether number <= the highest number, asking the files only when needed: the index only
  // grows, so the records known to exist need no size query.
  [[nodiscard]] uint16_t within_index(int64_t number, bool& within) {
    within = true;
    if (number - base_number() < known_records_) return 0;
    return within_files(number, within);
  }
  [[nodiscard]] uint16_t within_files(int64_t number, bool& within);
  // Whether the current entry is live and names a header of its own message (see
  // header_names); reads the fixed part through the header window.
  [[nodiscard]] uint16_t entry_names_current(bool& names);
  // entry_names_current when the header window must read the fixed part.
  [[nodiscard]] uint16_t fetch_names_current(int32_t offset, bool& names);
  void note_named(int32_t offset, const uint8_t* fixed);
  void note_whole(int32_t offset, const uint8_t* fixed, uint32_t bytes);
  // scan_step over the messages that need nothing read (see jam_read.cpp).
  bool held_scan(const SubjectKey& key, ScanStop& stop);
  template <class Format>
  friend void take_held_scan_step(Format&, int32_t, const SubjectKey&, ScanStop&);
  void forget_named();
  static bool header_names(const uint8_t* fixed, int64_t offset, int64_t number);
  // The header that the walk found naming the current message, when the current index entry
  // still names it and the header window holds it whole; sets `bytes` to its size. Valid while
  // the block stays: every read or drop of the window forgets it.
  const uint8_t* walked_header(uint32_t& bytes);
  // load_header when walked_header has nothing: reads the header through the index entry.
  [[nodiscard]] uint16_t load_named_header();
  // The loaded header is the one at `offset`, its `bytes` bytes at `data`; its fields are
  // decoded when asked for.
  void accept_header(const uint8_t* data, uint32_t bytes, int64_t offset);
  // Makes the `bytes` bytes at `data`, read at `offset`, the header held.
  void hold_header(const uint8_t* data, uint32_t bytes, int64_t offset);
  // Records the outcome of a walk: a failed one leaves the cursor on no message.
  uint16_t finish_walk(uint16_t code);
  // Under the lock: the cursor's index entry, read afresh, still names the header loaded.
  [[nodiscard]] uint16_t loaded_entry(jam::JamIndexEntry*& entry);
  void forget_header();
  // One level of the area lock with the code of what went wrong: 0 when the level is held; a
  // refusal holds nothing. release_lock gives a level back (0: given back, and at the outermost
  // level the base header written and the region released).
  [[nodiscard]] uint16_t take_lock();
  [[nodiscard]] uint16_t release_lock();
  friend class CodedAreaLock<JamBase>;
  using ChangeLock = CodedAreaLock<JamBase>;
  int64_t body_offset() { return header().text_offset; }
  // Opens for reading and writing; with `read_only` given, a file that may not be written is
  // opened for reading instead and *read_only set.
  [[nodiscard]] static uint16_t open_once(DosFile& file, const std::string& name,
                                          uint32_t record_size, bool* read_only = nullptr);
  // Positions a file at a byte offset of any size; returns the code.
  [[nodiscard]] static uint16_t seek_to(DosFile& file, int64_t offset);
  [[nodiscard]] static uint16_t file_bytes(DosFile& file, int64_t& bytes);
  // Reads exactly `count` records at the file's position: 100 when fewer come.
  [[nodiscard]] uint16_t read_exact(DosFile& file, void* buffer, uint32_t count);
  [[nodiscard]] static uint16_t write_all(DosFile& file, const void* buffer, uint32_t count);
  [[nodiscard]] uint16_t store_locked();
  // Once per open: sets active_msgs of the base header copy to the index entries in use.
  [[nodiscard]] uint16_t repair_active_count();
  // A change that failed leaves the base header as the lock read it (the repair, too, waits
  // for a change that succeeds), so that the unlock writes back what it read.
  void keep_base_header(const jam::JamBaseHeader& as_read);
  [[nodiscard]] uint16_t spill_text_buffer();
  [[nodiscard]] uint16_t find_last_read(DosFile& file, int32_t user, int64_t& record,
                                        jam::JamLastRead& found);
  // Reads a header (fixed part and subfields, whole) at `offset` into the header buffer.
  [[nodiscard]] uint16_t read_header_at(int32_t offset);
  // Header window access for everything JAM reads from the header file: a fetch or drop that
  // would overwrite the block first moves the loaded header's bytes to header_buffer_.
  [[nodiscard]] uint16_t fetch_header(int64_t offset, uint32_t length, const uint8_t*& data,
                                      uint32_t& got);
  void drop_header_window();
  void keep_header_bytes();
  // Calls visit(kind, data, length) for each subfield within the bytes read, until it
  // returns false.
  template <typename Visit>
  void for_each_subfield(Visit&& visit);
  // Fields of a loaded header are decoded from the header buffer (the date and time texts from
  // date_stamp_) when first asked for: the bits of pending_ name those not decoded yet.
  // decode_fields decodes the wanted ones; settle_fields decodes all of them and the fixed
  // part, before anything changes what they are decoded from.
  void decode_fields(uint8_t wanted) {
    wanted &= pending_;
    if (wanted == 0) return;
    pending_ = static_cast<uint8_t>(pending_ & ~wanted);
    if ((wanted & ~kPendTexts) == 0)
      decode_texts(wanted);  // what the scan asks for
    else
      decode_others(wanted);
  }
  // decode_fields for names and subject only, and for everything else.
  void decode_texts(uint8_t wanted);
  void decode_others(uint8_t wanted);
  void settle_fields() {
    if (pending_ != 0) decode_fields(pending_);
    (void)header();
  }
  // The fixed part of the header held. A load leaves it in the header bytes until something
  // asks for it whole: the scan reads the number, the attribute and the subfield length only,
  // and those straight from the bytes (fixed_word).
  jam::JamMessageHeader& header() {
    if (fixed_pending_) settle_fixed();
    return header_fields_;
  }
  void settle_fixed() {
    decode_message_header(header_view_, header_fields_);
    fixed_pending_ = false;
  }
  uint32_t fixed_word(size_t offset, uint32_t decoded) const {
    return fixed_pending_ ? get_u32(header_view_ + offset) : decoded;
  }
  uint32_t attribute() const { return fixed_word(jam::kOffAttribute, header_fields_.attribute); }
  uint32_t subfield_len() const {
    return fixed_word(jam::kOffSubfieldLen, header_fields_.subfield_len);
  }
  // The bytes of the subfield area that were read, as far as subfield_len claims.
  uint32_t subfield_area() const {
    const uint32_t read =
        header_bytes_ > jam::kMessageHeaderSize ? header_bytes_ - jam::kMessageHeaderSize : 0;
    return std::min(subfield_len(), read);
  }
  void apply_subfield(uint16_t kind, const uint8_t* data, size_t length, uint8_t wanted);
  void add_control_line(const char* prefix, const uint8_t* data, size_t length);
  [[nodiscard]] uint16_t write_fixed_header(int32_t offset);
  void add_subfield(uint16_t kind, const std::string& value);
  void set_attribute(uint32_t bit, bool on);
  bool has_attribute(uint32_t bit) const { return (attribute() & bit) != 0; }
  void discard_temp_file();
  [[nodiscard]] uint16_t refill_text_buffer();
  std::string file_name(const char* ext) const { return state_.base_path + ext; }

  JamState state_;
  // Header buffer: the fixed part decoded (see header()), and the raw bytes (fixed part, then
  // subfields).
  jam::JamMessageHeader header_fields_;
  bool fixed_pending_ = false;  // header_fields_ is still to be decoded from header_view_
  std::array<uint8_t, jam::kHeaderBuffer> header_buffer_{};
  // The loaded header's bytes: in the header window while the block that holds them stays, so
  // that a scan copies no header; moved to header_buffer_ before the window reads another
  // block or is dropped, and before anything writes into header_buffer_.
  const uint8_t* header_view_ = header_buffer_.data();
  uint32_t header_bytes_ = 0;  // bytes of the loaded header read from the file
  uint8_t pending_ = 0;        // fields still to decode from header_buffer_ (see above)
  uint32_t date_stamp_ = 0;    // date_written of the last header loaded, for the texts
  static constexpr uint8_t kPendFrom = 0x01;
  static constexpr uint8_t kPendTo = 0x02;
  static constexpr uint8_t kPendSubject = 0x04;
  static constexpr uint8_t kPendOrig = 0x08;
  static constexpr uint8_t kPendDest = 0x10;
  static constexpr uint8_t kPendDate = 0x20;
  static constexpr uint8_t kPendTime = 0x40;
  static constexpr uint8_t kPendControl = 0x80;
  static constexpr uint8_t kPendSubfields = 0x9F;  // the fields that come from subfields
  static constexpr uint8_t kPendTexts = kPendFrom | kPendTo | kPendSubject;
  int64_t header_loaded_at_ = -1;  // header file offset the buffer was read from; -1: none
  // The header that the last walk found naming its message, while its block stays (-1: none),
  // and where the block holds it: named_bytes_ bytes at named_view_ (0: not all of it).
  int64_t named_at_ = -1;
  int64_t named_number_ = 0;
  const uint8_t* named_view_ = nullptr;
  uint32_t named_bytes_ = 0;
  std::array<jam::JamIndexEntry, jam::kWindowEntries> window_{};
  std::array<uint8_t, jam::kWindowEntries * jam::kIndexEntrySize> window_bytes_{};
  std::array<uint8_t, jam::kTextBuffer> text_buffer_{};
  uint16_t last_error_ = 0;
  bool walk_failed_ = false;   // the last walk met a failed read or size query
  int64_t header_room_ = -1;   // headers the header file has room for when last asked; -1: not
  int64_t known_records_ = 0;  // index records known to exist (the index only grows)
  // Lock bookkeeping of the outermost lock_base.
  bool region_held_ = false;
  // A file of the area was opened read-only: the area is read, and every change is refused
  // with access denied before anything is written.
  bool read_only_ = false;
  bool base_header_read_ = false;
  bool count_repaired_ = false;  // active_msgs checked against the index since open_base
  // Composing: the temporary file's name, and whether spilling the body failed.
  std::string temp_name_;
  bool spill_failed_ = false;
  uint16_t spill_error_ = 0;
};
