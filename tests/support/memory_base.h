// An in-memory MessageBase for tests: messages held in a vector, numbered from 1, with the
// defaults of the abstract object (read_line, read_visible_line, highest_active_number).
#pragma once

#include <string>
#include <vector>

#include "msgbase/message_base.h"

// Lets tests walk, read, write and delete messages without files. A writer clears the draft with
// begin_new_message, fills it through the setters and write calls, and store_message appends it. A
// reader seeks, which moves cur_, then loads the header to reset the text and reads character by
// character. The getters for names, subject, dates and addresses go through current(), and give
// empty or default values when cur_ is outside the vector or on a deleted message.
struct MemoryMessage {
  std::string from, to, subject, date = "12-22-26", time = "10:30";
  std::string body;
  NetAddress orig, dest;
  bool deleted = false;
};

class MemoryBase : public MessageBase {
 public:
  std::vector<MemoryMessage> messages;
  int deletions = 0;

  void set_base_path(const std::string&) override {}
  uint16_t open_base() override { return 0; }
  uint16_t close_base() override { return 0; }
  uint16_t create_base(uint16_t, uint16_t) override { return 0; }
  bool base_exists() override { return true; }
  void set_dest_addr(const NetAddress& a) override { draft_.dest = a; }
  void set_orig_addr(const NetAddress& a) override { draft_.orig = a; }
  void set_from_name(const std::string& s) override { draft_.from = s; }
  void set_to_name(const std::string& s) override { draft_.to = s; }
  void set_subject(const std::string& s) override { draft_.subject = s; }
  void set_reply_to(int32_t) override {}
  void set_first_reply(int32_t) override {}
  void set_date_text(const std::string& s) override { draft_.date = s; }
  void set_time_text(const std::string& s) override { draft_.time = s; }
  void set_local(bool) override {}
  void set_received(bool) override {}
  void set_private(bool) override {}
  void set_crash(bool) override {}
  void set_kill_sent(bool) override {}
  void set_sent(bool) override {}
  void set_file_attach(bool) override {}
  void set_receipt_req(bool) override {}
  void set_audit_req(bool) override {}
  void set_is_receipt(bool) override {}
  void set_file_req(bool) override {}
  void write_text(const std::string& s) override {
    for (char c : s) write_char(c);
  }
  void write_char(char c) override { draft_.body.push_back(c); }
  void write_line(const std::string& s) override {
    write_text(s);
    write_char('\r');
  }
  uint16_t store_message() override {
    // The draft is copied and stays as it is, so without begin_new_message a second store adds the
    // same message again.
    messages.push_back(draft_);
    return 0;
  }
  char read_char() override {
    if (!current() || pos_ >= current()->body.size()) {
      // The end shows only after a read past the last character: for the body AB the third call
      // returns 0 and sets it.
      ended_ = true;
      return 0;
    }
    return current()->body[pos_++];
  }
  bool text_ended() override { return ended_; }
  bool last_line_wrapped() override { return last_line_wrapped_; }
  const std::string& from_name() override { return current() ? current()->from : none_; }
  const std::string& to_name() override { return current() ? current()->to : none_; }
  const std::string& subject() override { return current() ? current()->subject : none_; }
  const std::string& date_text() override { return current() ? current()->date : none_; }
  const std::string& time_text() override { return current() ? current()->time : none_; }
  int32_t reply_to() override { return 0; }
  int32_t first_reply() override { return 0; }
  int32_t msg_number() override { return current() ? cur_ : 0; }
  void orig_addr(NetAddress& a) override { a = current() ? current()->orig : NetAddress{}; }
  void dest_addr(NetAddress& a) override { a = current() ? current()->dest : NetAddress{}; }
  bool is_local() override { return false; }
  bool is_crash() override { return false; }
  bool is_kill_sent() override { return false; }
  bool is_sent() override { return false; }
  bool is_file_attach() override { return false; }
  bool is_receipt_req() override { return false; }
  bool is_audit_req() override { return false; }
  bool is_receipt() override { return false; }
  bool is_file_req() override { return false; }
  bool is_received() override { return false; }
  bool is_private() override { return false; }
  bool is_deleted() override { return current() && current()->deleted; }
  bool is_echo_pending() override { return true; }
  int32_t position() override { return cur_; }
  void set_position(int32_t v) override { cur_ = v; }
  // Seeking does not touch the text position, so a reader has to come through here or rewind_text
  // to read another message from its start.
  uint16_t load_header() override {
    rewind_text();
    return 0;
  }
  uint16_t rewind_text() override {
    pos_ = 0;
    ended_ = false;
    last_line_wrapped_ = false;
    return 0;
  }
  void begin_new_message() override { draft_ = MemoryMessage{}; }
  // Takes the first message from n on that is not deleted; a value below 1 counts as 1. With
  // message 2 of three deleted, seek_first(2) stands on 3. The result is 0 even when nothing is
  // found, so seek_found has to be asked.
  uint16_t seek_first(int32_t n) override {
    cur_ = n < 1 ? 1 : n;
    skip_deleted(+1);
    return 0;
  }
  uint16_t seek_next() override {
    ++cur_;
    skip_deleted(+1);
    return 0;
  }
  uint16_t seek_prior() override {
    // Repeated seek_next calls can run far past the end; this brings cur_ back to just behind the
    // last message. With 3 messages and cur_ at 7, it becomes 4 and the step lands on 3.
    if (cur_ > static_cast<int32_t>(messages.size()))
      cur_ = static_cast<int32_t>(messages.size()) + 1;
    --cur_;
    skip_deleted(-1);
    return 0;
  }
  bool seek_found() override { return current() != nullptr; }
  uint16_t find_addressed_first(const std::string&, const std::string&) override {
    cur_ = 0;
    return 0;
  }
  uint16_t find_addressed_next() override {
    cur_ = 0;
    return 0;
  }
  bool find_addressed_found() override { return false; }
  // Deleted messages keep their numbers and count here, unlike in message_count.
  int32_t highest_number() override { return static_cast<int32_t>(messages.size()); }
  void set_mail_kind(uint8_t) override {}
  uint16_t board_number() override { return 0; }
  uint16_t rewrite_header() override { return 0; }
  // Only marks the message, so the others keep their numbers and cur_ stays for the next seek. A
  // second call finds no current message and leaves the count alone.
  uint16_t delete_message() override {
    if (current()) {
      current()->deleted = true;
      ++deletions;
    }
    return 0;
  }
  int32_t message_count() override {
    int32_t n = 0;
    for (const auto& m : messages) n += m.deleted ? 0 : 1;
    return n;
  }
  int32_t last_read(int32_t) override { return 0; }
  void set_last_read(int32_t, int32_t) override {}
  int32_t text_position() override { return static_cast<int32_t>(pos_); }
  void set_text_position(int32_t p) override { pos_ = static_cast<size_t>(p); }

  MemoryMessage& add(const std::string& subject, const std::string& body) {
    MemoryMessage m;
    m.subject = subject;
    m.body = body;
    messages.push_back(m);
    // The reference holds only until the vector grows, so it must not be used after another add or
    // store_message.
    return messages.back();
  }

 private:
  const std::string none_;
  MemoryMessage* current() {
    if (cur_ < 1 || cur_ > static_cast<int32_t>(messages.size())) return nullptr;
    MemoryMessage* m = &messages[cur_ - 1];
    return m->deleted ? nullptr : m;
  }
  void skip_deleted(int step) {
    // The range is tested before the index is used; with nothing left the loop stops at 0 or one
    // past the last.
    while (cur_ >= 1 && cur_ <= static_cast<int32_t>(messages.size()) && messages[cur_ - 1].deleted)
      cur_ += step;
  }

  MemoryMessage draft_;
  int32_t cur_ = 0;
  size_t pos_ = 0;
  bool ended_ = false;
};
