// The area factory: the identifier's first letter picks the format, the rest is its location.
#include "msgbase/area_factory.h"

#include <new>

#include "msgbase/text_helpers.h"
#ifdef RELAYDOC_HAVE_EZYCOM
#include "msgbase/ezycom/ezycom_base.h"
#endif
#ifdef RELAYDOC_HAVE_MSGDIR
#include "msgbase/msgdir/msgdir_base.h"
#endif
#ifdef RELAYDOC_HAVE_HUDSON
#include "msgbase/hudson/hudson_base.h"
#endif
#ifdef RELAYDOC_HAVE_JAM
#include "msgbase/jam/jam_base.h"
#endif
#ifdef RELAYDOC_HAVE_SQUISH
#include "msgbase/squish/squish_base.h"
#endif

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
  switch (area_format(identifier)) {
#ifdef RELAYDOC_HAVE_EZYCOM
    case AreaFormat::kEzycom:
      return std::unique_ptr<MessageBase>(new (std::nothrow) EzycomBase());
#endif
#ifdef RELAYDOC_HAVE_MSGDIR
    case AreaFormat::kMsgDir:
      return std::unique_ptr<MessageBase>(new (std::nothrow) MsgDirBase());
#endif
#ifdef RELAYDOC_HAVE_HUDSON
    case AreaFormat::kHudson:
      return std::unique_ptr<MessageBase>(new (std::nothrow) HudsonBase());
#endif
#ifdef RELAYDOC_HAVE_JAM
    case AreaFormat::kJam:
      return std::unique_ptr<MessageBase>(new (std::nothrow) JamBase());
#endif
#ifdef RELAYDOC_HAVE_SQUISH
    case AreaFormat::kSquish:
      return std::unique_ptr<MessageBase>(new (std::nothrow) SquishBase());
#endif
    default:
      return nullptr;
  }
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
