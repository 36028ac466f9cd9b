// EzycomBase: the location (area number and base path), file names, creating, opening and
// closing an area. This format takes no locks; files are shared deny-none.
#include <vector>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/text_helpers.h"

namespace dos = platform::dos;
using namespace ezycom;

namespace {

// A file that is not there, or whose directory is not.
bool absent(uint16_t code) { return code == dos::kFileNotFound || code == dos::kPathNotFound; }

// 0 when the named file exists, 2 or 3 when it does not, else the code that kept us from
// knowing. An open answers this even where a directory search would fail.
uint16_t probe_file(const std::string& name) {
  DosFile file;
  if (uint16_t code = bind_file_name(file, name)) return code;
  if (uint16_t code = open_existing_retry(file, 1, kModeReadDenyNone)) return code;
  (void)close_file(file);  // opened read-only to see that it is there
  return 0;
}

}  // namespace

EzycomBase::EzycomBase() { st_.text_window.assign(kTextWindow, 0); }

EzycomBase::~EzycomBase() = default;

void EzycomBase::set_base_path(const std::string& location) {
  // Numbers outside 1..999 have no file names, and open_base refuses them.
  st_.location = parse_location(location);
}

bool EzycomBase::area_in_range() const { return st_.location.in_range(); }

std::string EzycomBase::header_file_name() const { return st_.location.header_file(); }

std::string EzycomBase::body_file_name() const { return st_.location.body_file(); }

std::string EzycomBase::shared_file_name(const char* name) const {
  return st_.location.base_path + name;
}

void EzycomBase::make_shared_file(const char* name, uint32_t size) {
  const std::string path = shared_file_name(name);
  if (!absent(probe_file(path))) return;  // there (or unknown): never emptied
  DosFile file;
  if (bind_file_name(file, path) != 0 || create_file(file, 1) != 0) return;
  std::vector<uint8_t> zeros(size, 0);
  // The shared files do not fail the area: a write or close that fails is not reported.
  if (size > 0) (void)write_block_retry(file, zeros.data(), size);
  (void)close_file(file);
}

uint16_t EzycomBase::create_base(uint16_t, uint16_t) {
  if (!area_in_range()) return dos::kFileNotFound;
  // An area of which any file exists is never made anew: that would empty it.
  for (const std::string& name : {header_file_name(), body_file_name()}) {
    const uint16_t code = probe_file(name);
    if (code == 0) return dos::kFileExists;
    if (!absent(code)) return code;
  }
  drop_window();
  uint16_t code = 0;
  for (const std::string& name : {header_file_name(), body_file_name()}) {
    DosFile file;
    if (uint16_t bound = bind_file_name(file, name)) return bound;
    code = create_file(file, 1);
    const uint16_t closed = close_file(file);
    if (code == 0) code = closed;
    if (code != 0) break;
  }
  make_shared_file(kFastName, 0);
  make_shared_file(kExportFlagsName, kExportFlagsSize);
  make_shared_file(kCountsName, kCountsSize);
  return code;
}

uint16_t EzycomBase::open_base() {
  st_.last_error = 0;
  st_.known_records = 0;
  drop_window();
  unload();
  if (!area_in_range()) return st_.last_error = dos::kFileNotFound;
  uint16_t code = bind_file_name(st_.header_file, header_file_name());
  if (code == 0) code = bind_file_name(st_.body_read, body_file_name());
  if (code == 0) code = bind_file_name(st_.body_append, body_file_name());
  if (code != 0) return st_.last_error = code;
  code = open_existing_retry(st_.header_file, kHeaderSize);
  if (absent(code)) {
    // Only an area none of whose files exist is made here. A body file without its header
    // file is an area in the middle of a pack or a restore, which must not be emptied.
    const uint16_t body = probe_file(body_file_name());
    if (body == 0 || !absent(body)) return st_.last_error = body == 0 ? code : body;
    if (uint16_t made = create_base(0, 0)) return st_.last_error = made;
    code = open_existing_retry(st_.header_file, kHeaderSize);
  }
  if (code == 0) code = open_existing_retry(st_.body_read, 1, kModeReadDenyNone);
  if (code != 0) {
    // Neither file was written: a failed close loses nothing.
    (void)close_file(st_.header_file);
    (void)close_file(st_.body_read);
  }
  st_.last_error = code;
  return code;
}

uint16_t EzycomBase::close_base() {
  drop_window();
  unload();
  // Every write went to the file when it was made, so a failed close loses nothing.
  (void)close_file(st_.header_file);
  (void)close_file(st_.body_read);
  (void)close_file(st_.body_append);
  return 0;
}

bool EzycomBase::base_exists() { return area_in_range() && file_exists(header_file_name()); }

uint16_t EzycomBase::board_number() { return st_.location.number; }

void EzycomBase::set_last_read_directory(const std::string& directory) {
  st_.last_read_directory = directory;
}

void EzycomBase::set_last_read_record_length(uint32_t length) {
  st_.last_read_record_length = length;
}
