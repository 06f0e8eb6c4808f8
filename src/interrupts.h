#ifndef PIBZOLAN_INTERRUPTS_H
#define PIBZOLAN_INTERRUPTS_H

#include "unwind.h"

namespace pibzolan {

// Long loops let R answer an interrupt, or a time limit, about this often,
// in elements: at the slowest, reading an ALTREP vector a chunk at a time,
// well under a millisecond apart; base R's arithmetic waits ten times longer.
constexpr R_xlen_t kPollEvery = R_xlen_t(1) << 18;

// Counts the elements a loop has done. An interrupt leaves the routine as
// any other jump does, releasing everything on the way.
class Interrupts {
 public:
  void done(R_xlen_t n) {
    left_ -= n;
    if (left_ <= 0) poll();
  }

 private:
  R_xlen_t left_ = kPollEvery;

  __attribute__((noinline, cold)) void poll() {
    left_ = kPollEvery;
    safely([] { R_CheckUserInterrupt(); });
  }
};

}  // namespace pibzolan

#endif
