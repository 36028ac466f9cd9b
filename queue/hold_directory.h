// The hold directory (HOLDDIR): fax files kept for the operator under the names they had in
// FAXOUT, because their number failed a check or their sender refused them too often. relaydoc
// and relaydoc-send put files there; relaydoc-send lists, releases and drops them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the held copy of the fax file `name` is kept.
std::string held_fax_path(const std::string& hold_dir, const std::string& name);

// Puts the fax file `fax_path`, named `name`, into the hold directory: copied into a file created
// exclusively there with `mode` (on disk with its directory entry), then the fax file removed.
// Where `hold_dir` is the fax file's own directory the file stays as it is (a copy onto itself
// would empty it). `held_path` names the held file. 0, or the code of the copy that could not
// be made (dos::kFileExists when a file of that name is held already): the fax file stays, and
// no file of that name in the hold directory is touched.
[[nodiscard]] uint16_t hold_fax_copy(const std::string& fax_path, const std::string& hold_dir,
                                     const std::string& name, uint32_t mode,
                                     std::string& held_path);
// Moves the fax file `fax_path`, named `name`, into the hold directory, replacing nothing (see
// move_file_new), and commits the directory entry. 0, dos::kFileExists when a file of that
// name is held already, or another code; on failure the fax file stays where it was.
[[nodiscard]] uint16_t hold_fax_move(const std::string& fax_path, const std::string& hold_dir,
                                     const std::string& name, uint32_t mode);

// The fax files of the hold directory (names as is_fax_name takes them), in the order the
// search finds them. 0 (an empty directory holds none), or the code of a search that failed (a
// missing directory among them): then `names` is empty, since a partial list would hide jobs.
[[nodiscard]] uint16_t list_held_faxes(const std::string& hold_dir,
                                       std::vector<std::string>& names);

// Releases the held file `held_path` to `target` (its name in FAXOUT), replacing nothing: moved
// as it is, or, when `text` is given, as a new file of that text (created exclusively with
// `mode` and committed) after which the held file is removed. 0, or the code; on failure the
// held file stays and nothing is left at `target`.
[[nodiscard]] uint16_t release_held_fax(const std::string& held_path, const std::string& target,
                                        const std::string* text, uint32_t mode);
// Takes a released file back to where it was held (its batch line could not be written).
[[nodiscard]] uint16_t return_held_fax(const std::string& target, const std::string& held_path);
// Drops the held file: removed.
[[nodiscard]] uint16_t drop_held_fax(const std::string& held_path);
