// The demo's expected outcome (see demo_check.h).
#include "tests/demo_check.h"

#include "tests/support/fax_text.h"

// Runs the demo script in an empty scratch directory and compares what it leaves there with fixed
// expectations. The script's TMPDIR is the scratch directory, so its work directory must turn up
// as the single entry, and the later paths are built from that name. A failed ASSERT ends the
// function at once, while a failed EXPECT lets the remaining checks run.
void expect_demo_runs(const std::string& program, const std::string& examples,
                      const std::string& scratch) {
  // Read before the run and compared at the very end, so a demo working on the examples themselves
  // would be noticed.
  const Bytes examples_before = read_bytes(examples + "/msgs/1.MSG");
  ProgramResult r = run_program(source_dir() + "/scripts/demo", scratch, {},
                                {kE2eClock, "RELAYDOC_DEMO_BIN=" + program,
                                 "RELAYDOC_DEMO_EXAMPLES=" + examples, "TMPDIR=" + scratch});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> made = list_dir(scratch);
  ASSERT_EQ(made.size(), 1u);
  const std::string work = scratch + "/" + made[0];

  EXPECT_EQ(list_dir(work + "/fax/out"),
            (std::vector<std::string>{"22103015.001", "22103015.003"}));
  // Exported and held faxes share one number sequence: 002 is here, 001 and 003 are in fax/out.
  EXPECT_EQ(list_dir(work + "/fax/hold"), std::vector<std::string>{"22103015.002"});
  EXPECT_EQ(list_dir(work + "/msgs"), std::vector<std::string>{"3.MSG"});
  EXPECT_EQ(read_text(work + "/fax/SENDFAX.BAT"),
            "@Call SENDFAX fax/out/22103015.001 555-0142\r\n"
            "@Call SENDFAX fax/out/22103015.003 556-0100\r\n");
  const std::string fax = read_text(work + "/fax/out/22103015.003");
  // Compares from the first form feed to the end of the file, so extra trailing text fails too.
  EXPECT_EQ(
      fax.substr(fax.find("\f\r\n")),
      "\f\r\n" +
          fax_header_block("    ", "12/22/26 09:30", "Lee Okafor", "Print Shop", "556-0100", "") +
          "    Twenty copies of the flyer, please.\r\n"
          "    Thanks, Lee\r\n");
  EXPECT_NE(fax.find("    To      : Print Shop                               Phone: 556-0100\r\n"
                     "    From    : Lee Okafor\r\n"
                     "    Subject :    \r\n"),
            std::string::npos);
  // The three lines are searched as one string, so they must be adjacent and in this order.
  const std::string log = read_text(work + "/RELAYDOC.LOG");
  EXPECT_NE(log.find("12-22-26 10:30:15  Phone number has wrong number of digits.\r\n"
                     "12-22-26 10:30:15  Phone number does not have a local prefix.\r\n"
                     "12-22-26 10:30:15  Copying file to fax/hold/.\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Processed: Msgs Read: 3  Good: 2  Error: 1"), std::string::npos);
  EXPECT_NE(r.out.find("  batch file:        " + work + "/fax/SENDFAX.BAT\n"), std::string::npos);
  EXPECT_EQ(read_bytes(examples + "/msgs/1.MSG"), examples_before);
}
