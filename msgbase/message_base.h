// MessageBase: the abstract message area through which the export run and the tools read and
// change one area. Five formats implement it; the order of the ninety operations is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/net_address.h"
#include "msgbase/status.h"

struct SubjectKey;  // scan_step.h
struct ScanStop;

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

// The contract, by group of operations. The operations keep their defined order below, so each
// group names its members here.
//
// Codes. An operation that returns uint16_t returns 0 on success, otherwise a DOS code or a
// code of the format; a failure changes nothing on disk unless the operation says otherwise, and
// a read that fails is a failure, never an empty result.
//
// Opening: set_base_path with the location (the area identifier less its format letter: a path
// prefix, a directory, or a board or area number before a directory, as the format reads it),
// then open_base (0: the area is open) or create_base (makes an area none of whose files exist;
// one with any file left is refused). Hudson's open_base creates: where none of the base's
// files exists it makes an empty base, directories included, and opens that; open_area of
// area_factory.h tells a caller so, and opens nothing that does not exist when asked for an
// existing area. *.MSG's open_base answers its own code for a directory without messages,
// which the factory takes for an empty area. close_base closes the files; a
// caller gives its lock back first, as only unlock_base surely writes the counters back.
//
// The cursor: seek_first(number) stands on the first message numbered `number` or higher,
// seek_next and seek_prior move to the neighbour; seek_found says whether the cursor stands on
// a message (false past either end). find_addressed_first and find_addressed_next walk the
// messages addressed to a name or alias, find_addressed_found as seek_found. A walk that fails
// returns its code, and seek_found is then not to be relied upon: the caller starts a walk
// anew. position and set_position save and restore the cursor. highest_number is the highest
// number the area has given; highest_active_number the highest of a message still there (0
// when none or when the walk to it failed).
//
// Loading: load_header loads the header of the message at the cursor. A load that fails leaves
// no header that rewrite_header, delete_message or the getters could act on. msg_number is the
// number of the message whose header was loaded last: callers load before they read it, and
// read it before a deletion, after which a format may stand on no message. display_number is
// the number shown to users (msg_number unless the format numbers otherwise).
//
// Reading text: rewind_text goes to the start of the loaded message's text. read_char gives the
// next byte until text_ended; read_line(max) gives the next line of at most `max` characters,
// wrapped at the last blank when longer (last_line_wrapped says so); read_visible_line skips
// control lines (kControlChar first). text_position and set_text_position save and restore the
// place in the text. A text not read whole sets text_error(): a caller that acts on the text
// (faxes it, copies it) checks text_error() before it does.
//
// Writing: begin_new_message starts an empty message; the setters and write_text, write_char,
// write_line and write_control_line compose it; store_message adds it to the area as a new
// message under the area lock (taking it itself when the caller does not hold it). Bodies are
// stored whole or refused with a code, never cut. rewrite_header writes the loaded header's
// fields back in place, if the message is still the one loaded.
//
// Deleting: delete_message deletes the message whose header was loaded last, under the area
// lock. The records that name it are read again under the lock and must still name that
// message; otherwise the deletion is refused with a code and nothing changes. After a deletion
// seek_next goes on to the message that followed the deleted one.
//
// Locking: lock_base takes the area lock, which excludes other programs' changes, without
// waiting longer than the retry limit; under it the area's shared counters are read fresh, and
// unlock_base writes them back and releases the lock. Calls nest: each lock_base that returned
// true is matched by one unlock_base, and only the outermost pair takes and gives back the lock,
// so a change made inside a caller's lock (store_message, delete_message, rewrite_header) leaves
// the caller's lock held. A false from lock_base holds nothing and counts nothing: the caller
// changes nothing that needed the lock and does not call unlock_base. unlock_base returns false
// when writing back or releasing failed, or when no lock was held (it then changes nothing). A
// format without an area lock returns true from both. AreaLock (area_lock.h) takes and gives
// back one level for a scope.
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

  // The scan step of scan_step.h: the walk from seek_first(from) (from > 0) or seek_next() to
  // the next message whose subject carries `key`, as take_scan_step does it through the
  // operations above, which is the default. A format that can pass over messages without the
  // operations overrides it with a step that stops where the default stops.
  virtual void scan_step(int32_t from, const SubjectKey& key, ScanStop& stop);

  // What a code that an operation of this area returned means: the format's own code or the
  // host's DOS code, with its domain. A code that both use (JAM's 101 "too long" and DOS's 101
  // "disk full") is the format's where the operation that returned it last said so: ask right
  // after the operation.
  Status status(uint16_t code) const;
  // The table of the format's own codes; none by default (every code is a DOS code).
  virtual const CodeTable& own_codes() const;

  // Nonzero when the loaded message's text could not be read whole (the DOS code of the failed
  // read); load_header and rewind_text clear it. A caller that reads the text checks it before
  // acting on what it read.
  uint16_t text_error() const { return text_error_; }

  // Whether the text read_line reads is UTF-8, so that its max counts characters and no line
  // is cut inside one (see LineWrap). Off after construction; the caller that knows the
  // body's charset sets it.
  void set_utf8_text(bool on) { utf8_text_ = on; }
  bool utf8_text() const { return utf8_text_; }

 protected:
  // Set by read_line: the most recent line did not end at a CR.
  bool last_line_wrapped_ = false;
  // Set by a format when a read of the loaded message's text fails; see text_error().
  uint16_t text_error_ = 0;
  // Returns `code`, a code of the format's own table that is a DOS code too, marked as the
  // format's for status().
  uint16_t own_code(uint16_t code) {
    own_code_ = code;
    return code;
  }
  // A format that marks codes calls this first in every operation that may return one, so
  // that a DOS code it passes on later is not taken for its own.
  void clear_own_code() { own_code_ = 0; }
  bool utf8_text_ = false;

 private:
  uint16_t own_code_ = 0;
};
