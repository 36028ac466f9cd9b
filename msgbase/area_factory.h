// The area factory and the registry of formats: what the programs above the message base library
// know of a format (its letter, name, files, open policy and check), and the one open of an area
// by its identifier (format letter and location). Nothing above the library includes a format's
// own header or names an AreaFormat value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/message_base.h"

// True: `area` holds an object whose open_base returned 0. False: `area` is empty.
bool open_message_area(std::unique_ptr<MessageBase>& area, const std::string& identifier);
// True if there was an object and its close_base returned 0; `area` is empty afterwards.
bool close_message_area(std::unique_ptr<MessageBase>& area);

// The format that an identifier's first letter picks: E, F, H, J or S in any case.
enum class AreaFormat { kNone, kEzycom, kMsgDir, kHudson, kJam, kSquish };
AreaFormat area_format(const std::string& identifier);
// The format's name as the programs show it ("JAM", "*.MSG", ...); empty for none.
const char* area_format_name(AreaFormat format);

// The object for the identifier's first letter (E, F, H, J, S in any case), or none.
std::unique_ptr<MessageBase> make_message_base(const std::string& identifier);
void dispose_message_base(std::unique_ptr<MessageBase>& area);

// Where the files of an area lie: the directories that hold them, and DOS patterns that match
// its files (and perhaps other files of the directory that the format shares with the area).
struct AreaFiles {
  std::vector<std::string> directories;  // "." for the current one
  std::vector<std::string> patterns;
};

// How a location names an area's files.
enum class AreaNaming {
  kPathPrefix,      // the location and an extension per file (JAM, Squish)
  kBoardDirectory,  // three characters of board number, then the directory (Hudson)
  kDirectory,       // a directory of one file per message (*.MSG)
  kAreaDirectory,   // four characters of area number, then the base directory (Ezycom)
};

// One format, as the registry describes it.
struct FormatDescriptor {
  AreaFormat format;
  char letter;       // upper case; the identifier's first letter in any case
  const char* name;  // as the programs show it
  AreaNaming naming;
  // The files of the area at `location` (the identifier less its letter, never cut).
  AreaFiles (*files)(const std::string& location);
  // For a format whose open_base makes an empty base where none of the area's files are
  // (Hudson): whether the open of `area` did; nullptr for the other formats.
  bool (*created_at_open)(MessageBase& area);
  // open_base's code for a directory that exists but holds no message (*.MSG): such a
  // directory is an empty area, and the object is ready; 0 for a format without the rule.
  uint16_t empty_directory_code;
  // The consistency check of relaydoc-area check.
  void (*check)(const std::string& location, CheckReport& report);
  std::unique_ptr<MessageBase> (*make)();
};

// Every format, in the order of their letters.
const std::vector<FormatDescriptor>& area_formats();
// The format of an identifier's first letter; nullptr for none (and for an empty identifier).
const FormatDescriptor* find_format(const std::string& identifier);

// Whether the area of `identifier` exists: `area` (made for it, its location set) has a base,
// or the format takes an existing directory without messages for an empty area and the
// directory exists.
bool area_exists(const std::string& identifier, MessageBase& area);

enum class OpenMode {
  kExisting,  // only an area that exists; nothing is created (the dry run, relaydoc-area)
  kRun,       // as the format's open does: a Hudson base is created where none is
};

enum class OpenOutcome {
  kOpened,
  kCreated,      // kRun: the open made an empty base first (Hudson)
  kWouldCreate,  // kExisting: no area, and the format's open would make an empty base here
  kNoFormat,     // the first letter picks no format (or the identifier is empty)
  kNoMemory,     // the object could not be made
  kMissing,      // kExisting: no area at the location
  kFailed,       // open_base failed
};

struct OpenedArea {
  std::unique_ptr<MessageBase> area;  // the open area for kOpened and kCreated, else empty
  OpenOutcome outcome = OpenOutcome::kNoFormat;
  const FormatDescriptor* format = nullptr;  // of the identifier's letter, when it has one
  Status status;                             // what open_base answered, for kFailed
  std::string directory;                     // kCreated, kWouldCreate: where the base is
};

// The one open of an area by its identifier.
OpenedArea open_area(const std::string& identifier, OpenMode mode);

// 0 when the directories and files of the area of `identifier` may be written (or there is no
// area of a known format to judge); dos::kAccessDenied when one may not; another code when a
// search for them failed. Every format is judged alike, so that a run finds a read-only area
// before it exports anything.
uint16_t area_writable(const std::string& identifier);

// Checks the area of an identifier with its format's check (empty report for no format).
CheckReport check_area(const std::string& identifier);
