#include "base/failure_notes.h"

namespace kro {

namespace {

// A pointer only: a thread_local object with a destructor would hang a Windows DLL's unload.
thread_local FailureNotes* tNotes = nullptr;

}  // namespace

FailureNotes::FailureNotes() : previous_(tNotes) { tNotes = this; }
FailureNotes::~FailureNotes() { tNotes = previous_; }

void FailureNotes::add(std::string_view text) {
  if (text.empty()) return;
  if (!text_.empty()) text_.append("; ");
  text_.append(text);
}

bool NotingFailures() { return tNotes != nullptr; }

void NoteFailure(std::string_view text) {
  if (tNotes != nullptr) tNotes->add(text);
}

}  // namespace kro
