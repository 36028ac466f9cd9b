// Fuzz target: the input laid out as a Hudson base. One flag bit fits the file sizes to what
// open accepts (a 406-byte MSGINFO.BBS, index files of as many records as MSGHDR.BBS), so
// that most inputs reach the reading side; without it the sizes are left as they come.
#include <cstdio>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Walk walk = fuzz::read_walk(in);
  uint8_t flags = in.byte();
  unsigned board = in.byte() % 202;  // 0 and 201 are outside the boards
  std::string info = in.chunk(), hdr = in.chunk(), idx = in.chunk(), toidx = in.chunk();
  std::string lastread = in.chunk(), txt = in.rest();
  if ((flags & 1) == 0) {
    size_t n = hdr.size() / 187;
    info = fuzz::fit(info, 406);
    hdr = fuzz::fit(hdr, n * 187);
    idx = fuzz::fit(idx, n * 3);
    toidx = fuzz::fit(toidx, n * 36);
  }
  fuzz::clear_scratch();
  fuzz::put_file("MSGINFO.BBS", info);
  fuzz::put_file("MSGHDR.BBS", hdr);
  fuzz::put_file("MSGIDX.BBS", idx);
  fuzz::put_file("MSGTOIDX.BBS", toidx);
  fuzz::put_file("MSGTXT.BBS", txt);
  if (flags & 2) fuzz::put_file("LastRead.Bbs", lastread);
  char board_text[8];
  std::snprintf(board_text, sizeof board_text, "%03u", board);
  fuzz::open_and_walk("H" + std::string(board_text) + fuzz::scratch_dir() + "/", walk);
  return 0;
}
