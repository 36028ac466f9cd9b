// Shared test fixtures.
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string templ = (fs::temp_directory_path() / "relaydoc-test-XXXXXX").string();
  // mkdtemp writes the generated name over the six X's in place, so it needs a writable, NUL-ended
  // copy of the template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all does not throw on a failed removal; an exception leaving a
  // destructor would end the whole test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

Bytes read_bytes(const std::string& path) {
  // A file that cannot be opened reads as empty, so only path_exists tells a missing file from an
  // empty one.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void make_dir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  // The iterator gives names in no set order and throws when the directory cannot be opened. The
  // sort goes by character, so "10.MSG" comes before "2.MSG".
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void install_test_host(platform::TestHost& host) {
  platform::LocalTime t;
  platform::TestHost::parse_clock("2026-12-22 10:30:15.25", t);
  host.fix_clock(t);
  platform::set_host(&host);
}

HostTest::HostTest() { install_test_host(test_host); }

// This body runs before the members are destroyed, so the host is taken out of use while test_host
// still exists.
HostTest::~HostTest() { platform::set_host(nullptr); }

RecordBuilder& RecordBuilder::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
RecordBuilder& RecordBuilder::u16(uint16_t v) {
  // Low byte first: 280 (0x0118) is stored as 18 01.
  data_.push_back(static_cast<uint8_t>(v));
  data_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}
RecordBuilder& RecordBuilder::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
RecordBuilder& RecordBuilder::fixed(const std::string& text, size_t n) {
  // Text of n bytes or more fills the field without a closing NUL; "Bo" with n = 4 gives 42 6F 00
  // 00.
  for (size_t i = 0; i < n; ++i)
    data_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  return *this;
}
RecordBuilder& RecordBuilder::pascal(const std::string& text, size_t n) {
  // The length is cut to n like the characters, so it never counts past the field, which takes n +
  // 1 bytes in all.
  data_.push_back(static_cast<uint8_t>(std::min(text.size(), n)));
  return fixed(text, n);
}
RecordBuilder& RecordBuilder::bytes(const Bytes& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}
RecordBuilder& RecordBuilder::raw(const std::string& s) {
  data_.insert(data_.end(), s.begin(), s.end());
  return *this;
}
RecordBuilder& RecordBuilder::zeros(size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}

// The environment may point elsewhere; by default the tree this build was configured from.
bool is_locale_variable(const std::string& entry) {
  // The "=" makes the whole name match: "LANG=C" counts, "LANGUAGE=en" does not.
  for (const char* name : kLocaleVariables)
    if (entry.rfind(std::string(name) + "=", 0) == 0) return true;
  return false;
}

std::string build_dir() {
  const char* d = std::getenv("RELAYDOC_BUILD_DIR");
  // A variable that is set but empty counts as unset.
  return d && *d ? d : RELAYDOC_DEFAULT_BUILD_DIR;
}

std::string source_dir() {
  const char* d = std::getenv("RELAYDOC_SOURCE_DIR");
  return d && *d ? d : RELAYDOC_DEFAULT_SOURCE_DIR;
}
