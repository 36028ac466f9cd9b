// The option reader (see option_reader.h).
#include "app/option_reader.h"

#include "msgbase/text_helpers.h"

namespace {

const OptionSpec* by_letter(std::span<const OptionSpec> table, char c) {
  const char letter = upper_text(std::string(1, c))[0];
  for (const OptionSpec& s : table)
    if (s.letter != 0 && s.letter == letter) return &s;
  return nullptr;
}

// The long option that `name` names exactly, else the only one it begins; `ambiguous` when
// it begins several.
const OptionSpec* by_long_name(std::span<const OptionSpec> table, const std::string& name,
                               bool& ambiguous) {
  ambiguous = false;
  const OptionSpec* found = nullptr;
  for (const OptionSpec& s : table) {
    if (!s.long_name) continue;
    const std::string long_name = s.long_name;
    if (long_name == name) return &s;
    if (!name.empty() && long_name.rfind(name, 0) == 0) {
      // Two names of one option (none here) would not be ambiguous.
      if (found && found->id != s.id) ambiguous = true;
      found = &s;
    }
  }
  return ambiguous ? nullptr : found;
}

// A "-" word that getopt reads as a bundle of short options: flags, the last of them maybe
// one that takes a value.
bool is_bundle(std::span<const OptionSpec> table, const std::string& arg) {
  if (arg.size() < 3 || arg[0] != '-') return false;
  for (size_t i = 1; i < arg.size(); ++i) {
    const OptionSpec* s = by_letter(table, arg[i]);
    if (!s || s->letter == '?' || (s->value && i + 1 != arg.size())) return false;
  }
  return true;
}

}  // namespace

OptionReading read_options(const std::vector<std::string>& args,
                           std::span<const OptionSpec> table) {
  OptionReading r;
  // Takes the value of `option`: `inline_value` when there is one, else the next argument.
  auto add = [&](const OptionSpec& option, const std::string& spelled, bool has_inline,
                 const std::string& inline_value, size_t& i) {
    OptionItem item{option.id, "", spelled};
    if (option.value) {
      if (has_inline) {
        item.text = inline_value;
      } else if (i + 1 < args.size()) {
        item.text = args[++i];
      }
      if (item.text.empty()) {
        r.mistake = spelled + ": a " + option.value + " is needed";
        return false;
      }
    }
    r.items.push_back(item);
    return true;
  };
  bool words_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool option_like = arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/');
    if (words_only || !option_like) {
      r.items.push_back(OptionItem{OptionItem::kWord, arg, arg});
      continue;
    }
    if (arg == "--") {
      words_only = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool ambiguous = false;
      const OptionSpec* option = by_long_name(table, name, ambiguous);
      const std::string spelled = "--" + name;
      if (!option) {
        r.mistake = (ambiguous ? "Ambiguous option: " : "Unknown option: ") + spelled;
        return r;
      }
      if (!option->value && eq != std::string::npos) {
        r.mistake = std::string("--") + option->long_name + " takes no value";
        return r;
      }
      if (!add(*option, std::string("--") + option->long_name, eq != std::string::npos,
               eq == std::string::npos ? "" : arg.substr(eq + 1), i))
        return r;
      continue;
    }
    if (is_bundle(table, arg)) {
      for (size_t k = 1; k < arg.size(); ++k)
        if (!add(*by_letter(table, arg[k]), std::string("-") + arg[k], false, "", i)) return r;
      continue;
    }
    const OptionSpec* option = by_letter(table, arg[1]);
    if (!option) {
      r.mistake = "Unknown option: " + arg;
      return r;
    }
    // The DOS word: a value joined to the letter, or the rest not looked at.
    const std::string rest = arg.substr(2);
    if (!add(*option, arg.substr(0, 2), option->value && !rest.empty(), rest, i)) return r;
  }
  return r;
}
