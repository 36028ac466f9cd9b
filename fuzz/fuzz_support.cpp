// Input splitting, scratch files and the bounded walk over a base that every format target uses.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "msgbase/area_factory.h"

namespace fuzz {

// Cuts one flat input into parameters and files, then drives a message base built from them. An
// Input's cursor moves only forward, so the order of reads decides what each byte means. A target
// takes the Walk with read_walk, empties the scratch directory, writes its files with put_file and
// passes an identifier to open_and_walk, which runs walk_base if the area opens. The scratch
// directory is shared by all inputs of a process, so clear_scratch must come before the first
// put_file.
uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

// Low byte first: 34 12 in hex gives 0x1234. The low byte is read in its own statement because the
// two calls within one expression would have no fixed order.
uint16_t Input::word() {
  uint16_t lo = byte();
  return static_cast<uint16_t>(lo | (byte() << 8));
}

std::string Input::chunk() {
  size_t length = word();
  size_t left = pos_ < size_ ? size_ - pos_ : 0;
  // A length beyond the input is cut, not refused: 500 announced with 20 bytes left yields those
  // 20. This also keeps pos_ from passing size_.
  if (length > left) length = left;
  std::string out(reinterpret_cast<const char*>(data_ + pos_), length);
  pos_ += length;
  return out;
}

std::string Input::rest() {
  if (pos_ >= size_) return {};
  std::string out(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  pos_ = size_;
  return out;
}

const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the pattern has to
    // be a writable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/relaydoc-fuzz-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    std::string path = made;
    // Remove the directory when the fuzzer ends normally.
    static struct Remover {
      // Its own copy of the path, because this static is complete before `dir` is and so is
      // destroyed after it.
      std::string path;
      ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    } remover{path};
    return path;
  }();
  return dir;
}

void clear_scratch() {
  std::error_code ec;
  // Empties the directory but keeps it, since scratch_dir() hands out the same path for the whole
  // process.
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

void put_file(const std::string& relative, const std::string& bytes) {
  std::filesystem::path path = std::filesystem::path(scratch_dir()) / relative;
  std::error_code ec;
  // Names such as AREA1/MsgH001.BBS need this, as ofstream does not create directories.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fit(std::string bytes, size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

Walk read_walk(Input& in) {
  Walk w;
  // The top three bits choose the range and the low five the offset. 0xC5 gives -6, 0xE2 gives
  // 0x7FFFFFFD, and values up to 0xBF stand for themselves.
  uint8_t first = in.byte();
  // Mostly small starting numbers, now and then the edges of the number range.
  switch (first >> 5) {
    case 6:
      w.first = -1 - (first & 31);
      break;
    case 7:
      w.first = 0x7FFFFFFF - (first & 31);
      break;
    default:
      w.first = first;
      break;
  }
  w.line_max = in.byte();
  w.name = in.chunk();
  w.alias = in.chunk();
  return w;
}

namespace {

constexpr int kMaxMessages = 400;
constexpr int kMaxLines = 4000;

// The walks drive every operation whatever their codes say: a failed step must leave the
// object safe to use on, and that is what a fuzzer is after. Hence the (void)s below.

void read_message(MessageBase& b, const Walk& w) {
  (void)b.load_header();
  (void)b.from_name();
  (void)b.to_name();
  (void)b.subject();
  (void)b.cost();
  (void)b.date_text();
  (void)b.time_text();
  (void)b.reply_to();
  (void)b.first_reply();
  (void)b.next_reply();
  (void)b.msg_number();
  (void)b.display_number();
  (void)b.position();
  NetAddress a;
  b.orig_addr(a);
  b.dest_addr(a);
  (void)(b.is_local() + b.is_crash() + b.is_kill_sent() + b.is_sent() + b.is_file_attach() +
         b.is_receipt_req() + b.is_audit_req() + b.is_receipt() + b.is_file_req() +
         b.is_received() + b.is_private() + b.is_deleted() + b.is_echo_pending());
  (void)b.rewind_text();
  int32_t middle = 0;
  for (int i = 0; i < kMaxLines && !b.text_ended(); ++i) {
    // Position before the third line is read. A text that ends sooner leaves 0, and the second
    // pass then starts from that.
    if (i == 2) middle = b.text_position();
    (void)b.read_line(w.line_max);
    (void)b.last_line_wrapped();
  }
  // Back to a remembered spot, then the visible lines to the end.
  b.set_text_position(middle);
  for (int i = 0; i < kMaxLines && !b.text_ended(); ++i) (void)b.read_visible_line(w.line_max);
  (void)b.rewind_text();
  // A short sample by character is enough here, the lines having been read twice already.
  for (int i = 0; i < 64 && !b.text_ended(); ++i) (void)b.read_char();
}

}  // namespace

// Walks forward, then backward, returns to a remembered message, seeks to edge numbers and last
// searches by addressee. The order matters, as each stage starts from the position the earlier
// ones left in the object.
void walk_base(MessageBase& b, const Walk& w) {
  (void)b.base_exists();
  (void)b.message_count();
  (void)b.highest_number();
  (void)b.board_number();
  for (int32_t user : {0, 1, 7, -1}) (void)b.last_read(user);

  int32_t remembered = 0;
  bool have_remembered = false;
  (void)b.seek_first(w.first);
  for (int n = 0; n < kMaxMessages && b.seek_found(); ++n) {
    read_message(b, w);
    // The second message, so that the later return is to a spot other than the first. With fewer
    // than two messages found, the flag stays false and the return is skipped.
    if (n == 1) {
      remembered = b.position();
      have_remembered = true;
    }
    (void)b.seek_next();
  }
  // Backwards from the last one.
  (void)b.highest_active_number();
  for (int n = 0; n < kMaxMessages && b.seek_found(); ++n) {
    (void)b.load_header();
    (void)b.subject();
    (void)b.seek_prior();
  }
  if (have_remembered) {
    b.set_position(remembered);
    // The position may no longer lead to a message, so seek_found() is asked again before reading.
    if (b.seek_found()) read_message(b, w);
  }
  for (int32_t n : {0, -1, 0x7FFFFFFF, 2, 1000}) {
    (void)b.seek_first(n);
    if (b.seek_found()) {
      (void)b.load_header();
      (void)b.seek_prior();
    }
  }
  (void)b.find_addressed_first(w.name, w.alias);
  for (int n = 0; n < kMaxMessages && b.find_addressed_found(); ++n) {
    (void)b.load_header();
    (void)b.to_name();
    (void)b.find_addressed_next();
  }
}

void open_and_walk(const std::string& identifier, const Walk& walk) {
  std::unique_ptr<MessageBase> area;
  // An input that the factory refuses ends here, with nothing to walk or close.
  if (open_message_area(area, identifier)) {
    walk_base(*area, walk);
    close_message_area(area);
  }
}

}  // namespace fuzz
