/*
 * Gathers script text in q7s_state.script_buffer and tracks the length of its open line in
 * script_line_length, so that a break is decided before a piece is appended. Both live on between
 * calls, so pieces must arrive in script order. Text leaves through flush, at a group's end or
 * above kFlushAbove where a split is allowed. The two formatters return strings and leave the
 * buffer alone.
 */
#include "import/script_buffer.h"

#include <cmath>

#include "import/dates.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr int64_t kLineLimit = 78;
constexpr std::size_t kFlushAbove = 127900;

bool flush(std::FILE* file, bool end) {
  std::string& buffer = q7s_state.script_buffer;
  if (end && (buffer.empty() || buffer.back() != '\n')) buffer += '\n';
  std::FILE* to = file != nullptr ? file : stdout;
  const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), to) == buffer.size();
  std::string().swap(buffer);
  return ok;
}

}  // namespace

bool q7s_add_to_buf(std::string_view text, bool statement, bool end, std::FILE* file) {
  if (text.empty()) return true;
  std::string& buffer = q7s_state.script_buffer;
  int64_t& line = q7s_state.script_line_length;
  const auto n = static_cast<int64_t>(text.size());
  const std::size_t first_end = text.find('\n');
  const int64_t w = first_end == std::string_view::npos ? n + 1 : static_cast<int64_t>(first_end) + 1;
  bool continued = false;
  // With 70 characters on the line, a 7-character data item stays (77), but a statement piece of
  // that length is continued, since w counts one more (78).
  if (line + n >= kLineLimit || statement) {
    if (!buffer.empty() && buffer.back() == '\n') line = 0;
    if (line + w >= kLineLimit) {
      if (statement) {
        buffer += "\\\n";
        continued = true;
      } else if (n != 1 && text.front() != ':') {
        buffer += '\n';
      }
      line = 0;
    }
  }
  buffer.append(text);
  const std::size_t last_end = text.rfind('\n');
  // Counting restarts after the last newline in the piece: "READ x\n" leaves 0.
  line = last_end == std::string_view::npos ? line + n : static_cast<int64_t>(text.size() - last_end - 1);
  bool ok = true;
  // A statement piece that did not start a continuation line never
  // splits the buffer, so a statement is not written out half way.
  if (end || (buffer.size() > kFlushAbove && (!statement || continued))) ok = flush(file, end);
  if (end) line = 0;
  return ok;
}

std::string write_out_number(bool date, double value, double missing) {
  if (date) q7s_date_1900_to_1600(value, missing);
  // Missing is a lower bound, so anything at or below it prints as "*".
  if (value <= missing) return "*";
  if (value > 9.99999e307) return "9.99999E+307";
  char text[64];
  std::snprintf(text, sizeof text, std::fabs(value) > 1e9 ? "%.12e" : "%.12g", value);
  return text;
}

std::string translate_out_str(std::string_view source, std::size_t n) {
  std::string out;
  for (const char ch : source.substr(0, n)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 32 || byte >= 128) {
      out += ' ';
      continue;
    }
    out += ch;
    if (ch == '"' || ch == '\'' || ch == '\\' || ch == '`') out += ch;
  }
  return out;
}

}  // namespace ostrel::q7s
