/*
 * Builds the file name of a side table, opens it on a channel and packs text lines into delimited
 * rows. The style number drives both the name and the separator, so the two switches must agree on
 * each style. A caller opens the table first, because that call fills in the separator that the
 * packing step then reads by character position.
 */
#include "shared/opentxtcsv.h"

#include <string>

#include "shared/fio/channels.h"

namespace ostrel {

namespace {

// Case does not matter, and a mode other than the two tested falls back to Asis rather than
// failing.
fio::Position position_of(std::string_view mode) {
  FixedText<8> m(mode);
  m.upper();
  if (m == "APPEND") return fio::Position::Append;
  if (m == "REWIND") return fio::Position::Rewind;
  return fio::Position::Asis;
}

}  // namespace

std::string txtcsv_name(std::string_view base, std::string_view extension, int style) {
  // The extension is a 3-character text; blanks at its end do not belong
  // in a file name.
  const std::string_view ext = extension.substr(0, len_trim(extension.substr(0, 3)));
  std::string_view stem = base.substr(0, len_trim(base));
  const std::string dot_ext = "." + std::string(ext);
  // The strict size test keeps a base that is nothing but the ending, which would otherwise leave
  // an empty stem. Base "run.abc" with extension "abc" gives "run.abc" in style 0 and
  // "run_abc.txt" in style 1.
  if (stem.size() > dot_ext.size() && stem.ends_with(dot_ext)) stem.remove_suffix(dot_ext.size());
  const std::string name(stem);
  switch (style) {
    case 0: return name + dot_ext;
    case 1: return name + "_" + std::string(ext) + ".txt";
    case 3: return name + "_" + std::string(ext) + ".tex";
    default: return name + "_" + std::string(ext) + ".csv";
  }
}

int opentxtcsv(int channel, std::string_view base, std::string_view extension, int style, FixedText<4>& separator,
               std::string_view position) {
  if (style < 0) return fio::kIoOk;
  const std::string name = txtcsv_name(base, extension, style);
  switch (style) {
    case 0: separator = "    "; break;
    case 1: separator = "\t   "; break;
    case 3: separator = "& \\\\"; break;
    default: separator = ",   "; break;
  }
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Unknown;
  request.position = position_of(position);
  // A table started afresh replaces the earlier one only once it is
  // complete; an appended one grows in place.
  request.replace_at_close = request.position != fio::Position::Append;
  return fio::open(channel, request);
}

// Builds the row in a separate buffer, since added separators can make it longer than the words
// already read. With the comma style, "a  bb" becomes "a,bb"; with the LaTeX one, "a&bb\\".
void gpack(char* text, std::size_t n, const FixedText<4>& separator) {
  const char sep = separator.at(1);
  std::string out;
  out.reserve(n + 2);
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    while (i < n && text[i] != ' ') out.push_back(text[i++]);
    out.push_back(sep);
  }
  // A blank line gets no end marker and stays blank.
  if (!out.empty()) {
    out.pop_back();
    out.push_back(separator.at(3));
    out.push_back(separator.at(4));
  }
  // The row end is the first thing lost when space is short: "a b" with n = 3 in the LaTeX style
  // keeps only "a&b".
  for (std::size_t k = 0; k < n; ++k) text[k] = k < out.size() ? out[k] : ' ';
}

}  // namespace ostrel
