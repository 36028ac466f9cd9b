// DOS names on this host: how a name that a DOS program or a user of this host wrote is found
// among the files here, and how DOS wildcards match. Every name the POSIX host is handed goes
// through resolve_dos_name.
//
// "\" and "/" both separate parts. "X:" at the start maps to the directory named by
// RELAYDOC_DRIVE_X (one variable per letter); without it the path is not found (3). Each part
// is matched exactly first and, failing that, without regard to ASCII letter case, the first
// match in byte order winning; so a name created where the same name exists in another case
// is that existing file. The DOS device names (NUL, CON, AUX, PRN, COM1-9, LPT1-9, with any
// extension) are ordinary names here: only the existence probe of a directory (a search for
// "dir\NUL") finds NUL in every existing directory, and no other operation ever reaches a
// device through such a name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// `name` as an existing host path, or, with `for_create`, the path where it is to be created;
// the directories of the path must exist. The DOS codes of Host::resolve.
// With `nul_probe` (the directory existence probe of a search, and nothing else), a missing
// "NUL" in an existing directory resolves to /dev/null.
uint16_t resolve_dos_name(const std::string& name, bool for_create, std::string& path,
                          bool nul_probe = false);

// Whether the last part of `name` is a DOS device name (NUL, CON, AUX, PRN, COM1-9, LPT1-9),
// with or without an extension, in any letter case.
bool is_dos_device_name(const std::string& name);

// DOS wildcard match of the last part of a name, without regard to ASCII letter case; "*.*" and
// a trailing ".*" also match names without a dot, as on DOS.
bool wild_match(const std::string& pattern, const std::string& name);
bool has_wildcards(const std::string& part);

// A search pattern cut into the directory part (with its separator or drive, possibly empty)
// and the last part, which may hold wildcards.
void split_pattern(const std::string& pattern, std::string& directory, std::string& last);

// Host paths: `part` appended to `dir` with one "/", and whether `path` is a directory.
std::string join_path(const std::string& dir, const std::string& part);
bool is_directory(const std::string& path);

}  // namespace platform
