// The area factory: turns an area identifier (format letter and location) into an opened
// MessageBase, and disposes of it again.
#pragma once

#include <memory>
#include <string>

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
