// MsgDirBase: a message area kept as a directory of stored messages (N.msg, one file each).
// No header is held in memory: every field is read and written in place in the open message
// file through one 4000-byte BufferedFile; the existing numbers are a bitmap from one listing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "msgbase/message_base.h"
#include "msgbase/msgdir/buffered_file.h"
#include "msgbase/msgdir/msgdir_format.h"

// The object's state record.
struct MsgDirState {
  // The loaded message's file, opened when its body is read or a field is changed (read-only
  // until a write needs it), or the file of a message being composed.
  BufferedFile file{msgdir::kWindowBytes};
  int32_t cursor = msgdir::kHeaderSize;  // next body byte to read or write
  std::string temp_name;                 // file of the message being composed
  bool temp_exists = false;
  bool file_open = false;      // `file` holds the loaded message's file
  bool file_writable = false;  // ... opened for reading and writing
  uint16_t status = 0;         // outcome of the last load_header or begin_new_message
  std::string directory;       // ends with a separator (or is empty: the current directory)
  // The directory, open from open_base to close_base, for the header loads of a scan: an open
  // in it walks no path (none when it could not be opened: loads then open by path).
  platform::Handle directory_handle = platform::kNoHandle;
  NetAddress destination;
  NetAddress origin;
  int32_t body_start = msgdir::kHeaderSize;
  int32_t text_limit = msgdir::kHeaderSize;  // where the body text ends
  uint16_t default_zone = 1;
  std::string date_text;
  std::string time_text;
  bool text_ended = false;
  int32_t current = 0;
  std::string find_name;
  std::string find_alias;
  uint8_t mail_kind = 0;
  std::array<uint8_t, msgdir::kMapBytes> map{};
  // The numbers whose file the listing saw as a regular file under the name this area spells
  // (`N.msg`): its header load opens it without asking its type again.
  std::array<uint8_t, msgdir::kMapBytes> regular{};
  bool any_file = false;  // the listing that made the map found a message file of any name
  // The number whose header is loaded (0: none), so that only the loaded message is deleted.
  int32_t loaded = 0;
  // Its header record, read whole by load_header; setters change it with the file.
  std::array<uint8_t, msgdir::kHeaderSize> header{};
  // The body's end has been found, and its control lines looked at for zones and points:
  // both are done when a body or address operation first asks.
  bool body_ready = false;
  bool addresses_ready = false;
  // The first failed read of the loaded body (kept for rewind_text), and the first failed
  // write since the message was loaded or begun (kept for rewrite_header and store_message).
  uint16_t body_error = 0;
  uint16_t write_error = 0;
};

class MsgDirBase : public MessageBase {
 public:
  MsgDirBase() = default;
  ~MsgDirBase() override;

  const CodeTable& own_codes() const override { return msgdir::kCodes; }
  void set_base_path(const std::string& location) override;
  [[nodiscard]] uint16_t open_base() override;
  [[nodiscard]] uint16_t close_base() override;
  [[nodiscard]] uint16_t create_base(uint16_t max_msgs, uint16_t keep_days) override;
  bool base_exists() override;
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
  int32_t message_count() override;
  int32_t last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t value) override;
  int32_t text_position() override;
  void set_text_position(int32_t position) override;

  // The format's own operations.
  virtual void set_default_zone(uint16_t zone);
  // The lowest number store_message gives (1 unless set). Tossers of this host keep 1.MSG of a
  // netmail directory as their high-water mark, pass over it and write it again, so a message
  // meant for them is stored from 2 on.
  virtual void set_lowest_new_number(int32_t number);
  virtual void skip_line_marks();
  virtual void parse_intl(const std::string& line);
  virtual void parse_point_lines(const std::string& line);
  virtual void process_control_line(const std::string& line);
  [[nodiscard]] virtual bool parse_date_field();
  virtual uint16_t read_header_word(uint16_t offset);
  virtual uint8_t read_header_byte(uint16_t offset);
  virtual std::string read_header_string(uint16_t offset, uint16_t max);

 private:
  bool exists(int32_t number) const { return bit(state_.map, number); }
  static bool bit(const std::array<uint8_t, msgdir::kMapBytes>& map, int32_t number);
  // read_header_string into `text`, whose storage is reused.
  void header_text(uint16_t offset, uint16_t max, std::string& text);
  // The map from one directory listing; the code of a listing that failed (a directory
  // without any *.msg file is no failure).
  [[nodiscard]] uint16_t build_map();
  // Sets or clears `number` in the map; a number cleared or set anew is no longer known to be
  // a regular file.
  void set_bit(int32_t number, bool on);
  std::string message_name(int32_t number) const;
  void close_directory();
  int32_t lowest_new_number_ = 1;
  // The open of message `number`'s file for reading, bound to its whole name: in the open
  // directory, and by the whole name only where the name this area spells is not there
  // (another letter case). 0, or the code of the failed open; `gone` when the directory holds
  // no file of that name in any case (another program deleted it).
  [[nodiscard]] uint16_t open_for_reading(int32_t number, DosFile& file, bool& gone);
  void close_message_file();
  // Opens the loaded message's file, for writing when asked; the code of a failed open.
  [[nodiscard]] uint16_t open_message_file(bool for_writing);
  // Finds where the loaded body ends; then its control lines. The code of a failed read.
  [[nodiscard]] uint16_t ensure_body();
  void ensure_addresses();
  void discard_temp_file();
  [[nodiscard]] bool seek_field(int32_t position);
  // Keeps the first failed write of a field or body byte.
  void note_write_failure();
  uint8_t byte_at(int32_t position);
  bool writable() const;
  void write_field(int32_t offset, const void* bytes, uint16_t count);
  void write_word(int32_t offset, uint16_t value);
  void write_name(int32_t offset, const std::string& text, size_t chars);
  void set_attribute(uint16_t bit, bool on);
  bool attribute(uint16_t bit);
  void start_new_line();

  MsgDirState state_;
  TextSlots texts_;
};
