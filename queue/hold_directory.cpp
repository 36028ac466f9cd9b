// The hold directory (see hold_directory.h).
#include "queue/hold_directory.h"

#include "msgbase/file_copies.h"
#include "msgbase/file_helpers.h"
#include "platform/host.h"
#include "queue/fax_names.h"

using platform::host;
namespace dos = platform::dos;

std::string held_fax_path(const std::string& hold_dir, const std::string& name) {
  return hold_dir + name;
}

uint16_t hold_fax_copy(const std::string& fax_path, const std::string& hold_dir,
                       const std::string& name, uint32_t mode, std::string& held_path) {
  const std::string target = held_fax_path(hold_dir, name);
  const std::string source = full_host_path(fax_path, false);
  // An empty full path is not taken as a match, so two names that both give no path do not pass
  // for one file.
  if (!source.empty() && source == full_host_path(target, true)) {
    held_path = fax_path;
    return 0;
  }
  if (const uint16_t code = copy_file_new(fax_path, target, mode)) return code;
  // The job has moved; a copy left behind by a failed removal holds no batch line.
  (void)host().remove(fax_path);
  held_path = target;
  return 0;
}

uint16_t hold_fax_move(const std::string& fax_path, const std::string& hold_dir,
                       const std::string& name, uint32_t mode) {
  const std::string target = held_fax_path(hold_dir, name);
  // Reports a name already held before anything moves; the move must still replace nothing, since
  // a file can appear after this check.
  if (file_exists(target)) return dos::kFileExists;
  if (const uint16_t code = move_file_new(fax_path, target, mode)) return code;
  // Moved: a failed commit of the entry leaves it to the file system's own order.
  (void)host().commit_directory(target);
  return 0;
}

uint16_t list_held_faxes(const std::string& hold_dir, std::vector<std::string>& names) {
  // Cleared first and filled only once the search's code has passed, so an error leaves the list
  // empty.
  names.clear();
  std::vector<platform::DirEntry> entries;
  const uint16_t code = host().find(hold_dir + "*.*", 0, entries);
  // No file found (2) and no more files (18) are an empty directory.
  if (code != 0 && code != dos::kFileNotFound && code != 18) return code;
  for (const platform::DirEntry& e : entries)
    if (is_fax_name(e.name)) names.push_back(e.name);
  return 0;
}

uint16_t release_held_fax(const std::string& held_path, const std::string& target,
                          const std::string* text, uint32_t mode) {
  if (text == nullptr) return move_file_new(held_path, target, mode);
  platform::Handle h = platform::kNoHandle;
  uint16_t code = host().create_new(target, h, mode);
  // Returns before the cleanup below, which would otherwise remove a target that this call did not
  // create.
  if (code != 0) return code;
  code = host().write_at(h, 0, text->data(), text->size());
  if (code == 0) code = host().commit(h);
  // Closed after a failed write as well, but the close's code counts only when nothing failed
  // before it.
  const uint16_t closed = host().close(h);
  if (code == 0) code = closed;
  // The held file goes last, once the new text is committed and closed. If its removal fails, the
  // target is taken away again, so that the job does not stand in both places.
  if (code == 0) code = host().remove(held_path);
  if (code != 0) (void)host().remove(target);
  return code;
}

// After a release with new text, the file brought back holds that text, since the held original is
// already removed.
uint16_t return_held_fax(const std::string& target, const std::string& held_path) {
  return host().rename(target, held_path);
}

uint16_t drop_held_fax(const std::string& held_path) { return host().remove(held_path); }
