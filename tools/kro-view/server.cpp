/*
 * Serves the page's files over HTTP, pushes what the controllers gather to open pages over
 * websockets, and hands control requests to the controllers. Server::accept gives a new connection
 * to an HttpSession, which answers one request after another or, on an upgrade to /ws, passes its
 * socket to a WsSession. A timer drains the controllers through flush, which sends one shared
 * batch to the joined pages. State is used without locks on the one thread that runs the
 * io_context; a controller's worker gets back there with asio::post. Sessions live through the
 * shared_ptr in their pending handlers, while Server keeps weak ones.
 */
#include "server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kro::view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How often what the controllers gathered goes out to the pages: often enough that output
// reads as live, seldom enough that 200 samples a second travel as a few messages.
constexpr std::chrono::milliseconds kFlushEvery{50};
// A page that reads nothing is let go once this many bytes wait for it. Every page is sent
// the same batches, shared, so the bound is what one page's lag may hold: 8 MiB is many
// seconds of the busiest output at the flush rate, far beyond what a page that reads lags by,
// and a few stuck pages still cost little.
constexpr std::size_t kMostQueuedBytes = 8u << 20;
// The page sends only short lines ("sample c=0&axes=...", at most a few hundred bytes).
constexpr std::size_t kLongestRequest = 4096;
// How long the accept loop rests after a failed accept (no file descriptor left, say), so that
// it does not spin on an error that persists.
constexpr std::chrono::milliseconds kAcceptRetry{100};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the page's file " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form field: '+' is a blank and %XX a byte. An escape that is cut short or not
// hexadecimal stays in the text as it is, so "%4" comes out unchanged.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      // "%2C" gives 2 * 16 + 12 = 44, a comma. The step of 2 and the loop's own step together pass
      // the three characters.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "0,1,5" as numbers within [low, high]; false for anything else. An empty text is no number.
template <typename T>
bool ParseList(const std::string& text, long low, long high, std::vector<T>& out) {
  out.clear();
  // True with no numbers in out, so a caller that needs exactly one must check the size as well.
  if (text.empty()) return true;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find(',', from);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(from, end - from);
    char* stop = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long value = std::strtol(word.c_str(), &stop, 10);
    // The empty word catches "1,,2" and the trailing comma of "1,", and stop catches "5x", where
    // strtol ends early. After a false return out may hold the numbers read so far, so callers
    // discard it.
    if (word.empty() || *stop != '\0' || errno != 0 || value < low || value > high) return false;
    out.push_back(static_cast<T>(value));
    // Bounds how much one request can ask for: a 65th number refuses the whole list.
    if (out.size() > 64) return false;
    from = end + 1;
  }
  return true;
}

// Copies nothing: the view is valid as long as the request whose field it shows.
std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

// Reads with the classic locale, so the decimal sign is a point whatever the user's settings.
std::optional<double> ParseNumber(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  // Reading must end at the end of the text, which refuses "1.5x" and also "1.5 " with a trailing
  // blank. A number too large for a double sets the fail bit and is refused too.
  if (text.empty() || in.fail() || !in.eof()) return std::nullopt;
  return value;
}

}  // namespace

// Splits a form body into its fields. The split comes before the decoding, so an encoded "%26" or
// "%3D" in a value does not cut it.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t from = 0;
  while (from < body.size()) {
    std::size_t end = body.find('&', from);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair(body.data() + from, end - from);
    const std::size_t equals = pair.find('=');
    // A piece without '=' is dropped, and a name given twice keeps its last value.
    if (equals != std::string_view::npos) fields[Decoded(pair.substr(0, equals))] = Decoded(pair.substr(equals + 1));
    from = end + 1;
  }
  return fields;
}

// Reads the five files into memory once, and requests are answered from the map alone. A request
// path is thus just a key and does not reach the file system, and a file changed on disk shows
// after a restart. A missing file throws.
std::map<std::string, StaticFile> LoadPageFiles(const std::string& directory) {
  const std::pair<const char*, const char*> names[] = {
      {"index.html", "text/html; charset=utf-8"},     {"app.js", "text/javascript; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},         {"uPlot.iife.min.js", "text/javascript; charset=utf-8"},
      {"uPlot.min.css", "text/css; charset=utf-8"}};
  std::map<std::string, StaticFile> files;
  for (const auto& [name, type] : names) files["/" + std::string(name)] = {type, ReadWhole(directory + "/" + name)};
  files["/"] = files["/index.html"];
  return files;
}

// ---- One open page ------------------------------------------------------------------------

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}

  void accept(http::request<http::string_body> request) {
    // Sets Beast's limits for the handshake and for idle connections, with pings that keep a quiet
    // page connected.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kLongestRequest);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      // Joining waits for the handshake, since no message can be written before it. It also comes
      // ahead of the first read, and it queues the state of the controllers as the page's first
      // message.
      self->server_.join(self);
      self->read();
    });
  }

  // Queues a message and starts writing if nothing is under way. Beast allows one write at a time
  // on a stream, so the others wait in queue_ for write's handler.
  void send(std::shared_ptr<const std::string> message) {
    if (closed_) return;
    // What waits behind the message being written is counted, so that a page's first message
    // (the state of every controller, which may be long) never lets it go by itself.
    if (!queue_.empty() && queuedBytes_ - queue_.front()->size() + message->size() > kMostQueuedBytes) {
      // With a hello of 20 MiB being written and 8 MiB of batches behind it, one more byte ends
      // the session, while the hello itself does not count. A message that finds the queue empty
      // is taken whatever its size.
      close();
      return;
    }
    queuedBytes_ += message->size();
    queue_.push_back(std::move(message));
    // A size of 1 means that no write was under way; otherwise the handler of the current one will
    // reach this message.
    if (queue_.size() == 1) write();
  }

  // Closes the socket without the websocket goodbye, which makes the pending read fail, and its
  // handler then leaves the server. Leaving from here would erase from the server's list while
  // flush or stop is walking through it.
  void close() {
    if (closed_) return;
    closed_ = true;
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // The buffer points into the front message, so that message stays in the queue until its write
  // has ended.
  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        // Further sends are ignored from here on; taking the session off the server's list is left
        // to the read handler.
        self->closed_ = true;
        return;
      }
      self->queuedBytes_ -= self->queue_.front()->size();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  // Keeps a read open for as long as the page is connected, which is also how a page that goes
  // away is noticed.
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        self->closed_ = true;
        self->server_.leave(self.get());
        return;
      }
      self->received(beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to the buffer, so without this the next message would arrive glued to
      // the last.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // The one request a page sends on its socket: what to sample on a controller,
  // "sample c=0&axes=0,1&globals=10,11&rate=50". It changes what is read, never the controller.
  void received(const std::string& text) {
    constexpr std::string_view verb = "sample ";
    if (text.compare(0, verb.size(), verb) != 0) return;
    // A field that is missing reads as empty. That refuses the request for c and rate, which need
    // exactly one number, but for axes and globals it means that none are sampled. One bad field
    // drops the whole request, so the sampling is not changed halfway.
    auto fields = ParseForm(text.substr(verb.size()));
    std::vector<int> index;
    SampleRequest request;
    std::vector<long> rate;
    if (!ParseList(fields["c"], 0, 1000, index) || index.size() != 1 ||
        !ParseList(fields["axes"], 0, 1023, request.axes) ||
        !ParseList(fields["globals"], 0, 1 << 20, request.globals) || !ParseList(fields["rate"], 1, 200, rate) ||
        rate.size() != 1)
      return;
    request.rateHz = static_cast<unsigned>(rate[0]);
    // An index up to 1000 passes the parse, so the controller may still not exist.
    if (Controller* controller = server_.controller(static_cast<std::size_t>(index[0])))
      controller->setSampling(std::move(request));
  }

  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // the one being written first
  // Sum of the sizes in queue_, the message being written included; send subtracts that one again.
  std::size_t queuedBytes_ = 0;
  bool closed_ = false;
};

// ---- One HTTP connection ------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  // Waits for the next request on the connection. A parser serves a single message, so a new one
  // is made, while buffer_ is kept because it may already hold the start of the following request.
  void read() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    // Covers the whole request, and so also the idle time between two requests of a connection
    // kept open.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      // Returning without a new operation releases the last shared_ptr, which ends the session and
      // closes its socket.
      if (error) return;
      self->handle(self->parser_->release());
    });
  }

 private:
  using Response = http::response<http::string_body>;

  void handle(http::request<http::string_body> request) {
    const Access& access = server_.access();
    // Comes before the routing, so page files, websocket and control requests all pass it. A page
    // of another site whose name resolves to this address still sends its own name as Host.
    if (!access.hostAllowed(View(request[http::field::host])))
      return reply(request, http::status::forbidden, "text/plain", "refused: this is not the address kro-view serves\n");
    if (websocket::is_upgrade(request)) {
      if (request.target() != "/ws") return reply(request, http::status::not_found, "text/plain", "no such page\n");
      // Browsers let a page of any site open a websocket to any address, but they send the page's
      // origin along, so it is checked here.
      if (!access.originAllowed(View(request[http::field::origin])))
        return reply(request, http::status::forbidden, "text/plain", "refused: another site's page\n");
      // The 30 seconds set for reading a request must not apply to a page that stays open;
      // WsSession sets limits of its own.
      stream_.expires_never();
      std::make_shared<WsSession>(server_, stream_.release_socket())->accept(std::move(request));
      return;
    }
    const std::string target(request.target());
    // Drops the query: "/index.html?x=1" looks up "/index.html". Without a '?' the find gives npos
    // and the whole target stays.
    const std::string path = target.substr(0, target.find('?'));
    if (request.method() == http::verb::get || request.method() == http::verb::head) {
      if (const StaticFile* file = server_.file(path)) return reply(request, http::status::ok, file->type, file->content);
      return reply(request, http::status::not_found, "text/plain", "no such page\n");
    }
    constexpr std::string_view control = "/control/";
    // Without --allow-control there is no control route at all: its paths are unknown pages.
    if (request.method() != http::verb::post || !access.controlAllowed() || path.compare(0, control.size(), control) != 0)
      return reply(request, http::status::not_found, "text/plain", "no such page\n");
    if (!access.originAllowed(View(request[http::field::origin])))
      return reply(request, http::status::forbidden, "text/plain", "refused: another site's page\n");
    // A form on another site's page cannot add a header like this one, which is why the token is
    // not taken from a form field.
    if (!access.tokenMatches(View(request["X-Kro-Token"])))
      return reply(request, http::status::forbidden, "text/plain", "refused: no or a wrong control token\n");
    // "/control/run" leaves "run". The path is a copy of its own, so it outlives the request moved
    // away here.
    controlRequest(std::move(request), path.substr(control.size()));
  }

  // Checks the fields, then hands a job to the controller and returns without waiting for it. Bad
  // fields get 400 and an unknown action 404 before anything is submitted.
  void controlRequest(http::request<http::string_body> request, const std::string& action) {
    auto fields = ParseForm(request.body());
    std::vector<int> index;
    Controller* controller = nullptr;
    if (ParseList(fields["controller"], 0, 1000, index) && index.size() == 1)
      controller = server_.controller(static_cast<std::size_t>(index[0]));
    if (!controller) return reply(request, http::status::bad_request, "text/plain", "no such controller\n");
    Controller::Job job;
    if (action == "compile" || action == "run" || action == "stop") {
      job.action = action == "compile" ? Controller::Action::Compile
                   : action == "run"   ? Controller::Action::Run
                                       : Controller::Action::Stop;
      job.name = fields["name"];
      if (job.name.empty()) return reply(request, http::status::bad_request, "text/plain", "no program named\n");
    } else if (action == "set-global") {
      std::vector<int> global;
      const auto value = ParseNumber(fields["value"]);
      // The last test asks whether a number was given, not whether it is zero, so setting a global
      // to 0 works.
      if (!ParseList(fields["index"], 0, 1 << 20, global) || global.size() != 1 || !value)
        return reply(request, http::status::bad_request, "text/plain", "a global needs an index and a number\n");
      job.action = Controller::Action::SetGlobal;
      job.global = global[0];
      job.value = *value;
    } else {
      return reply(request, http::status::not_found, "text/plain", "no such page\n");
    }
    // The controller's worker runs it; the answer comes back to this thread.
    auto self = shared_from_this();
    // The answer needs the request's version and keep-alive wish long after this call returns. It
    // is held by shared_ptr because a std::function must be copyable.
    auto held = std::make_shared<http::request<http::string_body>>(std::move(request));
    job.done = [self, held](std::uint32_t code, std::string text) {
      // done runs on the controller's worker thread, and the stream belongs to the io thread, so
      // it does nothing but post. The captured self keeps the session alive while no operation of
      // its own is pending.
      asio::post(self->server_.io(), [self, held, code, text = std::move(text)] {
        char hex[16];
        // Eight digits, zero-filled: 26 becomes "0x0000001A", which with its end takes 11 of the
        // 16 bytes.
        std::snprintf(hex, sizeof hex, "0x%08X", code);
        self->reply(*held, code == KRO_OK ? http::status::ok : http::status::bad_gateway, "application/json",
                    "{\"code\":" + std::to_string(code) + ",\"hex\":\"" + hex + "\",\"text\":" + JsonString(text) + "}\n");
      });
    };
    // A job may take long, so the wait has no deadline; reply sets a new one for the write. The
    // next request is read after the answer is written, so one connection has one job at a time.
    stream_.expires_never();
    controller->submit(std::move(job));
  }

  void reply(const http::request<http::string_body>& request, http::status status, const std::string& type,
             std::string body) {
    // Shared with the write's handler, since async_write refers to the response until it has
    // finished.
    auto response = std::make_shared<Response>(status, request.version());
    response->set(http::field::server, "kro-view");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("X-Frame-Options", "DENY");
    // The page's address carries the control token: it goes to no other site, and the page
    // loads nothing from one.
    response->set("Referrer-Policy", "no-referrer");
    response->set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    response->keep_alive(request.keep_alive());
    const bool head = request.method() == http::verb::head;
    response->body() = std::move(body);
    response->prepare_payload();
    // Cleared after prepare_payload, so the answer to HEAD still carries the content length that
    // GET would have.
    if (head) response->body().clear();
    stream_.expires_after(std::chrono::seconds(30));
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      // need_eof is true when the connection is not to be kept. Shutting down the sending side
      // tells the client that the answer is complete, and with no further read the session ends.
      if (error || response->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- The server ---------------------------------------------------------------------------

Server::Server(asio::io_context& io, tcp::endpoint listen, std::map<std::string, StaticFile> files,
               std::vector<Controller*> controllers, bool allowControl)
    : io_(io), acceptor_(io), acceptRetry_(io), timer_(io), files_(std::move(files)), controllers_(std::move(controllers)) {
  // These calls throw on failure, so a server that exists is listening.
  acceptor_.open(listen.protocol());
  // Allows a restart while connections of the previous run still linger in the system.
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(listen);
  acceptor_.listen();
  // Asked from the socket, because with port 0 the system chose it; Access needs this real port
  // and is therefore built after it.
  port_ = acceptor_.local_endpoint().port();
  access_ = std::make_unique<Access>(listen.address().to_string(), port_, allowControl ? MakeToken() : "");
}

void Server::start() {
  accept();
  tick();
}

void Server::stop() {
  // Set first: a handler that was already queued when its operation was cancelled may still run
  // without an error, and this flag stops it from starting anew.
  stopped_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  timer_.cancel();
  for (auto& weak : sessions_)
    if (auto session = weak.lock()) session->close();
  sessions_.clear();
}

const StaticFile* Server::file(const std::string& target) const {
  // The pointer leads into files_, which keeps its entries for the server's lifetime.
  const auto found = files_.find(target);
  return found == files_.end() ? nullptr : &found->second;
}

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopped_) return;
    if (!error) {
      // The server keeps no reference to the session; its pending read holds it.
      std::make_shared<HttpSession>(*this, std::move(socket))->read();
      accept();
      return;
    }
    acceptRetry_.expires_after(kAcceptRetry);
    acceptRetry_.async_wait([this](beast::error_code waitError) {
      if (!waitError && !stopped_) accept();
    });
  });
}

void Server::tick() {
  // Set again after each flush, so flushes do not overlap. At 200 samples a second, 50 ms gather
  // about 10 samples of a controller into one message.
  timer_.expires_after(kFlushEvery);
  timer_.async_wait([this](beast::error_code error) {
    if (error || stopped_) return;
    flush(nullptr);
    tick();
  });
}

// Sends what every controller gathered to the pages, one message a page; a page that joins
// gets the state at that instant instead, so it sees nothing twice.
void Server::flush(std::shared_ptr<WsSession> joining) {
  std::string batch;
  std::string hello;
  // take() is called even with no page open, which keeps the outboxes from growing. On a join it
  // empties them too, and what it returns goes to the pages already there, while the newcomer
  // finds it in its snapshot.
  for (Controller* controller : controllers_) {
    std::string snapshot;
    for (std::string& message : controller->take(joining ? &snapshot : nullptr))
      batch += (batch.empty() ? "[" : ",") + message;
    if (joining) hello += (hello.empty() ? "" : ",") + snapshot;
  }
  if (!batch.empty()) {
    batch += "]";
    // Sessions that ended without leaving are dropped before the batch goes out.
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [](auto& weak) { return weak.expired(); }),
                    sessions_.end());
    // Messages a and b travel as the one text "[a,b]", and the pages share this string instead of
    // copying it.
    const auto shared = std::make_shared<const std::string>(std::move(batch));
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) session->send(shared);
  }
  if (joining) {
    joining->send(std::make_shared<const std::string>(
        "[{\"type\":\"hello\",\"control\":" + std::string(access_->controlAllowed() ? "true" : "false") +
        ",\"controllers\":[" + hello + "]}]"));
    // Added after the batch went out and the hello was queued, so the newcomer's first batch is
    // the one that follows its snapshot.
    sessions_.push_back(joining);
  }
}

void Server::join(const std::shared_ptr<WsSession>& session) { flush(session); }

// Takes a session off the list, and with it those that no longer exist. The pointer is just
// compared; the caller's own shared_ptr keeps the session alive meanwhile.
void Server::leave(const WsSession* session) {
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [session](auto& weak) {
                                   auto held = weak.lock();
                                   return !held || held.get() == session;
                                 }),
                  sessions_.end());
}

}  // namespace kro::view
