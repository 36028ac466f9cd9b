// The scratch directory of a run (see scratch_directory.h).
#include "tools/send/scratch_directory.h"

#include <vector>

#include "platform/host.h"
#include "tools/send/fax_senders.h"

using platform::host;

ScratchDirectory::~ScratchDirectory() {
  if (dir_.empty()) return;
  // Only the files that the run and its programs made are in it; nobody else may enter it.
  std::vector<platform::DirEntry> entries;
  (void)host().find(dir_ + "*", platform::attr::kHidden, entries);  // none: nothing to remove
  for (const platform::DirEntry& e : entries) (void)host().remove(dir_ + e.name);
  (void)host().remove_directory(dir_);  // a file left shows as a directory left
}

bool ScratchDirectory::make(const std::string& fax_dir) {
  return host().make_temp_directory(fax_dir.empty() ? "." : fax_dir, std::string(kPagesName) + ".",
                                    dir_) == 0;
}

bool write_private_file(const std::string& name, const std::string& text) {
  platform::Handle h = platform::kNoHandle;
  if (host().create_new(name, h, platform::kPrivateMode) != 0) return false;
  bool ok = host().set_mode(h, platform::kPrivateMode) == 0;
  ok = ok && host().write_at(h, 0, text.data(), text.size()) == 0;
  if (host().close(h) != 0) ok = false;
  return ok;
}

bool set_file_mode(const std::string& name, uint32_t mode) {
  platform::Handle h = platform::kNoHandle;
  if (host().open(name, platform::Access::kRead, h) != 0) return false;
  const bool ok = host().set_mode(h, mode) == 0;
  (void)host().close(h);  // only its mode changed
  return ok;
}
