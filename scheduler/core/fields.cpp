/*
 * Splits, quotes and unquotes separated fields, and formats the local time texts used in log lines
 * and file names. QuoteField and UnquoteFields work as a pair: a line joined from QuoteField
 * pieces splits back into those pieces, joined by the chosen joiner, when at least one of them is
 * quoted.
 */
#include "scheduler/core/fields.h"

#include <algorithm>
#include <cstdio>

namespace core {

std::string_view FieldView(std::string_view text, char separator, int n, LastField last) {
  if (n < 2) return {};
  std::size_t start = 0;
  // Fields are numbered from 2: in "a;b;c", n = 3 gives "b", and n = 4 gives "c" only with
  // EndedByText, since no separator ends it.
  for (int k = 2;; ++k) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos)
      return k == n && last == LastField::EndedByText ? text.substr(start) : std::string_view();
    if (k == n) return text.substr(start, end - start);
    start = end + 1;
  }
}

std::string ExtractField(std::string_view text, char separator, int n) {
  return std::string(FieldView(text, separator, n));
}

std::string QuoteField(std::string_view text, char separator) {
  // Example: a;b becomes "a;b" and "x becomes """x"; a quote that is not first, as in say "hi",
  // leaves the text as it stands.
  if (text.find(separator) == std::string_view::npos && (text.empty() || text.front() != '"')) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool UnquoteFields(std::string_view line, char separator, char joiner, std::string& out) {
  std::string fields;
  bool quoted = false;
  std::size_t pos = 0;
  for (;;) {
    if (pos < line.size() && line[pos] == '"') {
      for (std::size_t from = pos + 1;;) {
        const std::size_t quote = line.find('"', from);
        if (quote == std::string_view::npos) return false;
        fields.append(line.substr(from, quote - from));
        // A doubled quote stands for one literal quote inside the field, and the search resumes
        // after the pair.
        if (quote + 1 < line.size() && line[quote + 1] == '"') {
          fields += '"';
          from = quote + 2;
          continue;
        }
        pos = quote + 1;
        if (pos < line.size() && line[pos] != separator) return false;
        break;
      }
      quoted = true;
    } else {
      const std::size_t end = std::min(line.find(separator, pos), line.size());
      fields.append(line.substr(pos, end - pos));
      pos = end;
    }
    if (pos == line.size()) break;
    fields += joiner;
    ++pos;
  }
  // An empty line, or one with no quoted field, leaves out untouched, so the caller can fall back
  // to a plain split.
  if (quoted) out += fields;
  return quoted;
}

std::string DayOfWeekDigit(const std::tm& t) {
  // tm_wday: 0 = Sunday.
  int iso = t.tm_wday == 0 ? 7 : t.tm_wday;
  return std::string(1, static_cast<char>('0' + iso));
}

std::string TimeText(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string DateStamp(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t end = max;
  while (end > 0 && max - end < 3 && continuation(end)) --end;
  return continuation(end) ? max : end;
}

}  // namespace core
