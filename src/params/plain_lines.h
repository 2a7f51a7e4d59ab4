// A plain line reader for the files the program reads back (function
// files, tables): no includes, substitutions or shell lines are ever acted
// on, whatever the file holds.
#pragma once
#include <string>

namespace ostrel {

// The next line of the channel that holds something: a carriage return at
// its end is dropped, tabs become blanks and a "#" outside double quotes
// ends the line.  Lines left blank are passed over.  False at the end of
// the file.
bool read_plain_line(int channel, std::string& line);

// The same treatment of one line; false when nothing is left of it.
bool plain_line(std::string& line);

}  // namespace ostrel
