// Fuzz target: the input laid out as a Squish base (area.sqd, area.sqi, area.sql).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Walk walk = fuzz::read_walk(in);
  fuzz::clear_scratch();
  fuzz::put_file("area.sqd", in.chunk());
  fuzz::put_file("area.sqi", in.chunk());
  fuzz::put_file("area.sql", in.rest());
  fuzz::open_and_walk("S" + fuzz::scratch_dir() + "/area", walk);
  return 0;
}
