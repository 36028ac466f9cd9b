// Fuzz target: the input laid out as a JAM base (area.jhr, area.jdx, area.jdt, area.jlr).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Walk walk = fuzz::read_walk(in);
  fuzz::clear_scratch();
  fuzz::put_file("area.jhr", in.chunk());
  fuzz::put_file("area.jdx", in.chunk());
  fuzz::put_file("area.jdt", in.chunk());
  fuzz::put_file("area.jlr", in.rest());
  fuzz::open_and_walk("J" + fuzz::scratch_dir() + "/area", walk);
  return 0;
}
