// The command line: DOS forms and long forms, names joined or in the next argument, and the
// first help, version or mistake ending the reading.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// Feeds argument lists to read_command_line and compares the resulting fields, without running the
// program or printing its usage. The first table holds lists that are accepted and the options
// they give; the second holds lists that end in help, version or a mistake, with the exact
// wording. Both depend on the order of the arguments, since a later name replaces an earlier one
// and the first ending outcome wins.
TEST(CommandLineTest, OptionsAndNames) {
  struct Case {
    std::vector<std::string> args;
    bool quiet, log, dry;
    std::string config, cover;
  };
  // Letters after one dash are read together only when they are all options: "-ql" sets two, while
  // "-nothing" counts as its first letter alone, despite the h in it. In a group such as "-nqc"
  // the last letter may take the next argument as its name. A bare /C takes even "/Q", so quiet
  // stays off there. Long names may be shortened while they remain unique, as in "--conf" and
  // "--qu".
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
      // The forms getopt reads: after a bare /C or -c the next argument is the name, whatever
      // it starts with.
      {{"-c", "/etc/relaydoc/RELAYDOC.INI"}, false, false, false, "/etc/relaydoc/RELAYDOC.INI", ""},
      {{"/C", "/Q"}, false, false, false, "/Q", ""},
      {{"-c", "-"}, false, false, false, "-", ""},
      {{"--config", "/srv/a.ini", "--cover=/srv/c.cvp"},
       false,
       false,
       false,
       "/srv/a.ini",
       "/srv/c.cvp"},
      {{"--config=x.ini", "--quiet", "--log-to-console", "--dry-run"},
       true,
       true,
       true,
       "x.ini",
       ""},
      {{"--conf", "a.ini", "--qu", "--log"}, true, true, false, "a.ini", ""},
      {{"-ql"}, true, true, false, "", ""},
      {{"-nqc", "a.ini"}, true, false, true, "a.ini", ""},
      {{"-cname.ini"}, false, false, false, "name.ini", ""},
  };
  for (const Case& c : cases) {
    const CommandLine cl = read_command_line(c.args);
    // All cases share the same checks, so the arguments are printed to tell which one failed.
    const std::string trace = ::testing::PrintToString(c.args);
    // The mistake is added to the output, so a list refused by error shows its reason.
    EXPECT_EQ(cl.action, Action::kRun) << trace << " " << cl.mistake;
    EXPECT_EQ(cl.quiet, c.quiet) << trace;
    EXPECT_EQ(cl.log_to_console, c.log) << trace;
    EXPECT_EQ(cl.dry_run, c.dry) << trace;
    EXPECT_EQ(cl.config_name, c.config) << trace;
    EXPECT_EQ(cl.cover_name, c.cover) << trace;
  }
}

// Order decides between outcomes: "--version x" shows the version, while "x /?" is a mistake
// because the stray word comes first.
TEST(CommandLineTest, HelpVersionAndMistakesEndTheReadingInOrder) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string mistake;
  };
  // "--co" fits both config and cover and is refused. After "--" the rest are words, so "-q" is no
  // option there. A lone "-" is a stray word, though the first table accepts it as a name after
  // -c. An empty name counts as none, and the message repeats the option as typed: "/p" keeps its
  // slash and case, and "-qc" is reported as "-c".
  const Case cases[] = {
      {{"/?"}, Action::kUsage, ""},
      {{"/Q", "-?", "--bogus"}, Action::kUsage, ""},
      {{"/?more"}, Action::kUsage, ""},
      {{"-h"}, Action::kUsage, ""},
      {{"/HELP"}, Action::kUsage, ""},
      {{"--help"}, Action::kUsage, ""},
      {{"--version", "x"}, Action::kVersion, ""},
      {{"/v"}, Action::kVersion, ""},
      {{"-V"}, Action::kVersion, ""},
      {{"-qh"}, Action::kUsage, ""},
      {{"x", "/?"}, Action::kMistake, "Unknown argument: x"},
      {{"--hepl"}, Action::kMistake, "Unknown option: --hepl"},
      {{"--co", "x"}, Action::kMistake, "Ambiguous option: --co"},
      {{"--quiet=yes"}, Action::kMistake, "--quiet takes no value"},
      {{"--", "-q"}, Action::kMistake, "Unknown argument: -q"},
      {{"-"}, Action::kMistake, "Unknown argument: -"},
      {{"/"}, Action::kMistake, "Unknown argument: /"},
      {{""}, Action::kMistake, "Unknown argument: "},
      {{"/Z"}, Action::kMistake, "Unknown option: /Z"},
      {{"-x", "/?"}, Action::kMistake, "Unknown option: -x"},
      {{"RELAYDOC.INI"}, Action::kMistake, "Unknown argument: RELAYDOC.INI"},
      {{"/Q", "/C"}, Action::kMistake, "/C: a FILE is needed"},
      {{"-c"}, Action::kMistake, "-c: a FILE is needed"},
      {{"/C", ""}, Action::kMistake, "/C: a FILE is needed"},
      {{"--config"}, Action::kMistake, "--config: a FILE is needed"},
      {{"--cover="}, Action::kMistake, "--cover: a FILE is needed"},
      {{"-qc"}, Action::kMistake, "-c: a FILE is needed"},
      {{"/p"}, Action::kMistake, "/p: a FILE is needed"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = read_command_line(c.args);
    const std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.action, c.action) << trace;
    // Compared for help and version too, where it must be empty.
    EXPECT_EQ(cl.mistake, c.mistake) << trace;
  }
}

}  // namespace
