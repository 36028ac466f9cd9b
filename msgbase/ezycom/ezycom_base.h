// EzycomBase: one area of an Ezycom message base (letter E). The base path holds the shared
// files; area a lives in AREA<(a-1)/100+1> as MSGH<aaa>.BBS (headers) and MSGT<aaa>.BBS (bodies).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/file_helpers.h"
#include "msgbase/message_base.h"
#include "msgbase/read_window.h"
#include "msgbase/scan_step.h"

namespace ezycom {
// The header's text fields, as bits of EzycomState::texts_pending.
inline constexpr uint8_t kTextWhoTo = 0x01;
inline constexpr uint8_t kTextWhoFrom = 0x02;
inline constexpr uint8_t kTextSubject = 0x04;
inline constexpr uint8_t kTextAll = 0x07;
}  // namespace ezycom

// The object's own state: open files, the header in memory, the body buffer and the position.
struct EzycomState {
  DosFile header_file;  // msgh<aaa>.bbs, records of 186 bytes
  // Read-ahead over header_file, so that a walk reads the headers in blocks. Dropped whenever
  // this object writes the header file and when the area is opened or closed (the format
  // takes no lock, so there is no lock to drop it at).
  ReadWindow header_window;
  // The record that the last seek looked at, while the window still holds it (else nullptr):
  // loading that message's header needs no second look into the window.
  const uint8_t* seen_record = nullptr;
  int32_t seen_number = 0;
  DosFile body_read;    // msgt<aaa>.bbs, read only
  DosFile body_append;  // msgt<aaa>.bbs, open only while a message is stored
  ezycom::EzycomHeader header;
  // The record the header in memory was loaded from. Its text fields are decoded from it when
  // they are first needed: the kText* bits in texts_pending name those not decoded yet. A load
  // leaves the record in the window (window_record points at it there) and copies it into
  // header_record only before the window moves on or is dropped, so a scan copies no record.
  std::array<uint8_t, ezycom::kHeaderSize> header_record{};
  const uint8_t* window_record = nullptr;
  uint8_t texts_pending = 0;
  // The numbers of `header` are still only in the record: a scan, which asks for the subject
  // alone, decodes nothing else.
  bool numbers_pending = false;
  int32_t text_position = 0;      // next body byte to read; while composing, bytes collected
  ezycom::AreaLocation location;  // area number, base path and area directory
  uint16_t last_error = 0;
  // The body being composed: grows with it, never cut.
  std::vector<uint8_t> body;
  // Why the composition cannot be stored (a body too long for the header, no memory), or 0.
  uint16_t compose_error = 0;
  // The loaded body is read through this window: body bytes [window_start, window_start +
  // window_fill). text_ready is set once rewind_text has found the body inside the body file.
  std::vector<uint8_t> text_window;
  int32_t window_start = 0;
  uint32_t window_fill = 0;
  bool text_ready = false;
  bool text_ended = false;
  int32_t current = 0;  // current message number, 0 = before the first
  std::string search_name;
  std::string search_alias;
  uint8_t mail_kind = kMailLocal;
  bool found = false;
  // Header records known to exist: the header file only grows, so a walk below this number
  // needs no look at the file's size.
  int32_t known_records = 0;
  std::string date_text;
  std::string time_text;
  bool last_char_cr = false;
  // Number of the message whose header is in memory (0: none), so that a header is only ever
  // written back over its own record.
  int32_t header_number = 0;
  // Where lastcomb.bbs lives and the length of one user's record in it.
  std::string last_read_directory;
  uint32_t last_read_record_length = 0;
};

class EzycomBase final : public MessageBase {
 public:
  EzycomBase();
  ~EzycomBase() override;

  const CodeTable& own_codes() const override { return ezycom::kCodes; }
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

  void scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) override;

  // Where lastcomb.bbs is found (the current directory when empty) and the length of one
  // user's record in it (0, the default, maps every user to the same words).
  void set_last_read_directory(const std::string& directory);
  void set_last_read_record_length(uint32_t length);

  // The names the location gave, and the code of the last failing file step.
  const std::string& base_path() const { return st_.location.base_path; }
  const std::string& area_directory() const { return st_.location.area_directory; }
  std::string header_file_name() const;
  std::string body_file_name() const;
  uint16_t last_error() const { return st_.last_error; }

 private:
  bool area_in_range() const;
  std::string shared_file_name(const char* name) const;
  // Size of an open file in its records, or the code of the failed size query.
  [[nodiscard]] static uint16_t records_of(DosFile& file, int32_t& records);
  // Number of whole header records in the open header file.
  [[nodiscard]] uint16_t count_records(int32_t& count);
  // Whether 1 <= number <= records; the size is asked only beyond the records known to exist.
  [[nodiscard]] uint16_t check_record(int32_t number, bool& exists);
  // Points `data` at record `number` (from 1) through the window; the DOS code of a failed
  // read, kReadFault for a record that is not there whole.
  [[nodiscard]] uint16_t fetch_record(int32_t number, const uint8_t*& data);
  // A pending text field at `offset` of the loaded record, decoded as decode_text does.
  const std::string& record_text(size_t offset, size_t width, std::string& slot) const;
  TextSlots texts_;
  // Drops the window, and with it the record the last seek looked at; the loaded record is
  // kept first.
  void drop_window();
  // The record of the header in memory, wherever it is held.
  const uint8_t* loaded_record() const {
    return st_.window_record != nullptr ? st_.window_record : st_.header_record.data();
  }
  // Copies the loaded record out of the window into header_record.
  void keep_record();
  // Points `record` at the header record of the current message, read through the window:
  // nullptr when there is no such message (code 0) or its record could not be read (the code).
  [[nodiscard]] uint16_t locate_header(const uint8_t*& record);
  // Makes `record` (in the window) the header in memory of the current message, every field
  // pending: what a load that found the record leaves.
  void accept_header(const uint8_t* record);
  // The scan step's walk over the records the window holds; true when it stopped at a match.
  bool held_scan(const SubjectKey& key, ScanStop& stop);
  template <class Format>
  friend void take_held_scan_step(Format&, int32_t, const SubjectKey&, ScanStop&);
  // Decodes the text fields named by `fields` (kText* bits) that are still pending.
  void decode_texts(uint8_t fields);
  // The header in memory with every field decoded, as it is encoded for writing.
  const ezycom::EzycomHeader& whole_header();
  // The header in memory with its numbers decoded (its texts follow texts_pending). Every use
  // of a number goes through here, so that none is read before it is decoded or set before it
  // is decoded over.
  ezycom::EzycomHeader& header() {
    if (st_.numbers_pending) {
      ezycom::decode_numbers(loaded_record(), st_.header);
      st_.numbers_pending = false;
    }
    return st_.header;
  }
  // Sets one text field, which is no longer taken from the loaded record.
  void set_text(uint8_t field, std::string& text, const std::string& value, size_t width);
  // Forgets the loaded header and body: no later call acts on them.
  void unload();
  // Reads the body window from body byte `from` on.
  [[nodiscard]] uint16_t fill_text_window(int32_t from);
  // Creates a missing shared file of `size` zero bytes; an existing one is left alone.
  void make_shared_file(const char* name, uint32_t size);
  [[nodiscard]] uint16_t deleted_on_disk(int32_t number, bool& deleted);
  void set_msg_bit(uint8_t bit, bool on);
  void set_net_bit(uint8_t bit, bool on);
  uint8_t echo_bit() const;
  void update_shared_files(int32_t number);

  EzycomState st_;
};
