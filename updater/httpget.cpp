/*
 * Fetches one URL with libcurl's multi interface on the caller's thread, looping on perform and a
 * 30 ms poll with the caller's Pump between steps. WriteBody gets each piece of the body, enforces
 * the byte limit, hands the piece to the sink and reports progress, while the loop in Get checks
 * the floor rate over consecutive windows. After the loop, one outcome is chosen in a fixed
 * priority (abort, too slow, too large, sink failure, client error, non-success status) and turned
 * into an HttpResult with a French message. GetToString and GetToFd only supply sinks; WorkBegin
 * is called at most once, and WorkEnd only after it.
 */
#include "updater/httpget.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/errortext.h"

namespace updater {

namespace {

// State of one call, living on Get's stack and reached from WriteBody through CURLOPT_WRITEDATA;
// Done counts only bytes the sink accepted.
struct Transfer {
  const std::function<bool(const char*, size_t)>* Sink;
  const HttpProgress* Progress;
  int64_t MaxBytes = -1;
  int64_t Announced = 0;  // length the server gave, 0 when none
  bool Begun = false;
  bool TooLarge = false;
  bool SinkFailed = false;
  int SinkErrno = 0;
  int64_t Done = 0;
  CURL* Easy = nullptr;
};

// Runs on the first piece of the body, or after a success with no body, so WorkBegin is called
// exactly once when the transfer gets that far; an unknown length (-1) is reported as 0.
void BeginOnce(Transfer& t) {
  if (t.Begun) return;
  t.Begun = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.Announced = length > 0 ? int64_t(length) : 0;
  if (t.Progress->WorkBegin) t.Progress->WorkBegin(t.Announced);
}

// A piece of n bytes is refused whole when the announced length or Done plus n passes the limit:
// with a limit of 100 and Done at 90, a 20-byte piece gives 110 and is not written.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  BeginOnce(t);
  curl_off_t announced = -1;
  curl_easy_getinfo(t.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (t.MaxBytes >= 0 && (announced > t.MaxBytes || t.Done + int64_t(n) > t.MaxBytes)) {
    // Returning 0 instead of n makes curl end the transfer with a write error; the flag tells Get
    // the real reason.
    t.TooLarge = true;
    return 0;
  }
  if (!(*t.Sink)(data, n)) {
    t.SinkFailed = true;
    // Read right after the sink, before any other call can overwrite errno.
    t.SinkErrno = errno;
    return 0;  // curl ends the transfer with a write error
  }
  t.Done += int64_t(n);
  if (t.Progress->Work) t.Progress->Work(t.Done);
  return n;
}

std::string StatusMessage(long status) {
  return "HTTP/1.1 " + std::to_string(status) + " : le serveur a refusé la demande";
}

// Why a transfer failed, in French; the client's own text only for the rare cases.
std::string FailureMessage(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "le nom du serveur est inconnu (pas de connexion à internet\u00a0?)";
    case CURLE_COULDNT_CONNECT:
      return "la connexion au serveur a été refusée ou est impossible";
    case CURLE_OPERATION_TIMEDOUT:
      return "le serveur ne répond plus";
    case CURLE_PARTIAL_FILE:
      return "le transfert a été coupé avant la fin";
    case CURLE_GOT_NOTHING:
      return "le serveur a fermé la connexion sans répondre";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "la connexion au serveur a été coupée";
    case CURLE_WEIRD_SERVER_REPLY:
      return "la réponse du serveur est illisible";
    default:
      // detail is curl's error buffer, empty when curl wrote nothing there, and then the generic
      // text for the code is used.
      return std::string("erreur du réseau (") + (detail[0] ? detail : curl_easy_strerror(code)) + ")";
  }
}

// Whole seconds, rounded up, for a message.
std::string Seconds(std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " s"; }

// Whole kilobytes, rounded down by the shift: 1536 gives "1 Ko".
std::string Rate(int64_t rate) {
  return rate >= 1024 ? std::to_string(rate >> 10) + " Ko" : std::to_string(rate) + " octets";
}

// curl_global_init must run once before any handle is made, even when several threads call Get.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResult HttpGet::Get(const std::string& url, const std::function<bool(const char*, size_t)>& sink,
                        int64_t maxBytes) {
  InitOnce();
  HttpResult result;
  // Both handles are cleaned up on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) {
    result.Message = "le client HTTP n'a pas pu démarrer";
    return result;
  }
  Transfer t{&sink, &Progress};
  t.Easy = easy.get();
  t.MaxBytes = maxBytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // No redirects, so a 3xx answer fails further down as a status that is not a success.
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, UserAgent.c_str());
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, long(ConnectTimeout.count()));
  // Less than one byte a second for LowSpeedTime makes curl end the transfer with a timeout.
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, long(LowSpeedTime.count()));
  // Keeps libcurl from using signals for its timeouts, so it does not interfere with the caller's
  // signal handling.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &t);
  // A length announced beyond the limit ends the transfer before its body.
  if (maxBytes >= 0) curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
  curl_multi_add_handle(multi.get(), easy.get());

  bool aborted = false, tooSlow = false;
  // The floor is checked over windows one after the other: each must bring its share.
  const int64_t rate = std::max<int64_t>(FloorRate, 1);
  const auto window = std::max(FloorWindow, std::chrono::milliseconds(1));
  // The bytes each window must bring, e.g. 1024 bytes a second over 60000 ms gives 61440; the cap
  // keeps the product within int64.
  const int64_t floorBytes = int64_t(std::min<double>(double(rate) * double(window.count()) / 1000.0, 1e18));
  auto windowStart = std::chrono::steady_clock::now();
  int64_t doneAtWindowStart = 0;
  int running = 1;
  CURLcode code = CURLE_OK;
  bool finished = false;
  while (!finished) {
    // Moves the transfer forward without blocking; a finished transfer shows up as a CURLMSG_DONE
    // message.
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc == CURLM_OK) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          code = msg->data.result;
          finished = true;
        }
      }
    } else {
      // A failure of the multi handle itself counts as a client error with this code.
      code = CURLE_FAILED_INIT;
      finished = true;
    }
    if (finished) break;
    const auto now = std::chrono::steady_clock::now();
    // Windows follow one another: each check starts a new window from the current count, so a fast
    // burst cannot carry a later stall.
    if (now - windowStart >= window) {
      if (t.Done - doneAtWindowStart < floorBytes) {
        tooSlow = true;
        break;
      }
      windowStart = now;
      doneAtWindowStart = t.Done;
    }
    if (Pump && !Pump()) {
      aborted = true;
      break;
    }
    // Waits at most 30 ms for activity, which sets how often Pump and the floor check run.
    curl_multi_poll(multi.get(), nullptr, 0, 30, nullptr);
  }
  // The handle comes off the multi stack before the header list is freed, because curl uses the
  // list while the transfer runs.
  curl_multi_remove_handle(multi.get(), easy.get());
  curl_slist_free_all(headers);

  long status = 0;
  // Stays 0 when no answer arrived.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  result.Status = status;
  if (aborted) {
    result.Message = "téléchargement interrompu";
  } else if (tooSlow) {
    result.ClientError = true;
    result.TooSlow = true;
    result.Message = "la connexion est trop lente : moins de " + Rate(rate) + " par seconde pendant " + Seconds(window);
  } else if (t.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.TooLarge = true;
    result.Message = "réponse trop longue";
  } else if (t.SinkFailed) {
    // EIO stands in when the sink failed without setting errno.
    result.Message = std::string("écriture impossible : ") + platform::SystemErrorText(t.SinkErrno ? t.SinkErrno : EIO);
  } else if (code != CURLE_OK) {
    result.ClientError = true;
    result.Message = FailureMessage(code, error);
  } else if (status < 200 || status >= 300) {
    // Redirects are not followed: they fail like any other status that is not a success.
    result.ClientError = true;
    result.Message = StatusMessage(status);
  } else {
    // A success with an empty body still gets its WorkBegin, so WorkBegin and WorkEnd always come
    // in pairs.
    BeginOnce(t);
    result.Ok = true;
  }
  // WorkEnd only follows a WorkBegin, so a transfer that failed before any body reports neither.
  if (t.Begun && Progress.WorkEnd) Progress.WorkEnd();
  return result;
}

HttpResult HttpGet::GetToString(const std::string& url, std::string& body, size_t maxBytes) {
  // The string is emptied first, so it holds only this answer's body, even after a failure part
  // way through.
  body.clear();
  return Get(
      url,
      [&](const char* p, size_t n) {
        body.append(p, n);
        return true;
      },
      int64_t(maxBytes));
}

HttpResult HttpGet::GetToFd(const std::string& url, int fd, int64_t maxBytes) {
  return Get(url, [fd](const char* p, size_t n) {
    // write may take only part of the piece, so the loop goes on from where it stopped and tries
    // again after EINTR.
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of zero bytes sets no errno, so EIO is set for WriteBody to pick up.
        if (w == 0) errno = EIO;
        return false;
      }
      p += w;
      n -= size_t(w);
    }
    return true;
  }, maxBytes);
}

}  // namespace updater
