// Why the last call of a thread on a link failed, beside its result code: what the system
// said, what the link error said, the diagnostic lines the call wrote, and the controller's
// own text of its refusal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure_notes.h"
#include "base/result_codes.h"

namespace kro {

// The failure details of one link: per thread, the last failure's text; and the controller's
// recent LastError reports, which explain its refusals.
class FailureDetail {
 public:
  // Marks the start of a call: a LastError that arrives after it may explain the call's
  // refusal, one that came before cannot.
  std::uint64_t mark() const;

  // The calling thread's call failed with `code`: its detail becomes the code's text and the
  // notes. For a code of the controller, the LastError of that code that arrived since
  // `mark` joins it, now or when it arrives.
  void record(Result code, std::string notes, std::uint64_t mark);

  // The listener read a LastError report (`code` as the controller writes it, in hexadecimal).
  void controllerError(std::string_view code, std::string_view text);

  // The calling thread's last detail ("" when none of its calls failed). When it is a
  // controller's refusal whose text has not arrived, waits up to `wait` for it.
  std::string read(std::chrono::milliseconds wait);

  // Wakes every reader that waits; none waits from now on.
  void close();
  void clear();

 private:
  struct Entry {
    std::uint64_t thread = 0;
    std::uint64_t used = 0;  // for dropping the least recently used entry
    Result code = KRO_OK;
    std::uint64_t mark = 0;
    bool awaiting = false;  // a controller's refusal whose text has not arrived
    std::string text;
  };
  struct ControllerError {
    std::uint64_t sequence;
    Result code;
    std::string text;
    bool claimed = false;
  };
  Entry* find(std::uint64_t thread);

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Entry> entries_;           // one per thread, bounded
  std::deque<ControllerError> errors_;   // the latest reports, bounded
  std::uint64_t sequence_ = 0;           // of the reports received
  std::uint64_t uses_ = 0;
  bool closed_ = false;
};

}  // namespace kro
