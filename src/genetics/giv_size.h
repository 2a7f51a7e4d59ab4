// The workspace a G-inverse or relationship-matrix file takes, judged from
// the file before it is read: the program sizes its workspace from it, and
// a file that did not fit asks for that much.
#pragma once
#include <cstdint>
#include <string>

namespace ostrel {

// Real words that the matrix of file `name` takes behind its slot when
// read: the packed lower triangle of its order, or for a G-inverse given
// as triples its values and lists.  The order comes from a binary file's
// records (a row a record) or a text file's lines (the row of the last
// triple, or a row a line).  `augmented`: "!PSD" or "!NSD", whose
// inversion takes the system of twice the order.  0 when the file cannot
// be read.
int64_t matrix_file_words(const std::string& name, bool augmented);

}  // namespace ostrel
