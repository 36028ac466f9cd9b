// HudsonBase: construction, the board and directory of the location, the consistency check,
// open, create and close, and the base-wide lock.
//
// Locking: the base is shared with other programs at any time. The only lock is one byte of
// MSGINFO.BBS just past its record (offset 406); holding it gives the right to change headers,
// index and recipient entries and the info record. The info record is re-read when the lock is
// taken and written back when it is released, so the counts stay consistent with the records
// changed under it. Reading and seeking never lock.
#include <vector>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/text_helpers.h"

using namespace hudson;

namespace {
// DOS's "no more files" from a search, which some hosts give for a name that is not there.
constexpr uint16_t kNoMoreFiles = 18;
}  // namespace

HudsonBase::HudsonBase() {
  text_buffer_.assign(size_t{kBufferBlocks} * kBlockSize, 0);
  compose_.assign(kBlockSize, 0);
  index_cache_.assign(size_t{kCacheEntries} * kIndexSize, 0);
  search_.entries.assign(size_t{kRecipientEntries} * kRecipientSize, 0);
}

HudsonBase::~HudsonBase() = default;

void HudsonBase::set_base_path(const std::string& location) {
  int32_t board = text_to_long(location.substr(0, 3));
  state_.board = board < 0 || board > 0xFFFF ? 0 : static_cast<uint16_t>(board);
  state_.directory = directory_of(location);
  add_backslash(state_.directory);
  // A name too long for the host is refused by every open of the file, which reports it.
  DosFile* files[] = {&state_.index_file, &state_.recipient_file, &state_.header_file,
                      &state_.text_file, &state_.info_file};
  const char* names[] = {kIndexName, kRecipientName, kHeaderName, kTextName, kInfoName};
  for (int i = 0; i < 5; ++i) (void)bind_file_name(*files[i], base_file(names[i]));
  drop_windows();
}

uint16_t HudsonBase::seek_to(DosFile& file, int64_t record) {
  if (record < 0 || record > INT32_MAX) return platform::dos::kSeekError;
  return seek_file(file, static_cast<int32_t>(record));
}

uint16_t HudsonBase::records_of(DosFile& file, int64_t& records) {
  records = 0;
  if (!file.is_open()) return platform::dos::kInvalidHandle;
  int64_t bytes = 0;
  if (uint16_t code = platform::host().size(file.handle, bytes)) return code;
  records = bytes / file.record_size;
  return 0;
}

// Presence and sizes by a search of each name. Only "no such file" counts as absent: a search
// that failed says nothing, and taking it for an absent base would create one over the files.
uint16_t HudsonBase::survey(uint16_t& code) {
  code = 0;
  const char* names[] = {kInfoName, kHeaderName, kTextName, kIndexName, kRecipientName};
  const uint8_t mask =
      platform::attr::kReadOnly | platform::attr::kHidden | platform::attr::kArchive;
  int64_t sizes[5] = {};
  int present = 0;
  for (int i = 0; i < 5; ++i) {
    std::vector<platform::DirEntry> entries;
    uint16_t rc = platform::host().find(base_file(names[i]), mask, entries);
    if (rc == 0 && !entries.empty()) {
      ++present;
      sizes[i] = entries.front().size;
    } else if (rc != platform::dos::kFileNotFound && rc != platform::dos::kPathNotFound &&
               rc != kNoMoreFiles) {
      code = rc == 0 ? platform::dos::kGeneralFailure : rc;
      return 2;
    }
  }
  if (present == 0) return 1;
  if (present != 5) return 2;
  if (sizes[0] != int64_t{kInfoSize}) return 2;
  const int64_t headers = sizes[1] / kHeaderSize, indexes = sizes[3] / kIndexSize,
                recipients = sizes[4] / kRecipientSize;
  if (indexes == headers && recipients == headers) return 0;
  return left_by_interrupted_store(headers, recipients, indexes) ? kInterruptedStore : 2;
}

uint16_t HudsonBase::check_files() {
  uint16_t code = 0;
  const uint16_t r = survey(code);
  return r == kInterruptedStore ? 2 : r;
}

// A store appends the header, then the recipient entry, then the index entry. One that stopped
// in between (a crash, a power cut, a failed write whose undoing failed too) leaves a header,
// and perhaps its recipient entry, one record past the index: no walk reaches them, since walks
// go by the index. The base opens, and the next change takes those records out under the lock.
// Files of other lengths are not explained by that order and are left alone.
bool HudsonBase::left_by_interrupted_store(int64_t headers, int64_t recipients, int64_t indexes) {
  return headers == indexes + 1 && (recipients == indexes || recipients == indexes + 1);
}

uint16_t HudsonBase::repair_interrupted_store() {
  int64_t headers = 0, recipients = 0, indexes = 0;
  if (uint16_t code = records_of(state_.header_file, headers)) return code;
  if (uint16_t code = records_of(state_.recipient_file, recipients)) return code;
  if (uint16_t code = records_of(state_.index_file, indexes)) return code;
  if (!left_by_interrupted_store(headers, recipients, indexes)) return 0;
  drop_windows();
  for (DosFile* f : {&state_.recipient_file, &state_.header_file}) {
    int64_t records = 0;
    if (uint16_t code = records_of(*f, records)) return code;
    if (records == indexes) continue;
    if (uint16_t code = seek_to(*f, indexes)) return code;
    if (uint16_t code = truncate_file(*f)) return code;
  }
  return 0;
}

// A writer appends a header, a recipient entry and an index entry one after the other under
// the base lock, so a check made meanwhile sees the three files one record apart. An
// inconsistent base is therefore checked again while holding the lock, which waits for such a
// writer to finish; a base that is still inconsistent then is really so.
uint16_t HudsonBase::survey_under_lock(uint16_t& code) {
  DosFile info;
  if (bind_file_name(info, base_file(kInfoName)) != 0 || open_existing_retry(info, 1) != 0)
    return 2;
  uint16_t r = 2;
  code = lock_region_retry(info, kLockOffset, 1);
  if (code == 0) {
    r = survey(code);
    // Held only to wait for a writer; closing the file below releases it in any case.
    (void)unlock_region(info, kLockOffset, 1);
  }
  // Opened for the lock only, nothing written.
  (void)close_file(info);
  return r;
}

uint16_t HudsonBase::open_base() {
  clear_own_code();
  drop_windows();
  uint16_t result = 0;
  if (!state_.is_open) {
    uint16_t code = 0;
    uint16_t r = survey(code);
    if (code) return code;
    if (r == 1) {
      // Created only where no file of the base exists; a file that appeared meanwhile makes
      // the creation refuse rather than empty it.
      if (uint16_t created = create_base(100, 100)) return created;
      state_.created_at_open = true;
      r = 0;
    }
    if (r == 2 || r == kInterruptedStore) r = survey_under_lock(code);
    if (code) return code;
    if (r == 2) return kErrInconsistent;
    struct {
      DosFile& file;
      uint32_t size;
    } opens[] = {{state_.index_file, kIndexSize},
                 {state_.recipient_file, kRecipientSize},
                 {state_.text_file, kBlockSize},
                 {state_.header_file, kHeaderSize},
                 {state_.info_file, kInfoSize}};
    for (auto& o : opens) {
      const uint16_t code = open_existing_retry(o.file, o.size);
      if (result == 0) result = code;
    }
  }
  if (result == 0) {
    std::array<uint8_t, kInfoSize> record{};
    uint32_t actual = 0;
    if (seek_file(state_.info_file, 0) == 0 &&
        read_block_retry(state_.info_file, record.data(), 1, actual) == 0 && actual == 1) {
      decode_info(record.data(), state_.info);
    } else {
      result = own_code(kErrInfoRead);
    }
  }
  state_.is_open = result == 0;
  return result;
}

// A deletion that stopped (a crash, a power cut) after its index entry but before the info
// record leaves the counts too high; a store that stopped after its index entry leaves them too
// low and high_msg one below the number of the last entry. The first deletion or store of an
// object counts, under its lock, the live index entries per board and puts those counts, and
// the number of such a last entry, into the info record in memory; a change that then goes
// through keeps them (mark_counts_repaired) and its unlock writes them, one that fails puts the
// info record back as it was read. A failed read fails the change that needed it.
uint16_t HudsonBase::repair_counts() {
  if (counts_repaired_) return 0;
  HudsonInfo counted = state_.info;
  counted.active_total = 0;
  counted.active_by_board.fill(0);
  std::vector<uint8_t> chunk(size_t{kCacheEntries} * kIndexSize);
  if (uint16_t code = seek_to(state_.index_file, 0)) return code;
  HudsonIndexEntry last{};
  for (;;) {
    uint32_t actual = 0;
    if (uint16_t code = read_block_retry(state_.index_file, chunk.data(), kCacheEntries, actual))
      return code;
    for (uint32_t i = 0; i < actual && i < uint32_t{kCacheEntries}; ++i) {
      last = decode_index(chunk.data() + size_t{i} * kIndexSize);
      if (last.number == kDeletedNumber) continue;
      ++counted.active_total;
      if (last.board >= 1 && last.board <= kBoards) ++counted.active_by_board[last.board - 1];
    }
    if (actual < static_cast<uint32_t>(kCacheEntries)) break;
  }
  if (last.number != kDeletedNumber && last.number == counted.high_msg + 1)
    counted.high_msg = last.number;
  state_.info = counted;
  return 0;
}

uint16_t HudsonBase::drop_lock() {
  if (!state_.is_locked) return 0;
  if (state_.lock_depth > 1) {
    --state_.lock_depth;
    return 0;
  }
  state_.is_locked = false;
  state_.lock_depth = 0;
  return unlock_region(state_.info_file, kLockOffset, 1) == 0 ? 0 : kErrLock;
}

uint16_t HudsonBase::create_base(uint16_t, uint16_t) {
  if (!make_path(state_.directory)) return own_code(kErrNoDirectory);
  // Creating changes the files that this object may be reading.
  drop_windows();
  // Own handles: an object that has the base open keeps its files. Each file is created
  // exclusively: an existing one (of another program, or a base half there) is never emptied.
  const char* names[] = {kIndexName, kRecipientName, kHeaderName, kTextName, kInfoName};
  DosFile files[5];
  bool made[5] = {};
  uint16_t result = 0;
  for (int i = 0; i < 5 && result == 0; ++i) {
    if ((result = bind_file_name(files[i], base_file(names[i]))) == 0) {
      result = platform::host().create_new(files[i].name, files[i].handle, platform::kSharedMode);
      if (result != 0) files[i].handle = platform::kNoHandle;
      made[i] = result == 0;
    }
  }
  if (result == 0) {
    files[4].record_size = kInfoSize;
    std::array<uint8_t, kInfoSize> record{};
    encode_info(HudsonInfo{}, record.data());
    result = write_block_retry(files[4], record.data(), 1);
  }
  for (DosFile& f : files) {
    uint16_t code = close_file(f);
    if (result == 0) result = code;
  }
  // What this call made goes again, so that no half base is left to refuse every later open.
  if (result != 0)
    for (int i = 0; i < 5; ++i)
      if (made[i]) (void)platform::host().remove(files[i].name);
  return result;
}

uint16_t HudsonBase::close_base() {
  if (!state_.is_open) return 0;
  // A lock still held is given back first, so that the counts changed under it are written.
  uint16_t result = 0;
  if (state_.is_locked) {
    state_.lock_depth = 1;  // every level ends with the files
    if (!unlock_base()) result = kErrLock;
  }
  DosFile* files[] = {&state_.index_file, &state_.recipient_file, &state_.text_file,
                      &state_.header_file, &state_.info_file};
  for (DosFile* f : files) {
    uint16_t code = close_file(*f);
    if (result == 0) result = code;
  }
  state_.is_open = false;
  drop_windows();
  return result;
}

bool HudsonBase::base_exists() { return check_files() != 1; }

bool HudsonBase::lock_base() {
  if (state_.is_locked) {
    ++state_.lock_depth;
    return true;
  }
  if (lock_region_retry(state_.info_file, kLockOffset, 1) != 0) return false;
  std::array<uint8_t, kInfoSize> record{};
  uint32_t actual = 0;
  if (seek_file(state_.info_file, 0) != 0 ||
      read_block_retry(state_.info_file, record.data(), 1, actual) != 0 || actual != 1) {
    // Without fresh counts the lock is of no use; give it back rather than hold it for ever
    // (a release that fails is undone by the close of the file).
    (void)unlock_region(state_.info_file, kLockOffset, 1);
    return false;
  }
  decode_info(record.data(), state_.info);
  // Whatever is read under the lock comes from the file, not from a block read before it.
  drop_windows();
  state_.is_locked = true;
  state_.lock_depth = 1;
  return true;
}

bool HudsonBase::unlock_base() {
  if (!state_.is_locked) return false;
  if (state_.lock_depth > 1) {
    --state_.lock_depth;  // an inner pair: the caller's lock stays, and its counts with it
    return true;
  }
  std::array<uint8_t, kInfoSize> record{};
  encode_info(state_.info, record.data());
  bool ok = seek_file(state_.info_file, 0) == 0 &&
            write_block_retry(state_.info_file, record.data(), 1) == 0;
  if (unlock_region(state_.info_file, kLockOffset, 1) != 0) ok = false;
  state_.is_locked = false;
  state_.lock_depth = 0;
  return ok;
}

uint16_t HudsonBase::seek_to_end() {
  DosFile* files[] = {&state_.index_file, &state_.recipient_file, &state_.text_file,
                      &state_.header_file};
  for (DosFile* f : files) {
    int64_t records = 0;
    if (uint16_t code = records_of(*f, records)) return code;
    if (uint16_t code = seek_to(*f, records)) return code;
  }
  return 0;
}

uint16_t HudsonBase::seek_record(uint32_t record) {
  if (uint16_t code = record_check(record)) return code;
  DosFile* files[] = {&state_.index_file, &state_.recipient_file, &state_.header_file};
  for (DosFile* f : files)
    if (uint16_t code = seek_to(*f, record)) return code;
  return 0;
}

uint16_t HudsonBase::record_inside(uint32_t record) {
  DosFile* files[] = {&state_.index_file, &state_.recipient_file, &state_.header_file};
  for (DosFile* f : files) {
    int64_t records = 0;
    if (uint16_t code = records_of(*f, records)) return code;
    if (int64_t{record} >= records) return kErrWrongRecord;
  }
  return 0;
}

uint16_t HudsonBase::index_entry_count() {
  int32_t size = 0;
  if (file_size(state_.index_file, size) != 0 || size <= 0) return 0;
  return size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
}

uint16_t HudsonBase::active_total_count() { return state_.info.active_total; }

uint16_t HudsonBase::lowest_number() { return state_.info.low_msg; }
