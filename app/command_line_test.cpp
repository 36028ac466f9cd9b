// The command line: DOS forms and long forms, names joined or in the next argument, and the
// first help, version or mistake ending the reading.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// Each row gives the arguments and the whole expected result, so an option that sets a second flag
// or the wrong name fails as well as one that sets nothing.
TEST(CommandLineTest, OptionsAndNames) {
  struct Case {
    std::vector<std::string> args;
    bool quiet, log, dry;
    std::string config, cover;
  };
  // "/Lxyz" and "-nothing" show that the letters after the first are ignored, while "/cMy.Ini"
  // shows that a joined name keeps its case.
  const Case cases[] = {
      {{}, false, false, false, "", ""},
      {{"-q", "/Lxyz", "/cMy.Ini", "/Pcover.Cvp"}, true, true, false, "My.Ini", "cover.Cvp"},
      {{"/Quiet", "-l"}, true, true, false, "", ""},
      {{"/C", "other/RELAYDOC.INI", "/Q"}, true, false, false, "other/RELAYDOC.INI", ""},
      {{"-p", "Cover Page.cvp", "/c", "a.ini"}, false, false, false, "a.ini", "Cover Page.cvp"},
      // A later /C wins, as a later key line does.
      {{"/Cfirst.ini", "/C", "second.ini"}, false, false, false, "second.ini", ""},
      {{"/N"}, false, false, true, "", ""},
      {{"--dry-run", "/q"}, true, false, true, "", ""},
      {{"-nothing"}, false, false, true, "", ""},
  };
  for (const Case& c : cases) {
    const CommandLine cl = read_command_line(c.args);
    const std::string trace = ::testing::PrintToString(c.args);
    // The mistake text goes into the failure message, since it tells why a row that ought to run
    // was refused.
    EXPECT_EQ(cl.action, Action::kRun) << trace << " " << cl.mistake;
    EXPECT_EQ(cl.quiet, c.quiet) << trace;
    EXPECT_EQ(cl.log_to_console, c.log) << trace;
    EXPECT_EQ(cl.dry_run, c.dry) << trace;
    EXPECT_EQ(cl.config_name, c.config) << trace;
    EXPECT_EQ(cl.cover_name, c.cover) << trace;
  }
}

// Rows with arguments after the deciding one prove the order: "--bogus" after "-?" is not reached,
// while "x" before "/?" hides the help.
TEST(CommandLineTest, HelpVersionAndMistakesEndTheReadingInOrder) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string mistake;
  };
  // A word that is too short, lacks the option sign or has "-" as its second character is an
  // unknown argument; a well-formed word with a letter outside the switch, such as "/Z", is an
  // unknown option. In the row "-c", "-" the lone "-" counts as an option and is not taken as the
  // name.
  const Case cases[] = {
      {{"/?"}, Action::kUsage, ""},
      {{"/Q", "-?", "--bogus"}, Action::kUsage, ""},
      {{"/?more"}, Action::kUsage, ""},
      {{"-h"}, Action::kUsage, ""},
      {{"/HELP"}, Action::kUsage, ""},
      {{"--help"}, Action::kUsage, ""},
      {{"--version", "x"}, Action::kVersion, ""},
      {{"/v"}, Action::kVersion, ""},
      {{"x", "/?"}, Action::kMistake, "Unknown argument: x"},
      {{"--hepl"}, Action::kMistake, "Unknown argument: --hepl"},
      {{"--quiet"}, Action::kMistake, "Unknown argument: --quiet"},
      {{"--"}, Action::kMistake, "Unknown argument: --"},
      {{"-"}, Action::kMistake, "Unknown argument: -"},
      {{"/"}, Action::kMistake, "Unknown argument: /"},
      {{""}, Action::kMistake, "Unknown argument: "},
      {{"/Z"}, Action::kMistake, "Unknown option: /Z"},
      {{"-x", "/?"}, Action::kMistake, "Unknown option: -x"},
      {{"RELAYDOC.INI"}, Action::kMistake, "Unknown argument: RELAYDOC.INI"},
      {{"/Q", "/C"}, Action::kMistake, "Missing file name after /C"},
      {{"/C", "/Q"}, Action::kMistake, "Missing file name after /C"},
      {{"-c", "-"}, Action::kMistake, "Missing file name after -c"},
      {{"/C", ""}, Action::kMistake, "Missing file name after /C"},
      {{"/p"}, Action::kMistake, "Missing file name after /p"},
  };
  // The mistake text is compared for usage and version rows too, where it has to be empty.
  // EXPECT_EQ goes on after a failure, so one bad row does not hide the next.
  for (const Case& c : cases) {
    const CommandLine cl = read_command_line(c.args);
    const std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.action, c.action) << trace;
    EXPECT_EQ(cl.mistake, c.mistake) << trace;
  }
}

}  // namespace
