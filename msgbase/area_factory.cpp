// The area factory and the registry of formats: the identifier's first letter picks the format,
// the rest is its location; each format's descriptor says how the location names its files, how
// its open behaves and how it is checked.
#include "msgbase/area_factory.h"

#include <new>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/file_helpers.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

namespace {

// The directory part of a path prefix ("." when it has none).
std::string directory_of(const std::string& prefix) {
  const size_t cut = prefix.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? prefix.substr(0, 1) : prefix.substr(0, cut);
}

std::string in_dir(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : with_backslash(dir) + name;
}

std::string or_current(const std::string& dir) { return dir.empty() ? "." : dir; }

AreaFiles prefix_files(const std::string& location) {
  return {{directory_of(location)}, {location + ".*"}};
}

// A message file goes by its directory entry: the directory decides.
AreaFiles msgdir_files(const std::string& location) { return {{or_current(location)}, {}}; }

AreaFiles hudson_files(const std::string& location) {
  const std::string dir = hudson::directory_of(location);
  return {{or_current(dir)}, {in_dir(dir, "*.bbs")}};
}

// The base directory holds the shared files, the area directory the area's own.
AreaFiles ezycom_files(const std::string& location) {
  const ezycom::AreaLocation at = ezycom::parse_location(location);
  const std::string files = std::string("*") + ezycom::kFileExt;
  return {{or_current(at.base_path), at.area_directory},
          {at.base_path + files, at.area_directory + files}};
}

bool hudson_created(MessageBase& area) { return static_cast<HudsonBase&>(area).created_at_open(); }

template <class Base>
std::unique_ptr<MessageBase> make() {
  return std::make_unique<Base>();
}

const std::vector<FormatDescriptor> kFormats = {
    {AreaFormat::kEzycom, 'E', "Ezycom", AreaNaming::kAreaDirectory, ezycom_files, nullptr, 0,
     check_ezycom, make<EzycomBase>},
    {AreaFormat::kMsgDir, 'F', "*.MSG", AreaNaming::kDirectory, msgdir_files, nullptr,
     msgdir::kErrNoMessages, check_msgdir, make<MsgDirBase>},
    {AreaFormat::kHudson, 'H', "Hudson", AreaNaming::kBoardDirectory, hudson_files, hudson_created,
     0, check_hudson, make<HudsonBase>},
    {AreaFormat::kJam, 'J', "JAM", AreaNaming::kPathPrefix, prefix_files, nullptr, 0, check_jam,
     make<JamBase>},
    {AreaFormat::kSquish, 'S', "Squish", AreaNaming::kPathPrefix, prefix_files, nullptr, 0,
     check_squish, make<SquishBase>},
};

// Each directory must be writable, and each file that `patterns` match: 0, or
// dos::kAccessDenied, or the code of a search that failed.
uint16_t writable(const AreaFiles& files) {
  // Only a refusal counts: a name that is not there is no file of the area to judge.
  for (const std::string& dir : files.directories)
    if (host().may_write(dir) == platform::dos::kAccessDenied) return platform::dos::kAccessDenied;
  for (const std::string& pattern : files.patterns) {
    const size_t cut = pattern.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    bool ok = true;
    const uint16_t code =
        host().find_each(pattern, platform::attr::kArchive | platform::attr::kReadOnly,
                         [&](const platform::DirEntry& e) {
                           ok = host().may_write(dir + e.name) != platform::dos::kAccessDenied;
                           return ok;
                         });
    // No match is no file to check; a search that failed has not checked the files.
    if (code != 0 && code != platform::dos::kFileNotFound && code != platform::dos::kPathNotFound)
      return code;
    if (!ok) return platform::dos::kAccessDenied;
  }
  return 0;
}

// An existing directory that holds no message, for a format that takes it for an empty area.
bool empty_directory_area(const FormatDescriptor& format, const std::string& location) {
  if (format.empty_directory_code == 0) return false;
  bool exists = false;
  return find_file(with_backslash(or_current(location)) + "NUL", exists) == 0 && exists;
}

}  // namespace

const std::vector<FormatDescriptor>& area_formats() { return kFormats; }

const FormatDescriptor* find_format(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  const char letter = upper_text(identifier.substr(0, 1))[0];
  for (const FormatDescriptor& f : kFormats)
    if (f.letter == letter) return &f;
  return nullptr;
}

AreaFormat area_format(const std::string& identifier) {
  const FormatDescriptor* f = find_format(identifier);
  return f ? f->format : AreaFormat::kNone;
}

const char* area_format_name(AreaFormat format) {
  for (const FormatDescriptor& f : kFormats)
    if (f.format == format) return f.name;
  return "";
}

std::unique_ptr<MessageBase> make_message_base(const std::string& identifier) {
  const FormatDescriptor* f = find_format(identifier);
  if (!f) return nullptr;
  // Every object is made here, so this is where running out of memory is caught: a format's
  // constructor may let std::bad_alloc go, and an object that could not be made is none.
  try {
    return f->make();
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void dispose_message_base(std::unique_ptr<MessageBase>& area) { area.reset(); }

bool open_message_area(std::unique_ptr<MessageBase>& area, const std::string& identifier) {
  area.reset();
  std::unique_ptr<MessageBase> made = make_message_base(identifier);
  if (!made) return false;
  // Paths are never cut: the location is the identifier from its second character on, whole.
  made->set_base_path(identifier.substr(1));
  if (made->open_base() != 0) {
    dispose_message_base(made);
    return false;
  }
  area = std::move(made);
  return true;
}

bool close_message_area(std::unique_ptr<MessageBase>& area) {
  if (!area) return false;
  bool ok = area->close_base() == 0;
  dispose_message_base(area);
  return ok;
}

bool area_exists(const std::string& identifier, MessageBase& area) {
  const FormatDescriptor* f = find_format(identifier);
  return f && (area.base_exists() || empty_directory_area(*f, identifier.substr(1)));
}

OpenedArea open_area(const std::string& identifier, OpenMode mode) {
  OpenedArea opened;
  opened.format = find_format(identifier);
  if (!opened.format) return opened;
  const FormatDescriptor& f = *opened.format;
  std::unique_ptr<MessageBase> made = make_message_base(identifier);
  if (!made) {
    opened.outcome = OpenOutcome::kNoMemory;
    return opened;
  }
  // Paths are never cut: the location is the identifier from its second character on, whole.
  const std::string location = identifier.substr(1);
  made->set_base_path(location);
  // A dry run and relaydoc-area open only what exists: an open may create (Hudson). A run asks
  // the open alone, which reports a failed search where base_exists cannot.
  if (mode == OpenMode::kExisting && f.empty_directory_code == 0 && !made->base_exists()) {
    opened.outcome = f.created_at_open ? OpenOutcome::kWouldCreate : OpenOutcome::kMissing;
    if (f.created_at_open) opened.directory = f.files(location).directories.front();
    return opened;
  }
  const uint16_t code = made->open_base();
  if (code != 0 && !(code == f.empty_directory_code && empty_directory_area(f, location))) {
    // A directory format's open fails on a missing directory: for kExisting, no area.
    opened.outcome = code == f.empty_directory_code && mode == OpenMode::kExisting
                         ? OpenOutcome::kMissing
                         : OpenOutcome::kFailed;
    opened.status = made->status(code);
    return opened;
  }
  const bool created = f.created_at_open && f.created_at_open(*made);
  opened.outcome = created ? OpenOutcome::kCreated : OpenOutcome::kOpened;
  if (created) opened.directory = f.files(location).directories.front();
  opened.area = std::move(made);
  return opened;
}

uint16_t area_writable(const std::string& identifier) {
  const FormatDescriptor* f = find_format(identifier);
  return f ? writable(f->files(identifier.substr(1))) : 0;
}

CheckReport check_area(const std::string& identifier) {
  CheckReport report;
  const FormatDescriptor* f = find_format(identifier);
  if (!f) return report;
  f->check(identifier.substr(1), report);
  // A link or special file among the area's files does not open, so the format's check may
  // not even find the area: each is named here (*.MSG names its own, by message name).
  for (const std::string& pattern : f->files(identifier.substr(1)).patterns) {
    (void)host().find_each(  // a search that fails names nothing; the check above said more
        pattern, platform::attr::kArchive | platform::attr::kReadOnly,
        [&report](const platform::DirEntry& e) {
          if (!(e.attributes & (platform::attr::kArchive | platform::attr::kDirectory))) {
            area_check::not_regular(report, e.name);
            report.found = true;
          }
          return true;
        });
  }
  return report;
}
