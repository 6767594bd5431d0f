// Files: file upload|download|info, pull. In the library's words an upload goes from the
// controller to the PC and a download from the PC to the controller; kroctl keeps them.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>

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
  std::string directory;
  std::string name;
};

LocalFile Locate(const Context& ctx, const std::string& file) {
  if (const auto dir = ctx.args().option("dir")) return {*dir, file};
  const fs::path path(file);
  if (!path.has_filename()) throw UsageError("FILE must name a file, not a directory");
  const std::string parent = path.parent_path().string();
  return {parent.empty() ? "." : parent, path.filename().string()};
}

void Upload(Context& ctx) {
  const LocalFile local{ctx.args().option("dir").value_or("."), ctx.args().at(0)};
  std::error_code error;
  if (!fs::is_directory(local.directory, error))
    throw ToolError("file upload: no directory " + local.directory);
  const bool text = ctx.args().flag("text");
  ctx.connect();
  const std::uint32_t code = text ? KRO_FileUpload(local.directory.c_str(), local.name.c_str())
                                  : KRO_AnyFileUpload(local.directory.c_str(), local.name.c_str());
  ctx.check(code, local.name);
  const std::string path = (fs::path(local.directory) / local.name).string();
  if (ctx.json())
    ctx.out().object(Json::Object({{"file", local.name}, {"path", path}}));
  else
    ctx.out().line(path);
}

void Download(Context& ctx) {
  const LocalFile local = Locate(ctx, ctx.args().at(0));
  ctx.connect();
  ctx.check(KRO_FileDownload(local.directory.c_str(), local.name.c_str()), local.name);
  if (ctx.json()) ctx.out().object(Json::Object({{"file", local.name}, {"downloaded", true}}));
}

std::string FileInfo(Context& ctx, const std::string& name, std::int32_t index) {
  std::uint32_t length = 0;
  ctx.check(KRO_GetFileInfo(name.c_str(), index, TextBuffer(), &length), name);
  return TextOf(length);
}

void Info(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  if (ctx.args().count() > 1) {
    const std::int32_t index = ParseInt32(ctx.args().at(1), "INDEX");
    ctx.connect();
    const std::string value = FileInfo(ctx, name, index);
    if (ctx.json())
      ctx.out().object(Json::Object({{"file", name}, {"index", index}, {"value", value}}));
    else
      ctx.out().line(value);
    return;
  }
  ctx.connect();
  const std::string digest = FileInfo(ctx, name, 0);
  const std::string size = FileInfo(ctx, name, 1);
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"file", name}, {"md5", digest}, {"size", size}}));
  } else {
    ctx.out().field("md5", digest);
    ctx.out().field("size", size);
  }
}

std::uint64_t ReceivedBytes(Context& ctx) {
  std::uint32_t length = 0;
  ctx.check(KRO_GetCtrInfo(kro::setting::kReceivedBytes, 0, TextBuffer(), &length), "received byte count");
  std::uint64_t value = 0;
  const char* text = TextBuffer();
  const auto [end, error] = std::from_chars(text, text + length, value);
  if (error != std::errc() || end != text + length) throw ToolError("pull: unreadable byte count");
  return value;
}

void Pull(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& directory = args.at(0);
  const auto seconds = args.option("timeout");
  const double limit = seconds ? ParseDouble(*seconds, "--timeout") : 60;
  ctx.connect();
  std::uint64_t total = 0;
  ctx.check(KRO_GetKROFiles(directory.c_str(), &total), directory);
  // The files arrive on the controller's data channel after the answer; the library counts
  // their bytes as it stores them (item 33), against the total the controller announced.
  InstallInterruptHandler();
  ProgressBar bar(stderr, "pull", total);
  const bool show = !args.flag("quiet");
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t received = ReceivedBytes(ctx);
  while (received < total && !Interrupted()) {
    if (show) bar.update(received);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() >= limit) break;
    SleepUnlessInterrupted(50);
    received = ReceivedBytes(ctx);
  }
  if (show) bar.finish(received);
  if (received < total)
    throw ToolError("pull: received " + std::to_string(received) + " of " + std::to_string(total) +
                    " bytes" + (Interrupted() ? "" : " within " + FormatDouble(limit) + " s"));
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"directory", directory}, {"total", total}, {"received", received}}));
  } else {
    ctx.out().field("directory", directory);
    ctx.out().field("total", std::to_string(total));
    ctx.out().field("received", std::to_string(received));
  }
}

}  // namespace

std::vector<Command> FileCommands() {
  return {
      {"file upload", "NAME", "fetch a file from the controller",
       "Fetches controller file NAME into the directory --dir (default: the current one),\n"
       "checked by its MD5 digest, and prints the local path.\n"
       "Any content is fetched; --text uses the inline transfer meant for text files without\n"
       "\"|\" (refused while the controller is locked). The directory must exist.",
       {"kroctl file upload demo.bas --dir ./backup"},
       {{"dir", "DIR", "local directory"}, {"text", "", "inline text transfer"}}, 1, 1, Upload},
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
      {"pull", "DIR", "fetch all the controller's files",
       "Asks the controller to push all its files into DIR (created when missing; its parent\n"
       "must exist) and shows a progress bar on standard error until the announced total\n"
       "has arrived, or fails after --timeout SECONDS (default 60). Then prints the directory,\n"
       "the announced total and the bytes received.",
       {"kroctl pull ./controller-files"},
       {{"timeout", "SECONDS", "give up after SECONDS"}, {"quiet", "", "no progress bar"}}, 1, 1, Pull, 0},
  };
}

}  // namespace kro::cli
