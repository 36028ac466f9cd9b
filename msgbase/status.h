// Errors that leave the library: a code with the domain it comes from (the host's DOS codes, a
// format's own codes, the fax queue's), so that a caller tells JAM's 101 "body or header too
// long" from DOS's 101 "disk full" without knowing which format ran, and can say it in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ErrorDomain : uint8_t { kDos, kJam, kSquish, kHudson, kEzycom, kMsgDir, kQueue };

// "DOS", "JAM", "Squish", "Hudson", "Ezycom", "*.MSG", "queue".
const char* domain_name(ErrorDomain domain);

// One code of a domain's table and what it means.
struct CodeText {
  uint16_t code;
  const char* text;
};

// A domain's own codes.
struct CodeTable {
  ErrorDomain domain;
  const CodeText* codes;
  size_t count;
  // The text of `code`; nullptr when the table holds none.
  const char* text_of(uint16_t code) const;
};

// The host's DOS codes (platform/host.h).
extern const CodeTable kDosCodes;

// A code and the table of the domain it belongs to.
class Status {
 public:
  Status() = default;  // success
  Status(const CodeTable& table, uint16_t code) : table_(&table), code_(code) {}
  // A code of the host: dos::kDiskFull is Status::dos(101).
  static Status dos(uint16_t code) { return Status(kDosCodes, code); }

  bool ok() const { return code_ == 0; }
  ErrorDomain domain() const { return table_->domain; }
  uint16_t code() const { return code_; }
  // "ok", or the domain, what the code means in it and the code: "JAM: body or header too long
  // (101)", "DOS: disk full (101)"; a code that the domain's table does not hold is said as
  // "JAM: code 7".
  std::string describe() const;

  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_ && (a.code_ == 0 || a.domain() == b.domain());
  }

 private:
  const CodeTable* table_ = &kDosCodes;
  uint16_t code_ = 0;
};
