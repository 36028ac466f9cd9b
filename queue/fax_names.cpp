// The names of the fax queue (see fax_names.h).
#include "queue/fax_names.h"

#include "msgbase/text_helpers.h"

// Builds and recognises the twelve-character names of fax files: eight digits, a dot at index 8
// and three digits, without testing whether the digits form a real time.
std::string fax_file_name(const std::string& day_hour_minute_second, uint16_t counter) {
  return day_hour_minute_second + "." + pad_left(std::to_string(counter), '0', 3);
}

bool is_fax_name(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}
