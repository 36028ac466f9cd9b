// EzycomBase: the location (area number and base path), file names, creating, opening and
// closing an area. This format takes no locks; files are shared deny-none.
#include <vector>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/text_helpers.h"

EzycomBase::EzycomBase() { st_.body.assign(kEzycomBodyBuffer, 0); }

EzycomBase::~EzycomBase() = default;

void EzycomBase::set_base_path(const std::string& location) {
  // Four characters of area number, then the base path, which is kept whole.
  st_.base_path = location.size() > 4 ? location.substr(4) : "";
  add_backslash(st_.base_path);
  int32_t area = text_to_long(location.substr(0, 4));
  // Four characters hold at most 9999; a negative number is no area. Numbers outside
  // 1..999 have no file names, and open_base refuses them.
  st_.area_number = area > 0 ? static_cast<uint16_t>(area) : 0;
  int32_t group = area > 0 ? (area - 1) / 100 + 1 : 1;
  st_.area_directory = with_backslash(st_.base_path + "area" + long_to_text(group));
}

bool EzycomBase::area_in_range() const {
  return st_.area_number >= kEzycomFirstArea && st_.area_number <= kEzycomLastArea;
}

std::string EzycomBase::header_file_name() const {
  return st_.area_directory + "msgh" + pad_left(long_to_text(st_.area_number), '0', 3) + ".bbs";
}

std::string EzycomBase::body_file_name() const {
  return st_.area_directory + "msgt" + pad_left(long_to_text(st_.area_number), '0', 3) + ".bbs";
}

std::string EzycomBase::shared_file_name(const char* name) const { return st_.base_path + name; }

uint16_t EzycomBase::create_base(uint16_t, uint16_t) {
  if (!area_in_range()) return platform::dos::kFileNotFound;
  drop_window();  // the header file is made anew
  uint16_t code = 0;
  {
    DosFile file;
    if (!bind_file_name(file, header_file_name())) return last_file_error();
    code = create_file(file, kEzycomHeaderSize);
    close_file(file);
  }
  if (code == 0) {
    DosFile file;
    if (!bind_file_name(file, body_file_name())) return last_file_error();
    code = create_file(file, 1);
    close_file(file);
  }
  // The shared files are made when missing; their failures do not fail the area.
  const std::string fast = shared_file_name("msgfast.bbs");
  if (!file_exists(fast)) write_file_block(fast, nullptr, 0);
  const std::string flags = shared_file_name("msgexprt.bbs");
  if (!file_exists(flags)) {
    std::vector<uint8_t> zeros(kEzycomExportFlagsSize, 0);
    write_file_block(flags, zeros.data(), kEzycomExportFlagsSize);
  }
  const std::string counts = shared_file_name("msgcount.bbs");
  if (!file_exists(counts)) {
    std::vector<uint8_t> zeros(kEzycomCountsSize, 0);
    write_file_block(counts, zeros.data(), kEzycomCountsSize);
  }
  return code;
}

uint16_t EzycomBase::open_base() {
  st_.last_error = 0;
  st_.known_records = 0;
  drop_window();
  if (!area_in_range()) return st_.last_error = platform::dos::kFileNotFound;
  if (!file_exists(header_file_name())) create_base(0, 0);
  bind_file_name(st_.header_file, header_file_name());
  bind_file_name(st_.body_read, body_file_name());
  bind_file_name(st_.body_append, body_file_name());
  set_share_mode(kModeReadWriteDenyNone);
  uint16_t code = open_existing_retry(st_.header_file, kEzycomHeaderSize) ? 0 : last_file_error();
  if (code == 0) {
    set_share_mode(kModeReadDenyNone);
    code = open_existing_retry(st_.body_read, 1) ? 0 : last_file_error();
  }
  if (code != 0) {
    close_file(st_.header_file);
    close_file(st_.body_read);
  }
  st_.last_error = code;
  return code;
}

uint16_t EzycomBase::close_base() {
  drop_window();
  close_file(st_.header_file);
  close_file(st_.body_read);
  close_file(st_.body_append);
  return 0;
}

bool EzycomBase::base_exists() { return area_in_range() && file_exists(header_file_name()); }

uint16_t EzycomBase::board_number() { return st_.area_number; }

void EzycomBase::set_last_read_directory(const std::string& directory) {
  st_.last_read_directory = directory;
}

void EzycomBase::set_last_read_record_length(uint32_t length) {
  st_.last_read_record_length = length;
}
