// Copies and moves of whole files by name: the hold copy of a fax file, a fax moved into the
// hold or out directory. A copy never replaces another file. And the host path that tells
// whether two names name one file.
#pragma once

#include <cstdint>
#include <string>

// Copies `source` to `destination`, which is created or emptied; false on any failure.
[[nodiscard]] bool copy_file(const std::string& source, const std::string& destination);
// Copies `source` into a new file `target`: created exclusively (never through a link, never
// over another file), given exactly `mode`, and on disk with its directory entry. 0, or the
// code of the step that failed; then the partial copy is removed and the source stays.
[[nodiscard]] uint16_t copy_file_new(const std::string& source, const std::string& target,
                                     uint32_t mode);
// Moves `source` to the new name `target`: a rename that replaces nothing, or across file
// systems copy_file_new and the removal of the source. 0, or dos::kFileExists when `target`
// is taken (a file or a link), or the code of the step that failed; on failure `source` stays
// as it was.
[[nodiscard]] uint16_t move_file_new(const std::string& source, const std::string& target,
                                     uint32_t mode);
// The host path of a name, made absolute and with "." and ".." taken out, so that two
// spellings of one file compare equal; empty when it cannot be resolved.
std::string full_host_path(const std::string& name, bool for_create);
