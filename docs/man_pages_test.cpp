// The manual pages as built: they pass the roff linters, man renders them, and every option
// and configuration key the programs accept is named in its page. The options and keys are
// taken from the code (the tool's command table, the sources of the command line and the
// configuration reader), so a new one fails here until its page describes it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/version.h"
#include "tests/support/run_command.h"
#include "tests/support/test_support.h"
#include "tools/area_tool_internal.h"

namespace {

const char* const kPages[] = {"relaydoc.1", "relaydoc-area.1", "relaydoc-send.1", "relaydoc.ini.5"};

std::string page_path(const std::string& page) { return build_dir() + "/man/" + page; }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool have(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).exit_code == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The page's text with the roff escapes that occur in options and keys undone: "\-" is a
// hyphen, "\e" a backslash, font changes and zero-width marks vanish.
std::string page_words(const std::string& page) {
  std::string text = file_text(page_path(page));
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) text = replaced(text, font, "");
  text = replaced(text, "\\(dq", "\"");
  text = replaced(text, "\\-", "-");
  return replaced(text, "\\e", "\\");
}

bool part_of_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether `word` stands in `text` on its own: not inside a longer option or name.
bool names(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !part_of_word(text[at - 1])) &&
        (end == text.size() || !part_of_word(text[end])))
      return true;
  }
  return false;
}

std::string source_text(const std::string& source) {
  const std::string text = file_text(source_dir() + "/" + source);
  EXPECT_FALSE(text.empty()) << source;
  return text;
}

// The string literals of a source file (their text between the quotes, escapes as written),
// passing over comments and character literals.
std::vector<std::string> literals(const std::string& text) {
  std::vector<std::string> found;
  auto skip_quoted = [&text](size_t i, char quote) {  // i on the opening quote; returns the closing
    for (++i; i < text.size() && text[i] != quote; ++i)
      if (text[i] == '\\') ++i;
    return i;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i);
      if (i != std::string::npos) ++i;
    } else if (text[i] == '\'') {
      i = skip_quoted(i, '\'');
    } else if (text[i] == '"') {
      const size_t end = skip_quoted(i, '"');
      found.push_back(text.substr(i + 1, end - i - 1));
      i = end;
    }
    if (i == std::string::npos) break;
  }
  return found;
}

// The texts that stand between `before` and `after` in the source, `width` characters long.
std::set<std::string> between(const std::string& text, const std::string& before, size_t width,
                              const std::string& after) {
  std::set<std::string> found;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
    const size_t from = at + before.size();
    if (text.compare(from + width, after.size(), after) == 0)
      found.insert(text.substr(from, width));
  }
  return found;
}

bool is_option_text(const std::string& s) {
  if (s.size() < 2 || (s[0] != '-' && s[0] != '/')) return false;
  if (s.size() == 2) return std::isalpha(static_cast<unsigned char>(s[1])) || s[1] == '?';
  if (s[0] != '-' || s[1] != '-') return false;
  for (size_t i = 2; i < s.size(); ++i)
    if (!std::islower(static_cast<unsigned char>(s[i])) && s[i] != '-') return false;
  return true;
}

bool is_upper_word(const std::string& s) {
  if (s.size() < 3 || !std::isupper(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

void expect_named(const std::string& page, const std::set<std::string>& words,
                  const std::set<std::string>& at_least) {
  // The scrape must still find what the code is known to have: a code rewritten into another
  // shape shows here instead of passing with nothing to check.
  for (const std::string& w : at_least)
    EXPECT_TRUE(words.count(w)) << w << " not found in the code";
  const std::string text = page_words(page);
  for (const std::string& w : words) EXPECT_TRUE(names(text, w)) << page << " does not name " << w;
}

TEST(ManPages, PassTheLinters) {
  const bool mandoc = have("mandoc"), groff = have("groff");
  ASSERT_TRUE(mandoc || groff) << "install mandoc or groff to check the manual pages";
  for (const char* page : kPages) {
    if (mandoc) {
      CommandResult r = run_command({"mandoc", "-T", "lint", "-W", "style", page_path(page)});
      EXPECT_EQ(r.exit_code, 0) << page << "\n" << r.out << r.err;
      EXPECT_EQ(r.out + r.err, "") << page;
    }
    if (groff) {
      CommandResult r = run_command({"groff", "-ww", "-z", "-man", page_path(page)});
      EXPECT_EQ(r.exit_code, 0) << page << "\n" << r.err;
      EXPECT_EQ(r.out + r.err, "") << page;
    }
  }
}

TEST(ManPages, RenderWithManL) {
  ASSERT_TRUE(have("man")) << "install man-db to check the manual pages";
  struct Case {
    const char* page;
    const char* name_line;
  } cases[] = {
      {"relaydoc.1", "relaydoc - export the fax requests of a FidoNet-style message area"},
      {"relaydoc-area.1", "relaydoc-area - inspect, post to, copy and check message areas"},
      {"relaydoc-send.1", "relaydoc-send - hand the queued fax jobs of relaydoc to a fax sender"},
      {"relaydoc.ini.5", "relaydoc.ini - configuration, cover page and prefix list of relaydoc"},
  };
  for (const Case& c : cases) {
    CommandResult r = run_command({"man", "-l", page_path(c.page)}, "",
                                  {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80", "LC_ALL=C"});
    EXPECT_EQ(r.exit_code, 0) << c.page << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.page;
    // Without a terminal man prints plain text; the NAME line shows the page was formatted
    // (justified, so runs of blanks count as one).
    std::string text = r.out;
    for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at))
      text.erase(at, 1);
    EXPECT_NE(text.find(c.name_line), std::string::npos) << c.page << "\n" << r.out;
    EXPECT_NE(r.out.find("RelayDoc " RELAYDOC_VERSION), std::string::npos) << c.page;
  }
}

// The options of a program's table of OptionSpec rows ({id, 'C', "config", "FILE"}): the DOS
// form and the short form of each letter, and the long form of each name; and the option
// literals elsewhere in its sources.
std::set<std::string> program_options(const std::vector<std::string>& sources) {
  std::set<std::string> options;
  for (const std::string& source : sources) {
    const std::string text = source_text(source);
    // Rows read by hand: <regex> trips g++'s maybe-uninitialized warning under the sanitizers.
    for (size_t at = text.find("{k"); at != std::string::npos; at = text.find("{k", at + 2)) {
      size_t i = at + 2;
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        ++i;
      if (text.compare(i, 2, ", ") != 0) continue;
      i += 2;
      if (text.compare(i, 1, "'") == 0 && i + 2 < text.size() && text[i + 2] == '\'') {
        const char letter = text[i + 1];
        options.insert(std::string("/") + letter);
        if (letter != '?')
          options.insert(std::string("-") +
                         static_cast<char>(letter == 'V' ? letter : std::tolower(letter)));
        i += 3;
      } else if (text.compare(i, 1, "0") == 0) {
        i += 1;
      } else {
        continue;
      }
      if (text.compare(i, 3, ", \"") != 0) continue;
      const size_t name = i + 3;
      size_t end = name;
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
        ++end;
      if (end > name && end < text.size() && text[end] == '"')
        options.insert("--" + text.substr(name, end - name));
    }
    for (const std::string& word : literals(text))
      if (is_option_text(word)) options.insert(word);
  }
  return options;
}

TEST(ManPages, NameEveryOptionOfRelaydoc) {
  expect_named(
      "relaydoc.1", program_options({"app/command_line.cpp"}),
      {"/C",     "-c", "--config", "/P",       "-p", "--cover",   "/L", "-l", "--log-to-console",
       "/Q",     "-q", "--quiet",  "/N",       "-n", "--dry-run", "/?", "/H", "-h",
       "--help", "/V", "-V",       "--version"});
}

TEST(ManPages, NameEveryOptionOfRelaydocSend) {
  expect_named("relaydoc-send.1", program_options({"tools/send/send_tool.cpp"}),
               {"/C", "-c", "--config", "/L", "-l", "/Q", "-q", "--quiet", "/?", "-h", "--help",
                "/V", "-V", "--version", "--phone", "--png"});
}

TEST(ManPages, NameEveryCommandAndOptionOfRelaydocArea) {
  std::set<std::string> words;
  for (const auto& command : area_tool_detail::command_specs()) {
    words.insert(command.name);
    for (const auto& names : {command.value_options, command.switches})
      for (const std::string& option : names) words.insert("--" + option);
  }
  for (const std::string& word : literals(source_text("tools/area_tool.cpp")))
    if (is_option_text(word)) words.insert(word);
  expect_named("relaydoc-area.1", words,
               {"info", "list", "show", "post", "delete", "copy", "create", "check", "--from",
                "--help", "-h", "/?", "--version", "-V", "/V"});
}

TEST(ManPages, NameEveryConfigurationKeyLogMacroAndCoverCode) {
  std::set<std::string> keys;
  for (const char* source : {"app/configuration.cpp", "app/delivery_settings.cpp"})
    for (const std::string& word : literals(source_text(source)))
      if (is_upper_word(word)) keys.insert(word);
  expect_named("relaydoc.ini.5", keys,
               {"FAXOUT", "MSGAREAID", "FAXDIR", "HOLDDIR", "LOGFILE", "LOGSTYLE", "EXTEXPORT",
                "BATCHFILE", "SEARCHKEY", "LEFTMARGIN", "COVERMARGIN", "SENDER", "SENDCOMMAND",
                "DIGITS", "INTERNATIONAL", "PREFIXLENGTH", "SENTDIR", "SENDTIMEOUT", "FAXCHARSET"});

  std::set<std::string> macros, fields;
  for (const std::string& code : between(source_text("app/clock_log.cpp"), "code == \"", 2, "\""))
    macros.insert("$" + code);
  expect_named(
      "relaydoc.ini.5", macros,
      {"$DM", "$DD", "$DY", "$MN", "$DN", "$TH", "$TM", "$TS", "$TT", "$FN", "$TN", "$PN", "$LM"});
  for (const std::string& code : between(source_text("app/cover_page.cpp"), "code == \"", 2, "\""))
    fields.insert("$" + code);
  expect_named("relaydoc.ini.5", fields, {"$FN", "$TN", "$PN", "$SB", "$DS", "$DL", "$TA", "$TD"});
}

}  // namespace
