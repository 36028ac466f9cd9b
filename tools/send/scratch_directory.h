// The scratch directory of one relaydoc-send run (the efax pages, the preview pages): made fresh
// in the fax directory, this process's alone, and removed with what it holds when the run ends.
#pragma once

#include <cstdint>
#include <string>

class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Makes the directory (mode 0700) in `fax_dir`; false when it cannot be made.
  bool make(const std::string& fax_dir);
  // Its host path with a trailing "/"; empty until made.
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// Writes `text` as a new file (created exclusively, owner-only whatever the umask).
bool write_private_file(const std::string& name, const std::string& text);
// Gives an existing regular file exactly `mode` (a file that a program made under our umask).
bool set_file_mode(const std::string& name, uint32_t mode);
