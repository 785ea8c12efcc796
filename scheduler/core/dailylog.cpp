/*
 * Writes the daily log and builds the text of each kind of line. Append picks the file from the
 * clock on every call, so a line written after midnight lands in the next day's file. Every
 * free-text piece of a line goes through Piece, which turns line breaks into spaces and then
 * quotes the piece, so each event stays on one line and its fields split back whole.
 */
#include "scheduler/core/dailylog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "platform/errortext.h"
#include "platform/files.h"
#include "scheduler/core/fields.h"

namespace core {

DailyLog::DailyLog(std::string folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {
  // PathFor joins the folder and the file name directly, so a non-empty folder must end with a
  // slash; an empty folder stays empty and names a file relative to the working directory.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

// A clock passed to the constructor replaces the system time, so the file's day and the time
// stamps can be fixed from outside.
std::time_t DailyLog::Now() const { return clock_ ? clock_() : std::time(nullptr); }

std::string DailyLog::TimeNow() const { return TimeText(LocalTime(Now())); }

std::string DailyLog::PathFor(std::time_t when) const { return folder_ + DateStamp(LocalTime(when)) + ".log"; }

void DailyLog::Append(std::string_view line) const {
  const std::string path = PathFor(Now());
  std::string text(line);
  text += '\n';
  const int fd = platform::OpenFileOnly(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) {
    throw std::runtime_error("Impossible d'ouvrir le fichier journal " + path + " : " +
                             (fd == platform::kNotAFile ? "ce n'est pas un fichier" : platform::SystemErrorText(errno)));
  }
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  // A short write counts as ENOSPC, and a close failure is kept only when the write itself went
  // well, so the first error is the one thrown.
  int error = n < 0 ? errno : (static_cast<std::size_t>(n) != text.size() ? ENOSPC : 0);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    throw std::runtime_error("Impossible d'écrire dans le fichier journal " + path + " : " + platform::SystemErrorText(error));
  }
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

namespace {
// A piece of a line that the viewer takes back whole, whatever ";" or quotes it holds.
std::string Piece(std::string_view text) { return QuoteField(OneLine(text), ';'); }
}  // namespace

const char* YesNo(bool flag) { return flag ? "oui" : "non"; }

std::string RunLogLine(const std::string& t, const std::string& source, const std::string& target,
                       const std::string& filter, bool subfolders) {
  return t + ";" + Piece(source) + ";" + Piece(target) + ";" + Piece(filter) + ";" + YesNo(subfolders) + ";";
}

namespace {
std::string PreflightLine(const std::string& t, const std::string& source, const char* what,
                          const std::string& target) {
  // The message and the target share one piece, two spaces apart, and the trailing empty fields
  // give the same five separators that a run line has.
  return t + " Erreur;" + Piece(source) + ";" + Piece(what + ("  " + target)) + ";;;";
}
}  // namespace

std::string TargetMissingLogLine(const std::string& t, const std::string& source, const std::string& target) {
  return PreflightLine(t, source, "Cible non présente", target);
}

std::string SourceMissingLogLine(const std::string& t, const std::string& source, const std::string& target) {
  return PreflightLine(t, source, "Source non présente", target);
}

std::string NetworkLogLine(const std::string& t, const std::string& source, const std::string& target) {
  return PreflightLine(t, source, "Ordinateur Réseau non connecté...", target);
}

std::string FileErrorLogLine(const std::string& t, const std::string& source, const std::string& message,
                             const std::string& target) {
  return t + " Erreur F ;" + Piece(source) + ";" + Piece(message + " : " + target) + ";;;";
}

std::string LockLogLine(const std::string& t, const std::string& source, const std::string& target) {
  // The lock text holds no separator and does not begin with a quote, so it is written bare; the
  // target follows it as a piece of its own.
  return t + " Erreur F ;" + Piece(source) +
         ";Le processus ne peut pas accéder au fichier car un autre processus en a verrouillé une partie;" +
         Piece(target) + ";;;";
}

std::string ExceptionLogLine(const std::string& t, const std::string& message, const std::string& currentFile) {
  return t + " Erreur F ;" + Piece(message) + ";" + Piece(currentFile) + ";;;";
}

}  // namespace core
