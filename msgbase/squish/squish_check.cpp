// Squish: both frame chains (links, types, bounds, cycles, overlaps), the index against the
// message chain, num_msg and high_msg against the chain, and end_frame against the frames.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/file_helpers.h"
#include "msgbase/squish/squish_format.h"

using namespace squish;

using area_check::fault;

namespace {

// Checks a Squish area by reading it and adds each inconsistency to the caller's report as a
// fault. check_squish loads the data file, settles the header sizes, then reads a bounded part of
// the index. It has walk_chain follow the message chain and then the free chain, with one shared
// set of visited offsets. The resulting Chain lists are the basis for the overlap, count and index
// checks that follow, so the walks must come first. Unusable header sizes or an unreadable index
// end the check early; other faults are collected and the check goes on.
struct Chain {
  std::vector<uint32_t> frames;
  // Set when the walk stopped early, so that frames holds only the part before the bad link and
  // its count and last offset prove nothing.
  bool broken = false;
};

// Walks one chain from `first`, checking each frame's type, bounds and back link.
Chain walk_chain(const std::vector<uint8_t>& sqd, uint32_t header_len, uint32_t frame_size,
                 uint32_t first, uint32_t last, uint16_t type, const char* name,
                 std::set<uint32_t>& seen, CheckReport& report) {
  Chain chain;
  uint32_t prev = 0;
  // Offset 0 ends a chain. An empty chain has first 0, so prev stays 0 and last must be 0 too.
  for (uint32_t at = first; at != 0;) {
    std::string where = std::string(name) + " frame at " + std::to_string(at) + ": ";
    // The whole frame header must lie in the file before it is decoded below. The sum is taken in
    // 64 bits because an offset near 2^32 would wrap and pass.
    if (at < header_len || static_cast<uint64_t>(at) + frame_size > sqd.size()) {
      fault(report, where + "outside the data file");
      chain.broken = true;
      break;
    }
    // Each offset is accepted once, which also guarantees that a looping chain ends.
    if (!seen.insert(at).second) {
      fault(report, where + "reached twice (a loop or a frame in both chains)");
      chain.broken = true;
      break;
    }
    SquishFrameHeader f = decode_frame_header(sqd.data() + at);
    chain.frames.push_back(at);
    // A wrong id, type or back link is reported but does not stop the walk; next_frame is still
    // followed, since the checks above bound every step.
    if (f.frame_id != kFrameId) fault(report, where + "has no frame id");
    if (f.frame_type != type)
      fault(report, where + "has frame type " + std::to_string(f.frame_type));
    if (f.prev_frame != prev)
      fault(report, where + "links back to " + std::to_string(f.prev_frame) + " instead of " +
                        std::to_string(prev));
    if (static_cast<uint64_t>(at) + frame_size + f.frame_length > sqd.size())
      fault(report, where + "its room runs past the end of the data file");
    // Only message frames have their lengths compared; for free frames just the room is checked.
    if (type == kFrameMessage) {
      if (f.msg_length > f.frame_length) fault(report, where + "uses more bytes than its room");
      // msg_length counts the 238-byte message header as well, so a msg_length of 300 leaves at
      // most 62 bytes for control information.
      if (static_cast<uint64_t>(f.control_length) + kMessageHeaderSize > f.msg_length)
        fault(report, where + "control information runs past the message");
    }
    prev = at;
    at = f.next_frame;
  }
  // After a broken walk prev is merely the last good frame, so comparing it with the header would
  // add a misleading fault.
  if (!chain.broken && prev != last)
    fault(report, std::string(name) + " chain ends at " + std::to_string(prev) +
                      " but the base header names " + std::to_string(last));
  return chain;
}

}  // namespace

// Returns without setting found when the data file does not load or there is no index file, so the
// caller can tell an absent area from a faulty one.
void check_squish(const std::string& location, CheckReport& report) {
  report.format = "Squish";
  std::string prefix = location;
  // A location may name the data file itself.
  if (prefix.size() > 4) {
    std::string ext = prefix.substr(prefix.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The extension is compared in lower case, so "area.SQD" and "area.sqi" both become "area".
    if (ext == kDataExt || ext == kIndexExt || ext == kLastReadExt)
      prefix.resize(prefix.size() - 4);
  }
  std::vector<uint8_t> sqd, sqi;
  if (!area_check::load_file(prefix + kDataExt, sqd) || !file_exists(prefix + kIndexExt)) return;
  report.found = true;
  if (sqd.size() < kBaseHeaderSize && sqd.size() < 132) {
    fault(report, "data file shorter than its base header");
    return;
  }
  // The zero-filled buffer lets a data file shorter than 356 bytes be decoded without reading past
  // its end.
  std::vector<uint8_t> head(kBaseHeaderMax, 0);
  std::copy(sqd.begin(), sqd.begin() + std::min<size_t>(sqd.size(), head.size()), head.begin());
  SquishBaseHeader b = decode_base_header(head.data());
  // A zero length or frame header size stands for the standard 256 or 28 bytes.
  uint32_t len = b.len == 0 ? kBaseHeaderSize : b.len;
  uint32_t frame_size = b.frame_header_size == 0 ? kFrameHeaderSize : b.frame_header_size;
  if (len > kBaseHeaderMax || len > sqd.size()) {
    fault(report, "base header length " + std::to_string(len) + " is not usable");
    return;
  }
  // decode_frame_header reads 28 bytes, so a smaller size would defeat the bounds check in
  // walk_chain. A larger one is accepted and shifts where the message header starts.
  if (frame_size < kFrameHeaderSize) {
    fault(report, "frame header size " + std::to_string(frame_size) + " is too small");
    return;
  }

  // The index as far as num_msg counts, and behind it no more entries than the data file has
  // room for messages: other programs leave blank entries there after deletions, but a far
  // longer file (sparse or not) is no spare room and is not read whole.
  const int32_t sqi_size = file_size_by_name(prefix + kIndexExt);
  if (sqi_size < 0) {
    fault(report, "index file cannot be read");
    return;
  }
  const size_t sqi_bytes = static_cast<size_t>(sqi_size);
  const uint64_t file_entries = sqi_bytes / kIndexEntrySize;
  // With 28-byte frame headers a message takes at least 266 bytes, so a data file of 26600 bytes
  // has room for 100. If num_msg is 50, an index of 120 entries is read whole, while one of 500 is
  // read only up to entry 150 and reported.
  const uint64_t room = sqd.size() / (frame_size + kMessageHeaderSize);
  const uint64_t excess = file_entries > b.num_msg ? file_entries - b.num_msg : 0;
  sqi.resize(std::min<uint64_t>(sqi_bytes,
                                (uint64_t{b.num_msg} + std::min(excess, room)) * kIndexEntrySize));
  if (!sqi.empty() &&
      read_file_block(prefix + kIndexExt, sqi.data(), static_cast<uint32_t>(sqi.size()), 0) != 0) {
    fault(report, "index file cannot be read");
    return;
  }
  if (excess > room) {
    fault(report, "index holds " + std::to_string(file_entries) + " entries, " +
                      std::to_string(excess) + " more than num_msg " + std::to_string(b.num_msg) +
                      " and more than the data file has room for");
  } else {
    // Here the excess fits the room, so sqi holds every whole entry of the file and i stays inside
    // it.
    for (uint64_t i = b.num_msg; i < file_entries; ++i) {
      if (!is_blank_index_entry(decode_index_entry(sqi.data() + i * kIndexEntrySize)))
        fault(report, "index entry " + std::to_string(i + 1) + " past num_msg " +
                          std::to_string(b.num_msg) + " is not blank");
    }
  }

  // Shared by both walks: a frame in both chains is reported by the free walk, which runs second.
  std::set<uint32_t> seen;
  Chain messages = walk_chain(sqd, len, frame_size, b.begin_frame, b.last_frame, kFrameMessage,
                              "message", seen, report);
  Chain free = walk_chain(sqd, len, frame_size, b.free_frame, b.last_free_frame, kFrameFree, "free",
                          seen, report);
  report.messages = static_cast<int32_t>(messages.frames.size());

  // Frames may not overlap, and every one lies before end_frame.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Chain* c : {&messages, &free})
    for (uint32_t at : c->frames) {
      SquishFrameHeader f = decode_frame_header(sqd.data() + at);
      // Ends are 64-bit, as a damaged frame_length could carry the sum past 2^32.
      spans.emplace_back(at, static_cast<uint64_t>(at) + frame_size + f.frame_length);
    }
  // Once sorted by start, comparing neighbours is enough to find at least one overlap if there is
  // any, though not every overlapping pair is named.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second)
      fault(report, "frames at " + std::to_string(spans[i - 1].first) + " and " +
                        std::to_string(spans[i].first) + " overlap");
  if (b.end_frame > sqd.size())
    fault(report, "end_frame " + std::to_string(b.end_frame) + " lies past the data file (" +
                      std::to_string(sqd.size()) + " bytes)");
  if (!spans.empty() && spans.back().second > b.end_frame)
    fault(report, "a frame ends at " + std::to_string(spans.back().second) + ", past end_frame " +
                      std::to_string(b.end_frame));

  // A broken chain gives only a partial count, so num_msg is not judged by it.
  if (!messages.broken && b.num_msg != messages.frames.size())
    fault(report, "num_msg is " + std::to_string(b.num_msg) + " but the message chain holds " +
                      std::to_string(messages.frames.size()));
  if (b.high_msg != b.num_msg)
    fault(report, "high_msg " + std::to_string(b.high_msg) + " differs from num_msg " +
                      std::to_string(b.num_msg));

  // The index: one entry per message in chain order, and nothing behind the counted entries.
  if (sqi_bytes % kIndexEntrySize != 0)
    fault(report, "index file ends in a partial entry (" + std::to_string(sqi_bytes) + " bytes)");
  size_t entries = sqi.size() / kIndexEntrySize;
  if (entries < b.num_msg)
    fault(report, "index holds " + std::to_string(entries) + " entries for num_msg " +
                      std::to_string(b.num_msg));
  // The shortest of the three bounds the loop, so neither sqi nor the frame list is read past its
  // end; differing counts were reported above.
  size_t n = std::min<size_t>({entries, b.num_msg, messages.frames.size()});
  uint32_t last_umsgid = 0;
  for (size_t i = 0; i < n; ++i) {
    SquishIndexEntry e = decode_index_entry(sqi.data() + i * kIndexEntrySize);
    std::string where = "index entry " + std::to_string(i + 1) + ": ";
    uint32_t at = messages.frames[i];
    // The sign is tested first, because a negative offset cast to unsigned could equal a large
    // frame offset.
    if (e.frame_offset < 0 || static_cast<uint32_t>(e.frame_offset) != at) {
      fault(report, where + "points at " + std::to_string(e.frame_offset) +
                        ", the message chain has " + std::to_string(at));
      continue;
    }
    // walk_chain made sure only of the frame header, so the message header needs its own bounds
    // check before decoding.
    if (static_cast<uint64_t>(at) + frame_size + kMessageHeaderSize > sqd.size()) continue;
    SquishMessageHeader m = decode_message_header(sqd.data() + at + frame_size);
    // This system leaves the header's umsgid 0 and keeps the number in the index only.
    if (m.umsgid != 0 && m.umsgid != e.umsgid)
      fault(report, where + "umsgid " + std::to_string(e.umsgid) + ", the message has " +
                        std::to_string(m.umsgid));
    // Numbers must strictly rise, so duplicates count as out of order. Entries skipped above leave
    // last_umsgid alone, and the comparison is with the last entry that got this far.
    if (i > 0 && e.umsgid <= last_umsgid) fault(report, where + "umsgid out of order");
    // uid must be above every umsgid in use: with uid 51 the highest allowed is 50. A uid of 0
    // turns the check off.
    if (e.umsgid >= b.uid && b.uid != 0)
      fault(report, where + "umsgid " + std::to_string(e.umsgid) + " not below uid " +
                        std::to_string(b.uid));
    last_umsgid = e.umsgid;
  }
}
