// Fuzz target: the cover page expansion of an input-made template with input-made job fields
// and clock texts, written into a fax file in the scratch directory.
#include "app/cover_page.h"
#include "app/export_run.h"
#include "fuzz/sandbox_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SandboxHost host;
  platform::set_host(&host);
  fuzz::Input in(data, size);
  fuzz::clear_scratch();
  ExportRun run;
  FaxFields& f = run.log.fax;
  f.sender = in.chunk();
  f.recipient = in.chunk();
  f.subject = in.chunk();
  f.phone = in.chunk();
  uint8_t flags = in.byte();
  f.wrong_digits = flags & 1;
  f.not_local = flags & 2;
  f.hold_job = flags & 4;
  ClockSnapshot& c = run.log.clock;
  for (std::string* s :
       {&c.month, &c.day, &c.short_year, &c.long_year, &c.month_name, &c.day_name, &c.hour,
        &c.minute, &c.second, &c.hundredths, &c.short_date, &c.long_date, &c.time_24, &c.time_12})
    *s = in.chunk();
  run.loaded.cover_margin = std::string(in.byte() % 21, ' ');
  fuzz::put_file("RELAYDOC.CVP", in.rest());
  run.loaded.cover_file = fuzz::scratch_dir() + "/RELAYDOC.CVP";
  if (run.job.file.create(fuzz::scratch_dir() + "/fax.txt") == 0) {
    (void)write_cover_page(run);
    run.job.file.close();
  }
  platform::set_host(nullptr);
  return 0;
}
