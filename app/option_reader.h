// Command-line options read both ways at once: the DOS forms (/Q, -Q, /Cname, /C name, a word
// known by its first letter, either case) and the forms getopt reads on this host (-q, -ql,
// -c FILE, --config FILE, --config=FILE, unique prefixes of long names, "--" before words).
// relaydoc and relaydoc-send read their arguments through it.
#pragma once

#include <span>
#include <string>
#include <vector>

// One option a program knows.
struct OptionSpec {
  int id;
  char letter;            // the DOS and short letter in upper case ('?' for help); 0: none
  const char* long_name;  // without "--"; nullptr: none
  const char* value;      // what the option takes ("FILE"), for the mistake that lacks it;
                          // nullptr: a flag
};

// What an argument turned out to be, in the order given.
struct OptionItem {
  static constexpr int kWord = -1;  // not an option: a command or its operand
  int id = kWord;
  std::string text;     // the option's value, or the word
  std::string spelled;  // the argument as written (for messages)
};

struct OptionReading {
  std::vector<OptionItem> items;
  // The first mistake, which ends the reading: "Unknown option: /X",
  // "-c: a FILE is needed", "--quiet takes no value", "Ambiguous option: --co".
  std::string mistake;
};

// Reads the arguments from the first on, up to the first mistake. After a value option given
// without its value ("/C", "-c", "--config"), the next argument is its value whatever it looks
// like. "-" and "/" alone are words. A "-" word made of the letters of flags only ("-ql"), the
// last of which may take a value ("-qc FILE"), is those options one by one; any other word
// that starts with "/" or "-" is the DOS option named by its second character: the rest of
// the word is its value, or is not looked at for a flag ("/Quiet").
OptionReading read_options(const std::vector<std::string>& args, std::span<const OptionSpec> table);
