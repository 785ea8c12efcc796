/*
 * Checks HttpGet against the loopback test server: a whole body with its progress reports,
 * failures the client itself can be blamed for, a size limit, a local write failure and the floor
 * rate. Each test sets its replies by path before the first request. The server logs every path it
 * is asked for, so a test can see which requests were made. Messages are compared as French text,
 * sometimes only by their start.
 */
#include "updater/httpget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "tests/updater/window/httpserver.h"

using namespace updater;

TEST(HttpGet, BodyAndProgressOfASuccessfulGet) {
  testhttp::Server server;
  const std::string body(300000, 'z');
  server.Set("/f", {200, body});
  HttpGet http;
  int64_t expected = -1, last = 0;
  int pumps = 0, ends = 0;
  http.Progress.WorkBegin = [&](int64_t n) { expected = n; };
  http.Progress.Work = [&](int64_t n) { last = n; };
  http.Progress.WorkEnd = [&] { ++ends; };
  http.Pump = [&] { return ++pumps > 0; };
  std::string got;
  const HttpResult r = http.GetToString(server.Base() + "/f", got);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(got, body);
  // WorkBegin gets the announced Content-Length of 300000, and the last Work call reports the same
  // total.
  EXPECT_EQ(expected, 300000);
  EXPECT_EQ(last, 300000);
  EXPECT_EQ(ends, 1);
}

TEST(HttpGet, FailuresOfTheClientsKind) {
  testhttp::Server server;
  server.Set("/moved", {301, "", "Location: /ok\r\n"});
  server.Set("/ok", {200, "ok"});
  // The Content-Length announced is that of the full 5000-byte body, but the server sends only
  // part of it, so the transfer ends short.
  server.Set("/cut", testhttp::Reply::Cut(std::string(5000, 'c'), 1000));
  server.Set("/stalled", testhttp::Reply::Stalled("late", std::chrono::seconds(60)));
  struct Case {
    std::string url;
    const char* message;
  } cases[] = {
      {server.Base() + "/moved", "HTTP/1.1 301"},
      {server.Base() + "/absent", "HTTP/1.1 404"},
      {server.Base() + "/cut", "le transfert a été coupé avant la fin"},
      {server.Base() + "/stalled", "le serveur ne répond plus"},
      {"http://127.0.0.1:1/", "la connexion au serveur a été refusée ou est impossible"},
  };
  for (const auto& c : cases) {
    HttpGet http;
    // With one second, the stalled reply, which waits 60 s before its body, fails quickly instead
    // of holding the test.
    http.LowSpeedTime = std::chrono::seconds(1);
    std::string got;
    const HttpResult r = http.GetToString(c.url, got);
    EXPECT_FALSE(r.Ok) << c.url;
    EXPECT_TRUE(r.ClientError) << c.url;
    EXPECT_FALSE(r.Message.empty()) << c.url;
    // rfind at position 0 returns 0 only when Message starts with the expected text, so any detail
    // added after it is allowed.
    EXPECT_EQ(r.Message.rfind(c.message, 0), 0u) << c.url << ": " << r.Message;
  }
  // A followed 301 would make a second request for /ok, and the server logs every path it is asked
  // for.
  for (const auto& path : server.Requests()) EXPECT_NE(path, "/ok") << "redirect followed";
}

TEST(HttpGet, ABodyPastTheLimitFails) {
  testhttp::Server server;
  server.Set("/big", {200, std::string(5000, 'b')});
  HttpGet http;
  std::string got;
  const HttpResult r = http.GetToString(server.Base() + "/big", got, 1000);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message, "réponse trop longue");
  // Part of the body may already be stored, but never more than the 1000-byte limit.
  EXPECT_LE(got.size(), 1000u);
}

TEST(HttpGet, AFullDiskIsNoClientError) {
  testhttp::Server server;
  server.Set("/f", {200, std::string(100000, 'f')});
  // Every write to /dev/full fails with ENOSPC, so the error is local and the message carries the
  // system's text for it.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  HttpGet http;
  const HttpResult r = http.GetToFd(server.Base() + "/f", fd);
  close(fd);
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.ClientError);
  EXPECT_EQ(r.Message, "écriture impossible : Plus d'espace disponible sur le périphérique");
}

// A server that keeps sending, but below the floor rate over a whole window, is given up on
// whatever length it announced; one that keeps above the floor in every window is not, however
// long it takes.
TEST(HttpGet, ATransferBelowTheFloorRateEnds) {
  using namespace std::chrono;
  testhttp::Server server;
  // 20 bytes a second, well above the low-speed rule, of 20 Go announced.
  testhttp::Reply slow = testhttp::Reply::Trickle(std::string(1 << 20, 'l'), milliseconds(50));
  // 20L << 30 is 21474836480 bytes; at 20 bytes a second only the floor rate can end this transfer
  // in time.
  slow.DeclaredLength = 20L << 30;
  server.Set("/lent", slow);
  // At most 200 bytes a second for 600 bytes: many windows, each above a floor of 16.
  server.Set("/regulier", testhttp::Reply::Trickle(std::string(600, 'r'), milliseconds(5)));
  server.Set("/vite", {200, std::string(1 << 20, 'v')});
  HttpGet http;
  http.FloorRate = 1 << 10;
  http.FloorWindow = milliseconds(500);
  int pumps = 0;
  http.Pump = [&] { return ++pumps > 0; };
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto start = steady_clock::now();
  const HttpResult tooSlow = http.GetToFd(server.Base() + "/lent", fd);
  close(fd);
  // Far under the time the trickle would need, so the transfer ended early rather than running to
  // its end.
  EXPECT_LT(steady_clock::now() - start, seconds(30));
  EXPECT_FALSE(tooSlow.Ok);
  EXPECT_TRUE(tooSlow.ClientError);
  EXPECT_TRUE(tooSlow.TooSlow);
  EXPECT_EQ(tooSlow.Message, "la connexion est trop lente : moins de 1 Ko par seconde pendant 1 s");
  EXPECT_GT(pumps, 0) << "the window was not served meanwhile";

  std::string got;
  const HttpResult fast = http.GetToString(server.Base() + "/vite", got);
  EXPECT_TRUE(fast.Ok) << fast.Message;
  EXPECT_EQ(got.size(), size_t(1) << 20);

  // The same HttpGet is reused; only the floor rate and its window change.
  http.FloorRate = 16;
  http.FloorWindow = milliseconds(300);
  const HttpResult steady = http.GetToString(server.Base() + "/regulier", got);
  EXPECT_TRUE(steady.Ok) << steady.Message;
  EXPECT_EQ(got, std::string(600, 'r'));
}
