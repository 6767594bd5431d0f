// The page's server: HTTP for its few static files and the control requests, and one WebSocket
// per open page, on which everything the controllers report goes out as it is gathered. All of
// it runs on one io_context thread; nothing here waits for a controller (control requests are
// queued to the controller's own worker, and the answer is posted back).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access.h"
#include "controller.h"

namespace kro::view {

class WsSession;

// The page's files, read once at start: the name it is served under, its type and content.
struct StaticFile {
  std::string type;
  std::string content;
};
// Reads index.html, app.js, app.css and the plot library's two files from `directory`;
// throws when one is missing.
std::map<std::string, StaticFile> LoadPageFiles(const std::string& directory);

class Server {
 public:
  Server(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint listen, std::map<std::string, StaticFile> files,
         std::vector<Controller*> controllers, bool allowControl);

  unsigned short port() const { return port_; }
  const Access& access() const { return *access_; }
  void start();
  void stop();

  // Used by the sessions, on the io_context thread.
  const StaticFile* file(const std::string& target) const;
  Controller* controller(std::size_t index) const {
    return index < controllers_.size() ? controllers_[index] : nullptr;
  }
  void join(const std::shared_ptr<WsSession>& session);
  void leave(const WsSession* session);
  boost::asio::io_context& io() { return io_; }

 private:
  void accept();
  void flush(std::shared_ptr<WsSession> joining);
  void tick();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptRetry_;
  boost::asio::steady_timer timer_;
  unsigned short port_ = 0;
  std::unique_ptr<Access> access_;
  std::map<std::string, StaticFile> files_;
  std::vector<Controller*> controllers_;
  std::vector<std::weak_ptr<WsSession>> sessions_;
  bool stopped_ = false;
};

// Parses "a=1&b=x%20y" as an HTML form encodes it.
std::map<std::string, std::string> ParseForm(const std::string& body);

}  // namespace kro::view
