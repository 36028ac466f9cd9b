// Fuzz target: the input laid out as a directory of stored messages: up to eight files named
// by numbers the input picks (a few odd names too), and a LastRead file.
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Walk walk = fuzz::read_walk(in);
  unsigned files = in.byte() % 9;
  fuzz::clear_scratch();
  fuzz::put_file("LastRead", in.chunk());
  for (unsigned i = 0; i < files; ++i) {
    uint16_t number = in.word();
    std::string name;
    switch (number >> 13) {
      case 7:
        name = "0" + std::to_string(number & 0xFF) + ".MSG";
        break;  // leading zero
      case 6:
        name = std::to_string(number & 0xFF) + "x.msg";
        break;  // not a number
      case 5:
        name = std::to_string(70000u + (number & 0xFF)) + ".msg";
        break;
      default:
        name = std::to_string(number & 0x3FF) + ".msg";
        break;
    }
    fuzz::put_file(name, i + 1 == files ? in.rest() : in.chunk());
  }
  fuzz::open_and_walk("F" + fuzz::scratch_dir() + "/", walk);
  return 0;
}
