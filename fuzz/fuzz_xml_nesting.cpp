// The nesting scan of project files against the XML reader it guards. Every input is scanned;
// whatever the scan does not refuse for its depth is read by the reader itself (all four ways
// the library and the simulator read), on a thread with a small stack, where a reader that
// recursed far past the bound exhausts the stack and crashes. A text the reader reads must
// then be exactly as deep as the scan counted, and the scan must not have called it
// unreadable; the tree is written and destroyed on the same thread, since the writer and the
// destructor recurse as well. Any disagreement between the scan and the reader is a crash.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "project/project_file.h"
#include "wire/xml_nesting.h"

namespace {

namespace pt = boost::property_tree;

// Room for the bound's levels, two to three times over, and far too little for the thousands
// of levels a miscounted text would make the reader recurse through. Reading, writing and
// destroying a tree take about 0.4 KiB of stack a level in an optimised build, 1.4 KiB
// unoptimised and 2.3 KiB under AddressSanitizer, whose frames are the largest.
#if defined(__SANITIZE_ADDRESS__)
#define KRO_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRO_FUZZ_ASAN 1
#endif
#endif
#if defined(KRO_FUZZ_ASAN)
constexpr std::size_t kStackBytes = 2048 * 1024;
#else
constexpr std::size_t kStackBytes = 1024 * 1024;
#endif

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// Elements only: attributes and comments are children of the tree too, under names that no
// element can bear (they hold a ">").
std::size_t ElementDepth(const pt::ptree& tree) {
  std::size_t deepest = 0;
  for (const auto& [key, child] : tree) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    deepest = std::max(deepest, 1 + ElementDepth(child));
  }
  return deepest;
}

struct Reading {
  const std::string* text;
  kro::MarkupScan scan;
};

void* ReadEveryWay(void* argument) {
  const Reading& reading = *static_cast<const Reading*>(argument);
  for (const int flags : {0, int(pt::xml_parser::trim_whitespace), int(pt::xml_parser::no_comments),
                          pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments}) {
    std::istringstream in(*reading.text);
    pt::ptree tree;
    try {
      pt::read_xml(in, tree, flags);
    } catch (const pt::ptree_error&) {
      // Refused by the reader: whatever the scan said, the reader got no deeper than the
      // stack allowed.
      continue;
    }
    Require(reading.scan.readable);
    Require(ElementDepth(tree) == reading.scan.depth);
    // What the reader took, the project file's own reading takes and writes too.
    if (reading.scan.declaration) continue;
    try {
      (void)kro::ProjectDocument::Parse(*reading.text, flags & pt::xml_parser::trim_whitespace
                                                           ? kro::ProjectReading::kTrimmed
                                                           : kro::ProjectReading::kAsStored)
          .text(kro::ProjectWriting::kOneSpaceUtf8);
    } catch (const kro::ProjectFileError&) {
    }
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Reading reading{&text, kro::ScanMarkup(text, kro::kMaxProjectNesting)};
  // Refused unread for its depth. Declarations and unreadable texts are read all the same:
  // the simulator reads declarations, and the scan's view of them is held to the reader's.
  if (reading.scan.depth > kro::kMaxProjectNesting) return 0;

  pthread_attr_t attributes;
  Require(pthread_attr_init(&attributes) == 0);
  Require(pthread_attr_setstacksize(&attributes, kStackBytes) == 0);
  pthread_t thread;
  Require(pthread_create(&thread, &attributes, ReadEveryWay, &reading) == 0);
  Require(pthread_join(thread, nullptr) == 0);
  pthread_attr_destroy(&attributes);
  return 0;
}
