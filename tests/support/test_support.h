// Shared test fixtures: scratch directories, an installed test host with a fixed clock, file
// contents as bytes, and a builder that lays out on-disk records field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_hooks.h"

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Files as bytes, straight through the operating system (not through the host layer).
void write_bytes(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
Bytes read_bytes(const std::string& path);
std::string read_text(const std::string& path);
bool path_exists(const std::string& path);
void make_dir(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

// Fixes the clock of `host` at the tests' time, 2026-12-22 10:30:15.25 (a Tuesday), and
// installs it as the host in use.
void install_test_host(platform::TestHost& host);

// Installs a TestHost over the POSIX host for the test's lifetime, with the clock fixed at
// 2026-12-22 10:30:15.25 (a Tuesday). Scratch directory in `dir`.
class HostTest : public ::testing::Test {
 protected:
  HostTest();
  ~HostTest() override;
  platform::TestHost test_host{platform::posix_host()};
  ScratchDir dir;
};

// Lays out a record field by field, little-endian.
class RecordBuilder {
 public:
  RecordBuilder& u8(uint8_t v);
  RecordBuilder& u16(uint16_t v);
  RecordBuilder& u32(uint32_t v);
  RecordBuilder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  // n bytes: the text's bytes, then zeros (cut to n).
  RecordBuilder& fixed(const std::string& text, size_t n);
  // A Text[n] field: a length byte, then n bytes of characters (zero filled).
  RecordBuilder& pascal(const std::string& text, size_t n);
  RecordBuilder& bytes(const Bytes& b);
  RecordBuilder& raw(const std::string& s);
  RecordBuilder& zeros(size_t n);
  size_t size() const { return data_.size(); }
  const Bytes& data() const { return data_; }

 private:
  Bytes data_;
};

// A step whose DOS code must be 0, where a statement cannot hold an assertion (a loop header).
inline void expect_ok(uint16_t code) { EXPECT_EQ(code, 0); }

// The variables that choose the charset of the console (LC_ALL, LC_CTYPE, LANG): a program a
// test starts runs without them, in the C locale, whatever this machine's locale is, unless the
// test sets one itself.
inline constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
bool is_locale_variable(const std::string& entry);  // "NAME=value"

// Where the build put the programs, and the source tree (set by CTest).
std::string build_dir();
std::string source_dir();
