// MsgDirBase: the area directory, the map of existing message numbers and the seeks over it,
// deleting, and the last-read file. No lock is ever taken: files are shared deny-none.
#include <bit>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/text_helpers.h"

using namespace msgdir;

namespace {
// DOS "no more files": a search that matched nothing.
constexpr uint16_t kNoMoreFiles = 18;
}  // namespace

MsgDirBase::~MsgDirBase() {
  close_message_file();
  discard_temp_file();
  close_directory();
}

void MsgDirBase::set_base_path(const std::string& location) {
  close_directory();
  // Paths are never cut on this host; the host layer refuses one that is too long.
  state_.directory = location;
  add_backslash(state_.directory);
}

void MsgDirBase::close_directory() {
  // Only read through: nothing to lose.
  if (state_.directory_handle != platform::kNoHandle)
    (void)platform::host().close(state_.directory_handle);
  state_.directory_handle = platform::kNoHandle;
}

uint16_t MsgDirBase::open_for_reading(int32_t number, DosFile& file, bool& gone) {
  gone = false;
  if (uint16_t code = bind_file_name(file, message_name(number))) return code;
  const std::string spelled = long_to_text(number) + kExtension;
  const bool in_directory = state_.directory_handle != platform::kNoHandle;
  uint16_t code = 0;
  if (in_directory) {
    file.record_size = 1;
    file.position = 0;
    code = platform::host().open_in(state_.directory_handle, spelled, file.handle,
                                    bit(state_.regular, number));
  } else {
    code = open_existing_retry(file, 1, kModeReadDenyNone);
  }
  if (code != platform::dos::kFileNotFound) return code;
  // Not found: the directory is asked before that is believed. Gone; or there in another
  // letter case, which the whole name opens; or there as spelled, and the open failed.
  std::string found;
  const uint16_t search = platform::host().find_each(
      file.name, platform::attr::kReadOnly | platform::attr::kHidden | platform::attr::kArchive,
      [&found](const platform::DirEntry& e) {
        if ((e.attributes & platform::attr::kDirectory) == 0) found = e.name;
        return found.empty();
      });
  // A search that failed leaves it unknown: the open's failure stands.
  if (search != 0 && search != platform::dos::kFileNotFound &&
      search != platform::dos::kPathNotFound && search != kNoMoreFiles)
    return code;
  if (found.empty()) {
    gone = true;
    return code;
  }
  return in_directory && found != spelled ? open_existing_retry(file, 1, kModeReadDenyNone) : code;
}

uint16_t MsgDirBase::open_base() {
  close_directory();
  const uint16_t code = build_map();
  // Without the directory open, every load opens its file by its whole name.
  if (code == 0 && !state_.directory.empty())
    (void)platform::host().open_directory(state_.directory, state_.directory_handle);
  // A directory that is missing holds no messages either; any other failure is no answer.
  if (code != 0 && code != platform::dos::kPathNotFound) return code;
  // The listing itself tells whether the area holds a message file: a second search could
  // fail where the first worked and make an area of messages look empty.
  return code == 0 && state_.any_file ? 0 : kErrNoMessages;
}

uint16_t MsgDirBase::close_base() {
  close_directory();
  return 0;
}

uint16_t MsgDirBase::create_base(uint16_t, uint16_t) { return make_path(state_.directory) ? 0 : 1; }

bool MsgDirBase::base_exists() { return file_exists(state_.directory + kWildcard); }

std::string MsgDirBase::message_name(int32_t number) const {
  return state_.directory + long_to_text(number) + kExtension;
}

uint16_t MsgDirBase::build_map() {
  state_.map.fill(0);
  state_.regular.fill(0);
  state_.any_file = false;
  // Read-only and archive only: hidden and system files are not messages of the area. The
  // entries are taken one by one and by name only, so a directory of thousands of messages
  // costs neither a listing held in memory nor a system call per file.
  const uint16_t code = platform::host().find_names(
      state_.directory + kWildcard, platform::attr::kReadOnly | platform::attr::kArchive,
      [this](const platform::DirEntry& entry) {
        if (entry.attributes & platform::attr::kDirectory) return true;
        state_.any_file = true;
        // A message's name is in the map whatever the entry is: a link or a special file there
        // fails to load (the host opens regular files only), so it is named and passed over,
        // never followed or waited on.
        const int32_t number = message_file_number(entry.name);
        if (number == 0) return true;
        set_bit(number, true);
        // The type the directory records: the archive bit is a regular file's.
        if ((entry.attributes & platform::attr::kArchive) != 0 && number <= kMaxNumber &&
            entry.name == long_to_text(number) + kExtension)
          state_.regular[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
        return true;
      });
  // No match is the one failure that means "no messages" (DOS says 2 or 18).
  if (code == 0 || code == platform::dos::kFileNotFound || code == kNoMoreFiles) return 0;
  state_.map.fill(0);
  state_.regular.fill(0);
  return code;
}

void MsgDirBase::set_bit(int32_t number, bool on) {
  if (number < 1 || number > kMaxNumber) return;
  auto mask = static_cast<uint8_t>(1u << (number % 8));
  if (on)
    state_.map[number / 8] |= mask;
  else
    state_.map[number / 8] &= static_cast<uint8_t>(~mask);
  state_.regular[number / 8] &= static_cast<uint8_t>(~mask);
}

bool MsgDirBase::bit(const std::array<uint8_t, kMapBytes>& map, int32_t number) {
  if (number <= 0 || number > kMaxNumber) return false;
  return (map[number / 8] >> (number % 8)) & 1;
}

int32_t MsgDirBase::highest_number() {
  for (size_t i = kMapBytes; i-- > 0;)
    if (state_.map[i] != 0)
      return static_cast<int32_t>(i * 8) + (std::bit_width(unsigned{state_.map[i]}) - 1);
  return 0;
}

int32_t MsgDirBase::message_count() {
  int32_t count = 0;
  for (uint8_t b : state_.map) count += std::popcount(unsigned{b});
  return count;
}

uint16_t MsgDirBase::seek_first(int32_t number) {
  state_.current = number <= 0 ? -1 : number - 1;
  return seek_next();
}

uint16_t MsgDirBase::seek_next() {
  int32_t& current = state_.current;
  if (current >= kMaxNumber) {
    current = 0;
    return 0;
  }
  current = current < 0 ? 0 : current + 1;
  while (!exists(current) && current <= kMaxNumber) {
    // Whole empty bytes of the map are passed over at once.
    if (current > 0 && current % 8 == 0 && state_.map[current / 8] == 0)
      current += 8;
    else
      ++current;
  }
  if (!exists(current)) current = 0;
  return 0;
}

uint16_t MsgDirBase::seek_prior() {
  int32_t& current = state_.current;
  if (current <= 0) {
    current = 0;
    return 0;
  }
  if (current > kMaxNumber + 1) current = kMaxNumber + 1;
  do {
    --current;
  } while (current > 0 && !exists(current));
  return 0;
}

bool MsgDirBase::seek_found() { return state_.current != 0; }

int32_t MsgDirBase::msg_number() { return state_.current; }
int32_t MsgDirBase::position() { return msg_number(); }
void MsgDirBase::set_position(int32_t value) { state_.current = value; }
void MsgDirBase::set_mail_kind(uint8_t kind) { state_.mail_kind = kind; }
uint16_t MsgDirBase::board_number() { return 0; }
void MsgDirBase::set_default_zone(uint16_t zone) { state_.default_zone = zone; }

bool MsgDirBase::is_deleted() {
  // Only a search that worked may say the file is gone: a message is never passed over because
  // the directory could not be asked.
  bool there = true;
  return find_file(message_name(state_.current), there) == 0 && !there;
}
bool MsgDirBase::is_echo_pending() { return true; }

void MsgDirBase::close_message_file() {
  if (!state_.file_open) return;
  // A window that cannot be written back keeps the file open, and the setter's change is lost.
  if (state_.file.close_file())
    state_.file_open = false;
  else
    note_write_failure();
}

uint16_t MsgDirBase::open_message_file(bool for_writing) {
  if (state_.loaded == 0 || state_.temp_exists) return kErrNotLoaded;
  if (state_.file_open && (state_.file_writable || !for_writing)) return 0;
  close_message_file();
  if (state_.file_open) return state_.write_error;
  if (!state_.file.open_existing(message_name(state_.loaded),
                                 for_writing ? kModeReadWriteDenyNone : kModeReadDenyNone))
    return state_.file.last_error();
  state_.file_open = true;
  state_.file_writable = for_writing;
  return 0;
}

void MsgDirBase::discard_temp_file() {
  if (!state_.temp_exists) return;
  // The composition is abandoned: what it wrote is of no use, and a file left behind only
  // takes room in the directory.
  (void)state_.file.close_file();
  (void)platform::host().remove(state_.temp_name);
  state_.temp_exists = false;
  state_.temp_name.clear();
}

uint16_t MsgDirBase::delete_message() {
  // Only the message whose file was loaded is deleted, never one merely stood on.
  if (state_.loaded == 0 || state_.loaded != state_.current) return kErrNotLoaded;
  close_message_file();
  if (state_.file_open) return state_.write_error;  // a change to the file is still pending
  state_.loaded = 0;
  // A file that would not go stays a message of the area: its number stays in the map, and the
  // scan goes on after it all the same.
  if (uint16_t code = platform::host().remove(message_name(state_.current))) return code;
  set_bit(state_.current, false);
  return 0;
}

int32_t MsgDirBase::last_read(int32_t user) {
  if (user < 0 || user >= INT32_MAX / 2) return 0;
  std::string name = state_.directory + kLastReadName;
  if (file_size_by_name(name) < (user + 1) * 2) return 0;
  uint8_t word[2] = {0, 0};
  if (read_file_block(name, word, 2, user * 2) != 0) return 0;
  return get_u16(word);
}

void MsgDirBase::set_last_read(int32_t user, int32_t value) {
  if (user < 0 || user >= INT32_MAX / 2) return;
  std::string name = state_.directory + kLastReadName;
  if (file_size_by_name(name) < (user + 1) * 2 && extend_file(name, (user + 1) * 2) != 0) return;
  uint8_t word[2] = {0, 0};
  if (read_file_block(name, word, 2, user * 2) != 0) return;
  put_u16(word, static_cast<uint16_t>(value));
  // The pointer is a convenience of the reader: a failed write is not reported.
  (void)write_file_block(name, word, 2, user * 2);
}
