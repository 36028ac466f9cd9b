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

std::unique_ptr<MessageBase> make_message_base(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  switch (upper_text(identifier.substr(0, 1))[0]) {
#ifdef RELAYDOC_HAVE_EZYCOM
    case 'E':
      return std::unique_ptr<MessageBase>(new (std::nothrow) EzycomBase());
#endif
#ifdef RELAYDOC_HAVE_MSGDIR
    case 'F':
      return std::unique_ptr<MessageBase>(new (std::nothrow) MsgDirBase());
#endif
#ifdef RELAYDOC_HAVE_HUDSON
    case 'H':
      return std::unique_ptr<MessageBase>(new (std::nothrow) HudsonBase());
#endif
#ifdef RELAYDOC_HAVE_JAM
    case 'J':
      return std::unique_ptr<MessageBase>(new (std::nothrow) JamBase());
#endif
#ifdef RELAYDOC_HAVE_SQUISH
    case 'S':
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
