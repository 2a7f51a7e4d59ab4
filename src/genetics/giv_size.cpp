/*
 * Estimates the workspace of a matrix file by scanning it once, without keeping the matrix. The
 * name decides whether records or non-blank lines are counted; for text, the last line then tells
 * triples from dense rows. The order found gives the words needed.
 */
#include "genetics/giv_size.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "genetics/giv_read.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

bool holds(const std::string& s, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (s.find(p) != std::string::npos) return true;
  return false;
}

// Rows of a binary file: its records, walked by their length words.
int64_t binary_rows(std::ifstream& in) {
  int64_t rows = 0;
  for (;;) {
    int32_t length = 0;
    if (!in.read(reinterpret_cast<char*>(&length), sizeof length) || length < 0) break;
    // The length stands before and after the data: for 24 bytes, 28 are skipped to reach the next
    // record.
    in.seekg(static_cast<std::streamoff>(length) + static_cast<std::streamoff>(sizeof length), std::ios::cur);
    if (!in) break;
    ++rows;
  }
  return rows;
}

}  // namespace

int64_t matrix_file_words(const std::string& name, bool augmented) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return 0;
  // The added space makes "grm" match at the end of the name, so "a.grm" counts and "a.grm.txt"
  // does not.
  const bool grm = (name + " ").find("grm ") != std::string::npos;
  int64_t n = 0, values = 0;
  if (holds(name, {".dg", ".DG", ".bg", ".BG", ".sg", ".SG"})) {
    n = binary_rows(in);
  } else {
    std::string line, last;
    for (std::string l; std::getline(in, l);)
      if (l.find_first_not_of(" \t\r") != std::string::npos) {
        ++values;
        last = l;
      }
    std::istringstream words(last);
    std::vector<double> v;
    for (double x; words >> x;) v.push_back(x);
    // Triples end with the last row; dense rows take a line each.
    n = v.size() == 3 && v[0] >= 1.0 && v[0] < 1e9 ? static_cast<int64_t>(v[0]) : values;
    if (!grm && v.size() == 3) return sparse_words(n, values);
  }
  if (n < 1 || n > std::numeric_limits<int32_t>::max()) return 0;
  // n(2n + 1) is the packed triangle of order 2n, with n words more: order 3 takes 24 augmented,
  // otherwise 6.
  return augmented ? n * (2 * n + 1) + n : packed_length(n);
}

}  // namespace ostrel
