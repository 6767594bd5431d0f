// The notes of a failing call: what the layers below an exported function say of a failure
// (its diagnostic lines among them) without knowing whose call it is. The link keeps them as
// the call's failure detail (link/failure_detail.h).
#pragma once

#include <string>
#include <string_view>

namespace kro {

// The notes of the call in progress on the calling thread, for as long as it lives; the
// layers below the exported functions add to it with NoteFailure without knowing whose call
// it is. Nests: the notes before it are restored at its end.
class FailureNotes {
 public:
  FailureNotes();
  ~FailureNotes();
  FailureNotes(const FailureNotes&) = delete;
  FailureNotes& operator=(const FailureNotes&) = delete;

  void add(std::string_view text);
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  FailureNotes* previous_;
};

// True when a call on this thread keeps notes (only calls on a link handle do).
bool NotingFailures();
// Adds `text` to the calling thread's notes, if it keeps any.
void NoteFailure(std::string_view text);

}  // namespace kro
