// MessageBase: the abstract message area through which the export run and the tools read and
// change one area. Five formats implement it; the order of the ninety operations is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/net_address.h"

// Mail kinds for set_mail_kind.
constexpr uint8_t kMailLocal = 0;
constexpr uint8_t kMailEcho = 1;
constexpr uint8_t kMailNet = 2;

// Control lines begin with this character.
constexpr char kControlChar = 1;

// The texts a format's getters hand out by reference. A getter fills its slot (reusing the
// slot's room, so a scan allocates nothing per message); the text stays valid until the next
// load, seek or setter, or the next call of the same getter.
struct TextSlots {
  std::string from, to, subject, date, time;
};

class MessageBase {
 public:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // destroy: releases the object's state and buffers; it does not close the area.
  virtual ~MessageBase() = default;
  virtual void set_base_path(const std::string& location) = 0;
  [[nodiscard]] virtual uint16_t open_base() = 0;
  [[nodiscard]] virtual uint16_t close_base() = 0;
  [[nodiscard]] virtual uint16_t create_base(uint16_t max_msgs, uint16_t keep_days) = 0;
  virtual bool base_exists() = 0;
  [[nodiscard]] virtual bool lock_base();
  [[nodiscard]] virtual bool unlock_base();
  virtual void set_dest_addr(const NetAddress& address) = 0;
  virtual void set_orig_addr(const NetAddress& address) = 0;
  virtual void set_from_name(const std::string& name) = 0;
  virtual void set_to_name(const std::string& name) = 0;
  virtual void set_subject(const std::string& subject) = 0;
  virtual void set_cost(uint16_t cost);
  virtual void set_reply_to(int32_t number) = 0;
  virtual void set_first_reply(int32_t number) = 0;
  virtual void set_date_text(const std::string& date) = 0;
  virtual void set_time_text(const std::string& time) = 0;
  virtual void set_local(bool on) = 0;
  virtual void set_received(bool on) = 0;
  virtual void set_private(bool on) = 0;
  virtual void set_crash(bool on) = 0;
  virtual void set_kill_sent(bool on) = 0;
  virtual void set_sent(bool on) = 0;
  virtual void set_file_attach(bool on) = 0;
  virtual void set_receipt_req(bool on) = 0;
  virtual void set_audit_req(bool on) = 0;
  virtual void set_is_receipt(bool on) = 0;
  virtual void set_file_req(bool on) = 0;
  virtual void write_text(const std::string& text) = 0;
  virtual void write_char(char c) = 0;
  virtual void write_line(const std::string& text) = 0;
  virtual void write_control_line(const std::string& text);
  [[nodiscard]] virtual uint16_t store_message() = 0;
  virtual char read_char() = 0;
  virtual bool text_ended() = 0;
  virtual std::string read_line(uint8_t max);
  virtual std::string read_visible_line(uint8_t max);
  virtual bool last_line_wrapped() = 0;
  virtual const std::string& from_name() = 0;
  virtual const std::string& to_name() = 0;
  virtual const std::string& subject() = 0;
  virtual uint16_t cost();
  virtual const std::string& date_text() = 0;
  virtual const std::string& time_text() = 0;
  virtual int32_t reply_to() = 0;
  virtual int32_t first_reply() = 0;
  virtual int32_t next_reply();
  virtual void set_next_reply(int32_t number);
  virtual int32_t msg_number() = 0;
  virtual void orig_addr(NetAddress& address) = 0;
  virtual void dest_addr(NetAddress& address) = 0;
  virtual bool is_local() = 0;
  virtual bool is_crash() = 0;
  virtual bool is_kill_sent() = 0;
  virtual bool is_sent() = 0;
  virtual bool is_file_attach() = 0;
  virtual bool is_receipt_req() = 0;
  virtual bool is_audit_req() = 0;
  virtual bool is_receipt() = 0;
  virtual bool is_file_req() = 0;
  virtual bool is_received() = 0;
  virtual bool is_private() = 0;
  virtual bool is_deleted() = 0;
  virtual bool is_echo_pending() = 0;
  virtual int32_t position() = 0;
  virtual void set_position(int32_t value) = 0;
  [[nodiscard]] virtual uint16_t load_header() = 0;
  [[nodiscard]] virtual uint16_t rewind_text() = 0;
  virtual void begin_new_message() = 0;
  [[nodiscard]] virtual uint16_t seek_first(int32_t number) = 0;
  [[nodiscard]] virtual uint16_t seek_next() = 0;
  [[nodiscard]] virtual uint16_t seek_prior() = 0;
  virtual bool seek_found() = 0;
  [[nodiscard]] virtual uint16_t find_addressed_first(const std::string& name,
                                                      const std::string& alias) = 0;
  [[nodiscard]] virtual uint16_t find_addressed_next() = 0;
  virtual bool find_addressed_found() = 0;
  virtual int32_t highest_number() = 0;
  virtual void set_mail_kind(uint8_t kind) = 0;
  virtual uint16_t board_number() = 0;
  [[nodiscard]] virtual uint16_t rewrite_header() = 0;
  [[nodiscard]] virtual uint16_t delete_message() = 0;
  virtual void set_echo_pending(bool on);
  virtual int32_t message_count() = 0;
  virtual int32_t last_read(int32_t user) = 0;
  virtual void set_last_read(int32_t user, int32_t value) = 0;
  virtual int32_t display_number();
  virtual int32_t text_position() = 0;
  virtual void set_text_position(int32_t position) = 0;
  virtual int32_t highest_active_number();

  // Nonzero when the loaded message's text could not be read whole (the DOS code of the failed
  // read); load_header and rewind_text clear it. A caller that reads the text checks it before
  // acting on what it read.
  uint16_t text_error() const { return text_error_; }

 protected:
  // Set by read_line: the most recent line did not end at a CR.
  bool last_line_wrapped_ = false;
  // Set by a format when a read of the loaded message's text fails; see text_error().
  uint16_t text_error_ = 0;
};
