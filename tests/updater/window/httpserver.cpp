/*
 * A one-thread HTTP/1.1 server on a port of the loopback interface that the kernel picks. It
 * handles one connection at a time. Loop accepts, Serve reads the request line and answers, and
 * then the socket is closed. Replies are set by path and the paths of requests are logged, both
 * under one mutex, because tests call Set and Requests from their own thread. A reply can announce
 * a false length, send without end, wait before its body, stop short or send one byte at a time.
 */
#include "tests/updater/window/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testhttp {

namespace {

// send may write only part of the buffer, so it loops. MSG_NOSIGNAL makes a write to a closed
// socket return an error instead of raising SIGPIPE in the test program.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

Server::Server() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free one; getsockname then reads the port it chose.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 16) != 0)
    throw std::runtime_error("test HTTP server: no socket");
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

Server::~Server() {
  // Loop checks stop_ at least every 50 ms between connections, and Serve checks it while stalling
  // or sending, so join waits only for the current step.
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

void Server::Set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> Server::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void Server::Loop() {
  // Bounded: the server lives as long as its test.
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void Server::Serve(int fd) {
  std::string request;
  char buf[4096];
  // Reads only up to the end of the headers, at most about 64 KiB. A client silent for 2 s is
  // dropped without an answer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, size_t(n));
  }
  // The path lies between the first two spaces: "GET /f HTTP/1.1" gives "/f".
  const auto sp1 = request.find(' ');
  const auto sp2 = request.find(' ', sp1 + 1);
  const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(path);
    auto it = replies_.find(path);
    if (it != replies_.end()) reply = it->second;
    else reply = Reply{404, "not found"};
  }
  // A DeclaredLength of zero or more replaces the real size in the header only; the bytes sent
  // still come from Body.
  const long length = reply.DeclaredLength >= 0 ? reply.DeclaredLength : long(reply.Body.size());
  // Without Content-Length the client can only read until the connection closes.
  const std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " X\r\n" +
                           (reply.Endless || reply.NoLength ? "" : "Content-Length: " + std::to_string(length) + "\r\n") +
                           "Connection: close\r\n" + reply.ExtraHeaders + "\r\n";
  SendAll(fd, head.data(), head.size());
  if (reply.Endless) {
    // Until the client hangs up.
    const std::string chunk(65536, 'z');
    while (!stop_ && SendAll(fd, chunk.data(), chunk.size())) {
    }
    return;
  }
  // The stall ends early when the client hangs up.
  const auto until = std::chrono::steady_clock::now() + reply.StallBeforeBody;
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A readable socket whose recv returns 0 or an error means the client has hung up.
    if (::poll(&p, 1, 10) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
  }
  // For example, a 5000-byte body with CutAfter 1000 sends 1000 bytes under a header announcing
  // 5000.
  const size_t n = reply.CutAfter >= 0 ? std::min(size_t(reply.CutAfter), reply.Body.size()) : reply.Body.size();
  if (reply.ByteEvery.count() > 0) {
    // Until the client hangs up, which ends the wait between two bytes too.
    for (size_t i = 0; i < n && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      // The poll timeout is the wait between two bytes.
      if (::poll(&p, 1, int(reply.ByteEvery.count())) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
      if (!SendAll(fd, reply.Body.data() + i, 1)) return;
    }
    return;
  }
  SendAll(fd, reply.Body.data(), n);
}

}  // namespace testhttp
