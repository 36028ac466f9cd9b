// The area factory: the identifier's first letter picks the format, the rest is its location.
#include "msgbase/area_factory.h"

#include <new>

#include "msgbase/area_check.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

AreaFormat area_format(const std::string& identifier) {
  if (identifier.empty()) return AreaFormat::kNone;
  switch (upper_text(identifier.substr(0, 1))[0]) {
    case 'E':
      return AreaFormat::kEzycom;
    case 'F':
      return AreaFormat::kMsgDir;
    case 'H':
      return AreaFormat::kHudson;
    case 'J':
      return AreaFormat::kJam;
    case 'S':
      return AreaFormat::kSquish;
    default:
      return AreaFormat::kNone;
  }
}

const char* area_format_name(AreaFormat format) {
  switch (format) {
    case AreaFormat::kEzycom:
      return "Ezycom";
    case AreaFormat::kMsgDir:
      return "*.MSG";
    case AreaFormat::kHudson:
      return "Hudson";
    case AreaFormat::kJam:
      return "JAM";
    case AreaFormat::kSquish:
      return "Squish";
    case AreaFormat::kNone:
      break;
  }
  return "";
}

std::unique_ptr<MessageBase> make_message_base(const std::string& identifier) {
  // Every object is made here, so this is where running out of memory is caught: a format's
  // constructor may let std::bad_alloc go, and an object that could not be made is none.
  try {
    switch (area_format(identifier)) {
      case AreaFormat::kEzycom:
        return std::make_unique<EzycomBase>();
      case AreaFormat::kMsgDir:
        return std::make_unique<MsgDirBase>();
      case AreaFormat::kHudson:
        return std::make_unique<HudsonBase>();
      case AreaFormat::kJam:
        return std::make_unique<JamBase>();
      case AreaFormat::kSquish:
        return std::make_unique<SquishBase>();
      case AreaFormat::kNone:
        return nullptr;
    }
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

CheckReport check_area(const std::string& identifier) {
  CheckReport report;
  if (identifier.empty()) return report;
  std::string location = identifier.substr(1, 128);
  switch (area_format(identifier)) {
    case AreaFormat::kJam:
      check_jam(location, report);
      break;
    case AreaFormat::kSquish:
      check_squish(location, report);
      break;
    case AreaFormat::kHudson:
      check_hudson(location, report);
      break;
    case AreaFormat::kMsgDir:
      check_msgdir(location, report);
      break;
    case AreaFormat::kEzycom:
      check_ezycom(location, report);
      break;
    case AreaFormat::kNone:
      break;
  }
  return report;
}
