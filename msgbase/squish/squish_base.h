// SquishBase: a Squish message area (prefix.sqd frames, prefix.sqi index, prefix.sql last-read
// pointers). The index is read in windows (squish_index.h), so memory does not grow with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/area_lock.h"
#include "msgbase/file_helpers.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"
#include "msgbase/scan_step.h"
#include "msgbase/squish/squish_format.h"
#include "msgbase/squish/squish_index.h"

struct SquishFreePair {
  uint32_t offset = 0;  // 0 = empty pair
  uint32_t length = 0;
};

struct SquishState {
  std::string base_path;
  // The body being composed: the text, grown as written, and the control lines that came
  // before it, each led by byte 1, for the control area.
  std::vector<uint8_t> composed;
  std::vector<uint8_t> composed_control;
  bool composed_too_long = false;  // more was written than a frame can describe
  // The loaded message's control information and text, read through a window: `body_window`
  // holds bytes [window_start, window_start + window_fill) of the body's `body_length`.
  std::vector<uint8_t> body_window;
  uint32_t window_start = 0, window_fill = 0;
  uint32_t body_length = 0;
  int64_t body_offset = -1;  // file offset of the body's first byte; -1: no body to read
  // The loaded message's control area as lines ("\x01MSGID: ...\r" each), read ahead of the
  // text: body positions 1 to its length are in it, later ones in the text, which starts at
  // byte `text_start` of the body.
  std::string control_text;
  uint32_t text_start = 0;
  uint16_t last_error = 0;
  DosFile data_file;
  // Read-ahead over the data file for frame and message headers. Dropped whenever this object
  // writes the data file, takes the area lock, or opens or closes the file. Frames carry their
  // bodies, so a block holds few headers: 96 KB blocks took a 100 000-message scan from 28 to
  // about 25 ms against 32 KB ones, and keep the heap within what the area may use.
  ReadWindow data_window{96 * 1024};
  int64_t last_fetch = -1;  // offset of the last header asked of the window
  DosFile index_file;
  std::array<uint8_t, squish::kBaseHeaderMax> base_copy{};  // the base header as read
  squish::SquishBaseHeader base;                            // its fields
  bool data_open = false;
  bool index_open = false;
  bool locked = false;
  int lock_depth = 0;  // lock_base calls not yet matched; the outermost pair holds the region
  bool free_cache_valid = false;
  uint16_t free_cache_count = 0;
  squish::SquishFrameHeader frame;
  // The current message header. load_header keeps the bytes as read, and the getters read
  // them there; they are decoded into `header` only when a setter or a write needs the fields.
  std::array<uint8_t, squish::kMessageHeaderSize> header_bytes{};
  bool header_in_bytes = false;  // header_bytes hold the current header, `header` does not
  squish::SquishMessageHeader header;
  uint32_t body_position = 1;  // 1-based position of the next character of the body
  bool text_ended = false;
  uint32_t cursor = 0;  // 1-based position in the index; 0 = before the first entry
  std::string date_text;
  std::string time_text;
  int32_t frame_offset = -1;
  uint32_t umsgid = 0;
  bool header_loaded = false;  // the last load_header read a whole header
  std::string search_name, search_alias;
  uint32_t search_name_hash = 0, search_alias_hash = 0;
  // Sizes in use, taken from the area last read.
  uint16_t header_length = squish::kBaseHeaderSize;
  uint16_t frame_header_size = squish::kFrameHeaderSize;
};

class SquishBase final : public MessageBase {
 public:
  SquishBase();
  ~SquishBase() override;

  // The scan's step: the messages whose headers the data window holds are passed over without
  // a call.
  void scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) override;

  const CodeTable& own_codes() const override { return squish::kCodes; }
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
  int32_t display_number() override;
  int32_t text_position() override;
  void set_text_position(int32_t position) override;

  // The operations of this format, after the shared ninety. Those that return a code return 0
  // when done, else the code of the failure (also kept as last_error()).
  [[nodiscard]] virtual uint16_t open_data_file();
  [[nodiscard]] virtual uint16_t open_index_file();
  virtual void close_data_file();
  virtual void close_index_file();
  [[nodiscard]] virtual uint16_t read_base_header();
  [[nodiscard]] virtual uint16_t write_base_header();
  virtual uint32_t first_frame_offset();
  virtual uint32_t high_water_mark();
  [[nodiscard]] virtual uint16_t read_frame_header(uint32_t offset);
  [[nodiscard]] virtual uint16_t read_frame_header_into(squish::SquishFrameHeader& record,
                                                        uint32_t offset);
  [[nodiscard]] virtual uint16_t write_frame_header(uint32_t offset);
  [[nodiscard]] virtual uint16_t write_frame_header_from(const squish::SquishFrameHeader& record,
                                                         uint32_t offset);
  [[nodiscard]] virtual uint16_t unlink_frame(const squish::SquishFrameHeader& record,
                                              uint32_t offset);
  [[nodiscard]] virtual uint16_t link_frame_after(squish::SquishFrameHeader& record, uint32_t a,
                                                  uint32_t b);
  [[nodiscard]] virtual uint16_t allocate_frame(uint32_t size, uint32_t& offset, uint32_t& room);
  virtual uint32_t next_frame_offset();
  [[nodiscard]] virtual uint16_t read_message_header(uint32_t offset);
  [[nodiscard]] virtual uint16_t write_message_header(uint32_t offset);
  [[nodiscard]] virtual uint16_t write_body(uint32_t offset);
  virtual uint32_t name_hash_of(const std::string& text);
  [[nodiscard]] virtual uint16_t read_body(uint32_t offset);
  virtual void reset_body();
  [[nodiscard]] virtual uint16_t load_index();
  [[nodiscard]] virtual uint16_t store_index();
  virtual int32_t cursor_frame_offset();
  virtual uint32_t cursor_hash();
  virtual void change_attributes(bool on, uint16_t high_word, uint16_t low_word);
  [[nodiscard]] virtual uint16_t build_free_cache();
  // The texts the getters hand out.
  TextSlots texts_;
  virtual uint32_t highest_umsgid();

  // For tests and tools: the stored prefix, the last internal failure, the lock state.
  const std::string& base_path() const { return state_->base_path; }
  uint16_t last_error() const { return state_->last_error; }
  bool locked() const { return state_->locked; }

 private:
  // Entries 1..n that count: those of num_msg that were read.
  uint32_t counted_entries() const;
  bool has_index() const { return index_.loaded(); }
  // Index entry i (0-based) through the index's windows; a failed read is recorded.
  [[nodiscard]] uint16_t index_entry(uint32_t i, squish::SquishIndexEntry& entry);
  // The entry at the cursor, when the cursor is on a counted one that reads.
  bool cursor_entry(squish::SquishIndexEntry& entry);
  bool attribute(uint32_t bit) const {
    const SquishState& s = *state_;
    return ((s.header_in_bytes ? get_u32(s.header_bytes.data()) : s.header.attr) & bit) != 0;
  }
  // The fields of the current message header, decoded from the loaded bytes if need be.
  squish::SquishMessageHeader& header_fields();
  // One of the name and subject fields of the current message header, as text.
  const std::string& header_text(size_t at, const uint8_t* decoded, size_t n,
                                 std::string& slot) const;
  void set_attribute(uint32_t bit, bool on);
  // Takes the message with `umsgid`, whose frame is at `frame` (-1: wherever its entry
  // names), out of the message chain and the index. 0 when removed; squish::kErrNotLoaded when
  // no entry has that umsgid; another code when a check or a read failed (nothing changed).
  [[nodiscard]] uint16_t delete_by_umsgid(uint32_t umsgid, int64_t frame);
  [[nodiscard]] uint16_t trim_to_max();
  // store_message's work under the lock: 0 when stored, else the code (nothing changed).
  [[nodiscard]] uint16_t store_locked();
  std::string file_name(const char* extension) const { return state_->base_path + extension; }
  // The size of the data file in bytes, and the data file positioned at a byte offset.
  [[nodiscard]] uint16_t data_size(int64_t& bytes);
  [[nodiscard]] uint16_t seek_data(uint64_t offset);
  // Reads the frame at `offset` and checks that it is a frame of `type` inside the data file
  // (`bytes` long): the frame id, its room and (for messages) its length. squish::kErrBadLink
  // when it is not, the read's code when the read failed.
  [[nodiscard]] uint16_t sound_frame(uint32_t offset, uint16_t type, int64_t bytes,
                                     squish::SquishFrameHeader& frame);
  // Records a failure in last error and returns it.
  uint16_t failed(uint16_t code);
  // scan_step over the messages that need nothing read (see squish_read.cpp).
  bool held_scan(const SubjectKey& key, ScanStop& stop);
  template <class Format>
  friend void take_held_scan_step(Format&, int32_t, const SubjectKey&, ScanStop&);
  // Headers farther apart than this, with long bodies between them, are read each on its own
  // (see fetch_header); frame header sizes up to kLargestJoined are read with the message
  // header in one piece.
  static constexpr int64_t kSparseHeaders = 16 * 1024;
  static constexpr uint32_t kLargestJoined = 1024;
  // read_frame_header_into without recording a failure.
  [[nodiscard]] uint16_t load_frame_header(squish::SquishFrameHeader& record, uint32_t offset);
  // Repair after an interrupted change (squish_repair.cpp).
  bool frame_at(uint32_t offset, int64_t data_size, squish::SquishFrameHeader& frame);
  // The data file's size for a walk of the chains; a size query that fails is the walk's error.
  bool walk_size(int64_t& size);
  // The base header's counts agree with each other and with the index that was read.
  bool counts_agree() const;
  // The index entry at `i` during a walk of the chains; a failed read is the walk's error.
  bool walk_entry(uint32_t i, squish::SquishIndexEntry& entry);
  bool ends_look_sound();
  bool chains_sound();
  // Repairs the state that one interrupted store or deletion of this library leaves, if the
  // files show exactly such a state; true when it did. Anything else is left as it is.
  bool repair_interrupted_change();
  // The part of it for a store into a free frame.
  enum class Repair { kNoMatch, kRepaired, kFailed };
  Repair repair_store_into_free(int64_t data_size, std::vector<squish::SquishIndexEntry>& index);
  bool chains_checked_ = false;  // the first lock since open_base walked the chains
  // The first failed read or size query of the chain check or the repair (0: none): it leaves
  // unknown whether a change was interrupted, so nothing is opened or changed on it.
  uint16_t walk_error_ = 0;
  bool repaired_ = false;  // the last lock repaired an interrupted change
  // lock_base and unlock_base with the code of their failure (0: done); a failure is also
  // recorded as last error.
  [[nodiscard]] uint16_t take_lock();
  [[nodiscard]] uint16_t release_lock();
  // Gives a level back without writing the index or the base header: nothing was changed.
  [[nodiscard]] uint16_t drop_lock();
  // One level of the lock for a change: the lock the caller holds, or one taken for it.
  friend class CodedAreaLock<SquishBase>;
  using ChangeLock = CodedAreaLock<SquishBase>;
  // The frame header and the message header after it, in one read when the frame header size
  // of the area is a sound one (load_header runs once per message of a scan).
  [[nodiscard]] uint16_t read_frame_and_message_header(uint32_t offset);
  // Bytes of a header in the data file, through the window (see ReadWindow::fetch).
  uint16_t fetch_header(uint32_t offset, uint32_t length, const uint8_t*& data, uint32_t& got);
  // Fills the body window with the bytes from body position `from` (0-based) on.
  uint16_t fill_body_window(uint32_t from);
  // The entries of the index file to read: as many as the base header counts, and one more
  // (an interrupted store may have written it); never more than the file holds.
  uint32_t entries_to_read(int64_t file_entries) const;

  std::unique_ptr<SquishState> state_;
  SquishIndex index_;  // entry 1 is entry 0 here
  std::vector<SquishFreePair> free_cache_;
};
