// Shared pieces of the fuzz targets: the input cut into the files of a base (each file led by
// a two-byte length), a scratch directory per process, and the walk over a base's reading side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/message_base.h"

namespace fuzz {

// Reads the input front to back; past its end every read gives zeros or empty text.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte();
  uint16_t word();
  // A file's bytes: a two-byte length, then at most that many bytes.
  std::string chunk();
  // Everything not read yet.
  std::string rest();
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The process's scratch directory (made once, emptied by clear()); its path has no final '/'.
const std::string& scratch_dir();
void clear_scratch();
// Writes `bytes` to `relative` under the scratch directory, making parent directories.
void put_file(const std::string& relative, const std::string& bytes);
// Pads with zeros or cuts to exactly `size` bytes.
std::string fit(std::string bytes, size_t size);

// Reading parameters taken from the front of the input.
struct Walk {
  int32_t first = 1;        // seek_first argument
  uint8_t line_max = 80;    // read_line argument
  std::string name, alias;  // find_addressed_first arguments
};
Walk read_walk(Input& in);

// Drives every reading operation of an opened base, bounded so that a corrupt base that
// makes a seek go in circles shows as a hang of the operation, not of this loop.
void walk_base(MessageBase& base, const Walk& walk);

// Opens the identifier through the factory, walks it and closes it.
void open_and_walk(const std::string& identifier, const Walk& walk);

}  // namespace fuzz
