// AreaLock: the area lock of a MessageBase held for a scope, one level of its nesting (the rules
// are with the locking operations in message_base.h).
#pragma once

#include "msgbase/message_base.h"

class AreaLock {
 public:
  explicit AreaLock(MessageBase& area) : area_(area), held_(area.lock_base()) {}
  // A lock still held at the end of the scope is given back; what went wrong then has no caller
  // left to tell, so a caller that must know calls release.
  ~AreaLock() {
    if (held_) (void)area_.unlock_base();
  }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;

  // Whether lock_base returned true. When it did not, nothing is held: change nothing that
  // needed the lock.
  bool held() const { return held_; }
  // Gives the lock back now: false when writing back or releasing failed, or nothing was held.
  [[nodiscard]] bool release() {
    if (!held_) return false;
    held_ = false;
    return area_.unlock_base();
  }

 private:
  MessageBase& area_;
  bool held_;
};

// The same for a format's own changes, where the lock operations give the code of what went
// wrong: `take_lock` (0: one level held) and `release_lock` (0: the level given back, and at
// the outermost level the counters written and the lock released).
template <class Format>
class CodedAreaLock {
 public:
  explicit CodedAreaLock(Format& area) : area_(area), refusal_(area.take_lock()) {}
  ~CodedAreaLock() {
    if (refusal_ == 0 && !released_) (void)area_.release_lock();  // see ~AreaLock
  }
  CodedAreaLock(const CodedAreaLock&) = delete;
  CodedAreaLock& operator=(const CodedAreaLock&) = delete;

  // 0 when the level is held, else why it was refused: change nothing that needed it.
  uint16_t refusal() const { return refusal_; }
  // Ends a change made under the lock: gives the level back now. The change's own failure
  // (`code`) comes first, else the release's.
  [[nodiscard]] uint16_t release(uint16_t code) {
    if (refusal_ != 0 || released_) return code;
    released_ = true;
    const uint16_t released = area_.release_lock();
    return code != 0 ? code : released;
  }
  // The same for a change that changed nothing (`code` says why), in a format that can give a
  // level back without writing its counters back (`drop_lock`): nothing is written for it.
  [[nodiscard]] uint16_t abandon(uint16_t code) {
    if (refusal_ != 0 || released_) return code;
    released_ = true;
    const uint16_t dropped = area_.drop_lock();
    return code != 0 ? code : dropped;
  }

 private:
  Format& area_;
  const uint16_t refusal_;
  bool released_ = false;
};
