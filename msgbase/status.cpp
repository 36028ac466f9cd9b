// Errors with their domain (see status.h), and the table of the host's DOS codes.
#include "msgbase/status.h"

#include <iterator>

namespace {

// The codes the host layer reports (platform/host.h, and its errno table).
const CodeText kDos[] = {
    {1, "invalid function or no lock support"},
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid handle"},
    {8, "out of memory"},
    {11, "bad format"},
    {17, "not the same device"},
    {25, "seek error"},
    {31, "general failure"},
    {33, "lock violation"},
    {80, "file exists"},
    {100, "read fault"},
    {101, "disk full"},
};

}  // namespace

const CodeTable kDosCodes = {ErrorDomain::kDos, kDos, sizeof kDos / sizeof kDos[0]};

const char* domain_name(ErrorDomain domain) {
  // In the order of ErrorDomain.
  static const char* const kNames[] = {"DOS",    "JAM",   "Squish", "Hudson",
                                       "Ezycom", "*.MSG", "queue"};
  const auto at = static_cast<size_t>(domain);
  return at < std::size(kNames) ? kNames[at] : "";
}

const char* CodeTable::text_of(uint16_t code) const {
  for (size_t i = 0; i < count; ++i)
    if (codes[i].code == code) return codes[i].text;
  return nullptr;
}

std::string Status::describe() const {
  if (ok()) return "ok";
  const std::string domain = domain_name(table_->domain);
  const char* text = table_->text_of(code_);
  if (!text) return domain + ": code " + std::to_string(code_);
  return domain + ": " + text + " (" + std::to_string(code_) + ")";
}
