// Files: file upload|download|info, pull. In the library's words an upload goes from the
// controller to the PC and a download from the PC to the controller; kroctl keeps them.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
// Windows declares this function with a leading underscore; the macro lets UploadInline use one
// name on both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "buffers.h"
#include "command.h"
#include "kro.h"
#include "wire/setting_items.h"
#include "progress.h"

namespace kro::cli {

namespace fs = std::filesystem;

namespace {

// The directory and the name the library joins: --dir and NAME as given, or else NAME split
// into its directory and its last component.
struct LocalFile {
  // Locate and Upload put "." here when no directory is given, so the library gets a usable
  // directory in that case.
  std::string directory;
  // For a download this is also the name the file gets on the controller.
  std::string name;
};

// `examples/demo.bas` becomes "examples" and "demo.bas", and a bare `demo.bas` becomes "." and
// "demo.bas". With --dir nothing is split: FILE stays whole, including any directories in it.
LocalFile Locate(const Context& ctx, const std::string& file) {
  if (const auto dir = ctx.args().option("dir")) return {*dir, file};
  const fs::path path(file);
  // A path that ends in a separator, such as `examples/`, has no last component and so no name to
  // send.
  if (!path.has_filename()) throw UsageError("FILE must name a file, not a directory");
  const std::string parent = path.parent_path().string();
  return {parent.empty() ? "." : parent, path.filename().string()};
}

// The inline transfer (--text) carries the content as a field of the reply, and fields have
// no escape: a file that holds a "|" comes back cut short and fails its digest. The library
// writes what came before it checks the digest, so the transfer goes to a directory of its own
// beside the target and only a file that passed is moved into place: a failure leaves no file,
// and never spoils one that was there.
std::uint32_t UploadInline(KRO_Link* link, const LocalFile& local, const fs::path& target) {
  // The process id keeps two kroctl processes that fetch into the same directory from sharing a
  // staging directory.
  const fs::path staging = fs::path(local.directory) / (".kroctl-upload-" + std::to_string(getpid()));
  std::error_code error;
  // Clears what an earlier process with the same id may have left. Otherwise create_directory
  // would return false for the existing directory, and that counts as a failure here.
  fs::remove_all(staging, error);
  if (!fs::create_directory(staging, error)) throw ToolError("file upload: cannot write into " + local.directory);
  // The code is kept rather than checked at once, so the staging directory is removed after a
  // failed transfer too.
  const std::uint32_t code = KRO_LinkFileUpload(link, staging.string().c_str(), local.name.c_str());
  if (code == KRO_OK) {
    // NAME may contain directories, which must exist before the move. An error here is overwritten
    // by the rename, which fails itself if the directory is still absent.
    fs::create_directories(target.parent_path(), error);
    fs::rename(staging / local.name, target, error);
  }
  // Cleanup gets an error variable of its own, because `error` still holds the outcome of the
  // rename and is tested below.
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (code == KRO_OK && error) throw ToolError("file upload: cannot write " + target.string() + ": " + error.message());
  return code;
}

// Checks the local directory, connects, then fetches by one of two routes: directly into the
// directory, or with --text through UploadInline. Both yield a library code that is judged here.
void Upload(Context& ctx) {
  // NAME is the controller's name for the file, so it is not split as Locate splits a local path.
  const LocalFile local{ctx.args().option("dir").value_or("."), ctx.args().at(0)};
  std::error_code error;
  if (!fs::is_directory(local.directory, error))
    throw ToolError("file upload: no directory " + local.directory);
  const bool text = ctx.args().flag("text");
  const fs::path target = fs::path(local.directory) / local.name;
  ctx.connect();
  const std::uint32_t code = text ? UploadInline(ctx.link(), local, target)
                                  : KRO_LinkAnyFileUpload(ctx.link(), local.directory.c_str(), local.name.c_str());
  // This must precede the general check, which would report the digest mismatch without the advice
  // to drop --text.
  if (text && code == KRO_E_DIGEST_MISMATCH)
    throw Failure("file upload " + local.name, code,
                  "the inline transfer (--text) cannot carry this file, which holds \"|\" or is not text; "
                  "no file was written: fetch it without --text");
  ctx.check(code, local.name);
  const std::string path = target.string();
  if (ctx.json())
    ctx.out().object(Json::Object({{"file", local.name}, {"path", path}}));
  else
    ctx.out().line(path);
}

// The local file is not examined here; a file that cannot be read shows up in the library's code.
void Download(Context& ctx) {
  const LocalFile local = Locate(ctx, ctx.args().at(0));
  ctx.connect();
  ctx.check(KRO_LinkFileDownload(ctx.link(), local.directory.c_str(), local.name.c_str()), local.name);
  if (ctx.json()) ctx.out().object(Json::Object({{"file", local.name}, {"downloaded", true}}));
}

// Needs a connected context, so callers connect first. It returns only after the code has been
// checked, which lets Info use the text directly.
std::string FileInfo(Context& ctx, const std::string& name, std::int32_t index) {
  const SizedValue info = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetFileInfoSized(ctx.link(), name.c_str(), index, buffer, capacity, length);
  });
  ctx.check(info.code, name);
  return info.value;
}

void Info(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  if (ctx.args().count() > 1) {
    // INDEX is parsed before connecting, so a malformed one is refused without a controller.
    const std::int32_t index = ParseInt32(ctx.args().at(1), "INDEX");
    ctx.connect();
    const std::string value = FileInfo(ctx, name, index);
    if (ctx.json())
      ctx.out().object(Json::Object({{"file", name}, {"index", index}, {"value", NumberOrText(value)}}));
    else
      ctx.out().line(value);
    return;
  }
  ctx.connect();
  const std::string digest = FileInfo(ctx, name, 0);
  const std::string size = FileInfo(ctx, name, 1);
  if (ctx.json()) {
    // The digest is passed as text on purpose: one made up of digits alone would otherwise be at
    // risk of becoming a number. The size does go through NumberOrText.
    ctx.out().object(Json::Object({{"file", name}, {"md5", digest}, {"size", NumberOrText(size)}}));
  } else {
    ctx.out().field("md5", digest);
    ctx.out().field("size", size);
  }
}

// Asks the library for its running count, which arrives as decimal text. Pull calls this
// repeatedly to follow the transfer.
std::uint64_t ReceivedBytes(Context& ctx) {
  const SizedValue count = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetCtrInfoSized(ctx.link(), kro::setting::kReceivedBytes, 0, buffer, capacity, length);
  });
  ctx.check(count.code, "received byte count");
  std::uint64_t value = 0;
  const std::string& text = count.value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "1024" passes, while "1024 B" stops at the space and is
  // refused, as is an empty answer or a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) throw ToolError("pull: unreadable byte count");
  return value;
}

// Starts the transfer, then polls the received count until it reaches the total, the time runs out
// or the user interrupts. Which of the three ended the loop is worked out after it.
void Pull(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& directory = args.at(0);
  const auto seconds = args.option("timeout");
  const double limit = seconds ? ParseSeconds(*seconds, "--timeout") : 60;
  ctx.connect();
  std::uint64_t total = 0;
  ctx.check(KRO_LinkGetKROFiles(ctx.link(), directory.c_str(), &total), directory);
  // The files arrive on the controller's data channel after the answer; the library counts
  // their bytes as it stores them (item 33), against the total the controller announced.
  InstallInterruptHandler();
  ProgressBar bar(stderr, "pull", total);
  const bool show = !args.flag("quiet");
  // The limit covers the whole transfer, not the time since the last byte. A steady clock keeps
  // changes of the system time from stretching or shortening it.
  const auto start = std::chrono::steady_clock::now();
  // Reading once before the loop means an announced total of 0, or files that have already
  // arrived, finish without a pause.
  std::uint64_t received = ReceivedBytes(ctx);
  while (received < total && !Interrupted()) {
    if (show) bar.update(received);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The time is tested before the pause, so the last pause and read may run slightly past the
    // limit.
    if (elapsed.count() >= limit) break;
    SleepUnlessInterrupted(50);
    received = ReceivedBytes(ctx);
  }
  // The bar is finished before any of the outcomes below is reported, so it also ends properly
  // when the command fails.
  if (show) bar.finish(received);
  // An interrupt counts only while bytes are outstanding: at 500 of 800 it is reported, but once
  // all 800 have arrived the command succeeds.
  if (received < total && Interrupted())
    throw Interruption("pull: interrupted after " + std::to_string(received) + " of " + std::to_string(total) +
                       " bytes");
  if (received < total)
    throw ToolError("pull: received " + std::to_string(received) + " of " + std::to_string(total) +
                    " bytes within " + FormatDouble(limit) + " s");
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"directory", directory}, {"total", total}, {"received", received}}));
  } else {
    ctx.out().field("directory", directory);
    ctx.out().field("total", std::to_string(total));
    ctx.out().field("received", std::to_string(received));
  }
}

}  // namespace

// `file upload` and `pull` are wrapped in OneController, with the reason as its last argument,
// because they write into one local directory. `file download` and `file info` write nothing on
// this PC and are listed plainly.
std::vector<Command> FileCommands() {
  return {
      OneController({"file upload", "NAME", "fetch a file from the controller",
       "Fetches controller file NAME into the directory --dir (default: the current one),\n"
       "checked by its MD5 digest, and prints the local path.\n"
       "Any content is fetched; --text uses the inline transfer meant for text files without\n"
       "\"|\" (refused while the controller is locked): a file it cannot carry is refused\n"
       "and leaves no file behind. The directory must exist.",
       {"kroctl file upload demo.bas --dir ./backup"},
       {{"dir", "DIR", "local directory"}, {"text", "", "inline text transfer"}}, 1, 1, Upload},
       "it fetches into one directory on this PC"),
      {"file download", "FILE", "send a file to the controller",
       "Sends local FILE to the controller under its last path component (or, with --dir,\n"
       "sends DIR/FILE under the name FILE). The controller checks it by its MD5 digest.\n"
       "Prints nothing on success.",
       {"kroctl file download examples/demo.bas"}, {{"dir", "DIR", "local directory"}}, 1, 1, Download},
      {"file info", "NAME [INDEX]", "show a controller file's digest and size",
       "Without INDEX prints \"md5: DIGEST\" and \"size: BYTES\" of controller file NAME; with\n"
       "INDEX prints that item alone (0 the digest, 1 the size, others as the controller\n"
       "defines).",
       {"kroctl file info demo.bas"}, {}, 1, 2, Info},
      OneController({"pull", "DIR", "fetch all the controller's files",
       "Asks the controller to push all its files into DIR (created when missing; its parent\n"
       "must exist) and shows a progress bar on standard error until the announced total\n"
       "has arrived, or fails after --timeout SECONDS (default 60). Then prints the directory,\n"
       "the announced total and the bytes received.",
       {"kroctl pull ./controller-files"},
       {{"timeout", "SECONDS", "give up after SECONDS"}}, 1, 1, Pull, 0},
       "it fetches the controller's files into one directory on this PC"),
  };
}

}  // namespace kro::cli
