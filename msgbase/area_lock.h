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
