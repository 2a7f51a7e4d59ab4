// Writer of the XML report: opening, reopening and closing elements, and
// text, integer and real elements, one line per record on the report's
// channel.  Every writer does nothing while the report is off, so callers
// call them unconditionally.  The state lives in the block aixml.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// name: the element name (trailing blanks ignored).  action:
//   "open"    writes the opening tag and pushes the element;
//   "reopen"  ends the open element of that name and starts it again (an
//             element that is not open is opened);
//   "close"   closes every element down to and including the named one,
//             innermost first, each on its own line;
//   any other text is the content of a complete element of that name.
void xmla(std::string_view name, std::string_view action);

// An element holding one integer.
void xmli(std::string_view name, int32_t value);

// An element holding one real number, in a form chosen by its magnitude.
void xmlr(std::string_view name, double value);

// Element content as written: "&", "<" and ">" become entity references;
// bytes that do not form UTF-8 are taken as Latin-1 and re-encoded (the
// report declares UTF-8); control characters other than the tab become
// blanks, since XML does not allow them and a line break would split the
// record.
std::string xml_escape_text(std::string_view text);

// The text that xmlr writes for a value (without blanks around it).
std::string xml_real_text(double value);

}  // namespace ostrel
