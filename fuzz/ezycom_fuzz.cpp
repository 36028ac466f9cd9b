// Fuzz target: the input laid out as an Ezycom base for area 1 or 101 (header and body file
// in the area directory, the message count, export and lookup files in the base path).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Walk walk = fuzz::read_walk(in);
  bool second_hundred = in.byte() & 1;
  fuzz::clear_scratch();
  std::string area = second_hundred ? "AREA2/" : "AREA1/";
  std::string number = second_hundred ? "101" : "001";
  fuzz::put_file("MsgCount.Bbs", in.chunk());
  fuzz::put_file("MsgExprt.Bbs", in.chunk());
  fuzz::put_file("MsgFast.Bbs", in.chunk());
  fuzz::put_file(area + "MsgH" + number + ".BBS", in.chunk());
  fuzz::put_file(area + "MsgT" + number + ".BBS", in.rest());
  fuzz::open_and_walk("E0" + number + fuzz::scratch_dir() + "/", walk);
  return 0;
}
