#include "controller.h"

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>

namespace kro::view {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a console keeps of a task's output for a page that joins later: the latest part.
constexpr std::size_t kConsoleKeep = 64 * 1024;
// The tasks kept and shown: task names come from the controller, and one that reports ever
// new ones must not grow the view without end. A controller runs far fewer at once.
constexpr std::size_t kMostTasks = 256;
// The longest wait between two connect attempts.
constexpr milliseconds kBackoffMax{8000};
constexpr milliseconds kBackoffFirst{250};
// How often the supervisor probes the command link, and how long a probe may take.
constexpr milliseconds kProbeEvery{1000};
constexpr std::uint32_t kProbeTimeoutMs = 2000;
// Samples that stop for this long (or three periods, when longer) show the controller as not
// answering; for twice as long, its links are closed and opened again.
constexpr milliseconds kStaleAfter{2000};

std::string Number(double value) {
  if (value != value || value == 1.0 / 0.0 || value == -1.0 / 0.0) return "null";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(15);
  out << value;
  return out.str();
}

std::string ResultText(std::uint32_t code) {
  char text[256];
  std::uint32_t length = 0;
  KRO_GetResultText(code, text, sizeof text, &length);
  return std::string(text, std::min<std::uint32_t>(length, sizeof text - 1));
}

// A setting the library answers, or the controller; "" when it cannot be read.
std::string Setting(KRO_Link* link, std::int32_t item) {
  char value[512];
  std::uint32_t length = 0;
  if (KRO_LinkGetCtrInfoSized(link, item, 0, value, sizeof value, &length) != KRO_OK) return "";
  return std::string(value, length);
}

// The codes of a link that carried no answer, as against a controller that refused.
bool Unanswered(std::uint32_t code) {
  return code == KRO_E_COMMUNICATION || code == KRO_E_LINK_DOWN || code == KRO_E_NOT_CONNECTED ||
         code == KRO_E_LINK_CLOSING || code == KRO_E_SEND_LOCK_BUSY;
}

template <typename T>
std::string JsonArray(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence passes; anything else is one replacement character a byte,
    // since a browser drops a WebSocket whose text is not UTF-8. The second byte's range
    // excludes the overlong forms, the surrogates and what lies beyond U+10FFFF.
    const std::size_t need = c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c < 0xf5 ? 4 : 0;
    const unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    bool whole = need != 0 && i + need <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
    for (std::size_t k = 2; whole && k < need; ++k) whole = (bytes[i + k] & 0xc0) == 0x80;
    if (whole) {
      out.append(text, i, need);
      i += need;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out + "\"";
}

Controller::Controller(int index, std::string host, std::string port, std::uint32_t connectTimeoutMs)
    : index_(index),
      host_(std::move(host)),
      port_(std::move(port)),
      label_(host_.find(':') != std::string::npos ? "[" + host_ + "]:" + port_ : host_ + ":" + port_),
      connectTimeoutMs_(connectTimeoutMs) {}

Controller::~Controller() { stop(); }

void Controller::start() {
  KRO_LinkOptions options{};
  options.size = sizeof options;
  KRO_LinkDefaultOptions(&options);
  options.connectTimeoutMs = connectTimeoutMs_;
  options.probeTimeoutMs = kProbeTimeoutMs;
  if (KRO_LinkCreate(&options, &commandLink_) != KRO_OK || KRO_LinkCreate(&options, &sampleLink_) != KRO_OK)
    throw std::runtime_error("cannot create a link handle for " + label_);
  // No diagnostic handler: a handle's lines then go nowhere, and the library makes none (with
  // one, it would compose a line holding a task's whole gathered output at each message).
  // The handlers are in place before the first connect, so nothing reported after it is missed.
  KRO_LinkSetEventHandler(commandLink_, EventHandler, this);
  KRO_LinkSetEventHandler(sampleLink_, DrainHandler, this);
  supervisor_ = std::thread([this] { supervise(); });
  worker_ = std::thread([this] { work(); });
}

void Controller::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !supervisor_.joinable() && !worker_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  jobsArrived_.notify_all();
  // Closing the links ends a read that a thread is blocked in on a controller that does not
  // answer; the threads then see stopping_ and end.
  if (sampleLink_) KRO_LinkSockDisconnect(sampleLink_);
  if (commandLink_) KRO_LinkSockDisconnect(commandLink_);
  if (supervisor_.joinable()) supervisor_.join();
  if (worker_.joinable()) worker_.join();
  if (commandLink_) KRO_LinkDestroy(commandLink_);
  if (sampleLink_) KRO_LinkDestroy(sampleLink_);
  commandLink_ = sampleLink_ = nullptr;
}

bool Controller::waitFor(milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

std::string Controller::detailOf(KRO_Link* link, std::uint32_t code) {
  char detail[1024];
  std::uint32_t length = 0;
  // A controller's refusal is explained by its LastError, which may come just after the reply.
  const bool controllerCode = (code & 0xff000000u) != 0x90000000u;
  if (KRO_LinkGetDetail(link, controllerCode ? 500 : 0, detail, sizeof detail, &length) == KRO_OK && length > 0)
    return std::string(detail, length);
  return ResultText(code);
}

bool Controller::connectLinks() {
  std::uint32_t code = KRO_LinkSockConnect(commandLink_, host_.c_str(), port_.c_str(), 0);
  if (code != KRO_OK) {
    setConnection("down", detailOf(commandLink_, code));
    return false;
  }
  code = KRO_LinkSockConnect(sampleLink_, host_.c_str(), port_.c_str(), 0);
  if (code != KRO_OK) {
    setConnection("down", "sample link: " + detailOf(sampleLink_, code));
    KRO_LinkSockDisconnect(commandLink_);
    return false;
  }
  const std::string lock = Setting(commandLink_, KRO_ITEM_LOCK_STATE);
  const std::string status = Setting(commandLink_, KRO_ITEM_CONTROLLER_STATUS);
  std::lock_guard<std::mutex> guard(mutex_);
  lock_ = lock;
  if (!status.empty()) status_ = status;
  emit("{\"type\":\"lock\",\"c\":" + std::to_string(index_) + ",\"lock\":" + JsonString(lock_) + "}");
  emit("{\"type\":\"status\",\"c\":" + std::to_string(index_) + ",\"status\":" + JsonString(status_) + "}");
  return true;
}

void Controller::closeLinks() {
  KRO_LinkSockDisconnect(sampleLink_);
  KRO_LinkSockDisconnect(commandLink_);
}

void Controller::setConnection(const std::string& state, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ == state && connectionDetail_ == detail) return;
  if (state == "down" && (connection_ == "up" || connection_ == "not answering")) ++drops_;
  if (state == "up" && connection_ != "not answering" && drops_ > 0) backSinceMs_ = NowMs();
  connection_ = state;
  connectionDetail_ = detail;
  emitConnection();
}

void Controller::emitConnection() {
  emit("{\"type\":\"connection\",\"c\":" + std::to_string(index_) + ",\"state\":" + JsonString(connection_) +
       ",\"detail\":" + JsonString(connectionDetail_) + ",\"drops\":" + std::to_string(drops_) +
       ",\"backSince\":" + std::to_string(backSinceMs_) + "}");
}

void Controller::supervise() {
  milliseconds backoff = kBackoffFirst;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    if (connectLinks()) {
      backoff = kBackoffFirst;
      const std::uint64_t generation = ++generation_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lastSample_ = Clock::now();
        // A failure of the links before is no failure of these; the new sampler reports its own.
        if (!sampleError_.empty()) {
          sampleError_.clear();
          emit("{\"type\":\"sampleError\",\"c\":" + std::to_string(index_) + ",\"text\":\"\"}");
        }
      }
      setConnection("up", "");
      sampler_ = std::thread([this, generation] { sample(generation); });
      std::string why;
      while (waitFor(kProbeEvery)) {
        const std::uint32_t probe = KRO_LinkIsSockConnect(commandLink_);
        if (probe != KRO_OK) {
          why = "the link dropped: " + ResultText(probe);
          break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        const bool sampling = !request_.axes.empty() || !request_.globals.empty();
        const milliseconds stale =
            std::max(kStaleAfter, milliseconds(3000 / std::max(1u, request_.rateHz)));
        const auto quiet = Clock::now() - lastSample_;
        lock.unlock();
        if (sampling && quiet > 2 * stale) {
          why = "the controller stopped answering";
          break;
        }
        if (sampling && quiet > stale) setConnection("not answering", "no samples for " +
            std::to_string(std::chrono::duration_cast<milliseconds>(quiet).count() / 1000) + " s");
      }
      ++generation_;  // the sampler ends at its next turn
      wake_.notify_all();
      closeLinks();
      sampler_.join();
      if (why.empty()) break;  // stopping
      setConnection("down", why);
    }
    if (!waitFor(backoff)) break;
    backoff = std::min(backoff * 2, kBackoffMax);
  }
}

void Controller::sample(std::uint64_t generation) {
  SampleRequest request;
  std::uint64_t version = ~std::uint64_t{0};
  std::vector<double> first, second, globals;
  std::uint32_t lastFailure = KRO_OK;
  std::string lastError;
  auto next = Clock::now();
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_until(lock, next, [&] { return stopping_ || generation_ != generation || version != requestVersion_; });
      if (stopping_ || generation_ != generation) return;
      if (version != requestVersion_) {
        request = request_;
        version = requestVersion_;
        next = Clock::now();
      }
      if (request.axes.empty() && request.globals.empty()) {
        next = Clock::now() + std::chrono::hours(1);
        continue;
      }
    }
    const auto period = std::chrono::microseconds(1000000 / std::clamp(request.rateHz, 1u, 200u));
    next += period;
    // A read that took longer than a period does not make the next ones come in a burst.
    if (next < Clock::now()) next = Clock::now() + period;
    const double at = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    const auto count = static_cast<std::uint32_t>(request.axes.size());
    first.assign(count, 0);
    second.assign(count, 0);
    const std::uint32_t axesCode =
        count ? KRO_LinkGetAxesPosInfo(sampleLink_, request.axes.data(), first.data(), second.data(), count) : KRO_OK;
    globals.assign(request.globals.size(), 0);
    std::uint32_t globalsCode = KRO_OK;
    // Each run of consecutive numbers is one read.
    for (std::size_t i = 0; globalsCode == KRO_OK && i < request.globals.size();) {
      std::size_t j = i + 1;
      while (j < request.globals.size() && request.globals[j] == request.globals[j - 1] + 1) ++j;
      globalsCode = KRO_LinkCtrlGetGlobalVars(sampleLink_, 0, request.globals[i], static_cast<std::uint32_t>(j - i),
                                              globals.data() + i);
      i = j;
    }
    // The same failure again keeps its text: the controller's reason is waited for once only,
    // not at every sample.
    const bool axesFailed = axesCode != KRO_OK;
    const std::uint32_t failure = axesFailed ? axesCode : globalsCode;
    if (failure != lastFailure) {
      lastFailure = failure;
      lastError = failure == KRO_OK ? "" : (axesFailed ? "axes: " : "globals: ") + detailOf(sampleLink_, failure);
      std::lock_guard<std::mutex> lock(mutex_);
      // Links that are being closed fail every read: that is no news once they are replaced.
      if (generation_ == generation) {
        sampleError_ = lastError;
        emit("{\"type\":\"sampleError\",\"c\":" + std::to_string(index_) + ",\"text\":" + JsonString(lastError) + "}");
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != generation || version != requestVersion_) continue;
    // A refusal is an answer: only a link that carries none makes the controller "not answering".
    if (!Unanswered(axesCode) && !Unanswered(globalsCode)) {
      lastSample_ = Clock::now();
      if (connection_ == "not answering") {
        connection_ = "up";
        connectionDetail_.clear();
        emitConnection();
      }
    }
    // A dead link fails at once: its reads must not spin. A refusal keeps the rate.
    if (Unanswered(axesCode) || Unanswered(globalsCode)) next = std::max(next, Clock::now() + milliseconds(200));
    if (count && !axesFailed) {
      rows_.push_back(at);
      for (std::uint32_t i = 0; i < count; ++i) {
        rows_.push_back(first[i]);
        rows_.push_back(second[i]);
      }
    }
    if (!request.globals.empty() && globalsCode == KRO_OK) {
      globalValues_ = globals;
      globalsFresh_ = true;
    }
  }
}

void Controller::setSampling(SampleRequest request) {
  request.rateHz = std::clamp(request.rateHz, 1u, 200u);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows of the old request leave with their own axes.
    flushRows();
    globalsFresh_ = false;
    request_ = std::move(request);
    ++requestVersion_;
    // The quiet stretch is measured from here: without a request nothing was read, and that
    // is no sign of a controller that stopped answering.
    lastSample_ = Clock::now();
    emit("{\"type\":\"sampling\",\"c\":" + std::to_string(index_) + ",\"axes\":" + JsonArray(request_.axes) +
         ",\"globals\":" + JsonArray(request_.globals) + ",\"rate\":" + std::to_string(request_.rateHz) + "}");
  }
  wake_.notify_all();
}

void Controller::flushRows() {
  if (rows_.empty()) return;
  std::string rows;
  const std::size_t width = 1 + 2 * request_.axes.size();
  for (std::size_t r = 0; r + width <= rows_.size(); r += width) {
    rows += rows.empty() ? "[" : ",[";
    for (std::size_t k = 0; k < width; ++k) rows += (k ? "," : "") + Number(rows_[r + k]);
    rows += "]";
  }
  emit("{\"type\":\"samples\",\"c\":" + std::to_string(index_) + ",\"axes\":" + JsonArray(request_.axes) +
       ",\"rows\":[" + rows + "]}");
  rows_.clear();
}

void Controller::emit(std::string json) {
  // Held by the caller: mutex_. A page that is not read grows nothing here beyond a bound.
  if (outbox_.size() >= 100000) outbox_.pop_front();
  outbox_.push_back(std::move(json));
}

std::vector<std::string> Controller::take(std::string* snapshot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (snapshot) *snapshot = snapshotLocked();
  flushRows();
  if (globalsFresh_) {
    std::string values = "[";
    for (std::size_t i = 0; i < globalValues_.size(); ++i) values += (i ? "," : "") + Number(globalValues_[i]);
    outbox_.push_back("{\"type\":\"globals\",\"c\":" + std::to_string(index_) + ",\"globals\":" +
                      JsonArray(request_.globals) + ",\"values\":" + values + "]}");
    globalsFresh_ = false;
  }
  std::vector<std::string> out(std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
  outbox_.clear();
  return out;
}

std::string Controller::snapshotLocked() {
  std::string tasks = "{", consoles = "{";
  for (const auto& [task, state] : tasks_) tasks += (tasks.size() > 1 ? "," : "") + JsonString(task) + ":" + JsonString(state);
  for (const auto& [task, text] : consoles_)
    consoles += (consoles.size() > 1 ? "," : "") + JsonString(task) + ":" + JsonString(text);
  const std::string c = std::to_string(index_);
  return "{\"type\":\"controller\",\"c\":" + c + ",\"label\":" + JsonString(label_) +
         ",\"connection\":{\"type\":\"connection\",\"c\":" + c + ",\"state\":" + JsonString(connection_) +
         ",\"detail\":" + JsonString(connectionDetail_) + ",\"drops\":" + std::to_string(drops_) +
         ",\"backSince\":" + std::to_string(backSinceMs_) + "},\"status\":" + JsonString(status_) +
         ",\"lock\":" + JsonString(lock_) + ",\"errorCode\":" + JsonString(errorCode_) +
         ",\"errorText\":" + JsonString(errorText_) + ",\"sampleError\":" + JsonString(sampleError_) + ",\"tasks\":" + tasks + "},\"consoles\":" + consoles +
         "},\"sampling\":{\"axes\":" + JsonArray(request_.axes) + ",\"globals\":" + JsonArray(request_.globals) +
         ",\"rate\":" + std::to_string(request_.rateHz) + "}}";
}

void KRO_CALL Controller::EventHandler(void* user, std::uint32_t kind, const char* name, const char* text,
                                       std::uint32_t length) {
  auto* self = static_cast<Controller*>(user);
  self->onEvent(kind, name, text, length);
  if (kind == KRO_EVENT_TASK_MESSAGE && name) Drain(self->commandLink_, name, self->commandDrain_);
}

void KRO_CALL Controller::DrainHandler(void* user, std::uint32_t kind, const char* name, const char*, std::uint32_t) {
  auto* self = static_cast<Controller*>(user);
  if (kind == KRO_EVENT_TASK_MESSAGE && name) Drain(self->sampleLink_, name, self->sampleDrain_);
}

// A handler may make the query calls; this one sends nothing, the library answers it. Output
// that arrives between two tries joins the pile, so the buffer grows to the length reported
// until the whole pile fits and is taken away.
void Controller::Drain(KRO_Link* link, const char* task, std::string& buffer) {
  if (buffer.empty()) buffer.resize(4096);
  std::uint32_t length = 0;
  while (KRO_LinkGetPrgInfoSized(link, task, KRO_PRGINFO_MESSAGES, buffer.data(),
                                 static_cast<std::uint32_t>(buffer.size()), &length) == KRO_E_BUFFER_TOO_SMALL &&
         length > buffer.size())
    buffer.resize(length);
}

// On the command link's listener thread: it only records and queues, and returns at once.
void Controller::onEvent(std::uint32_t kind, const char* name, const char* text, std::uint32_t length) {
  const std::string who = name ? name : "";
  const std::string what = text ? std::string(text, length) : std::string();
  const std::string c = std::to_string(index_);
  std::lock_guard<std::mutex> lock(mutex_);
  const bool task = kind == KRO_EVENT_TASK_MESSAGE || kind == KRO_EVENT_TASK_STATE;
  if (task && tasks_.size() >= kMostTasks && !tasks_.count(who)) return;
  switch (kind) {
    case KRO_EVENT_TASK_MESSAGE: {
      std::string& console = consoles_[who];
      console += what;
      if (console.size() > kConsoleKeep) console.erase(0, console.size() - kConsoleKeep);
      if (!tasks_.count(who)) tasks_[who] = "";
      emit("{\"type\":\"output\",\"c\":" + c + ",\"task\":" + JsonString(who) + ",\"text\":" + JsonString(what) + "}");
      break;
    }
    case KRO_EVENT_TASK_STATE:
      tasks_[who] = what;
      emit("{\"type\":\"task\",\"c\":" + c + ",\"task\":" + JsonString(who) + ",\"state\":" + JsonString(what) + "}");
      break;
    case KRO_EVENT_LAST_ERROR:
      errorCode_ = who;
      errorText_ = what;
      emit("{\"type\":\"error\",\"c\":" + c + ",\"code\":" + JsonString(who) + ",\"text\":" + JsonString(what) + "}");
      break;
    case KRO_EVENT_CONTROLLER_STATUS:
      status_ = what;
      emit("{\"type\":\"status\",\"c\":" + c + ",\"status\":" + JsonString(what) + "}");
      break;
    default: break;
  }
}

void Controller::submit(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      job.done = nullptr;
    }
  }
  if (job.done) {
    job.done(KRO_E_LINK_CLOSING, "kro-view is stopping");
    return;
  }
  jobsArrived_.notify_one();
}

void Controller::work() {
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobsArrived_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        for (Job& left : jobs_) left.done(KRO_E_LINK_CLOSING, "kro-view is stopping");
        jobs_.clear();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::uint32_t code = KRO_OK;
    std::string text = runJob(job, code);
    job.done(code, std::move(text));
  }
}

std::string Controller::runJob(const Job& job, std::uint32_t& code) {
  switch (job.action) {
    case Action::Compile: code = KRO_LinkRtCompile(commandLink_, job.name.c_str()); break;
    case Action::Run: code = KRO_LinkRtRun(commandLink_, job.name.c_str()); break;
    case Action::Stop: code = KRO_LinkRtStop(commandLink_, job.name.c_str()); break;
    case Action::SetGlobal: code = KRO_LinkCtrlSetGlobalVars(commandLink_, 0, static_cast<std::uint32_t>(job.global), 1, &job.value); break;
  }
  return code == KRO_OK ? "ok" : detailOf(commandLink_, code);
}

}  // namespace kro::view
