// What the tests of the foreign-file readers share: fixture paths, the
// reference tables that another program read out of a fixture (CSV with
// quoted texts and bare NA), comparing a sheet with such a table, and the
// damaged copies of a fixture for the corruption tables.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "import/import_folder.h"
#include "import/sheet.h"

namespace ostrel::q7s::testing {

inline std::filesystem::path foreign_fixture(const std::string& folder, const std::string& name) {
  return std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / folder / name;
}

inline std::vector<unsigned char> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // One read of the whole file: the workbooks of some tests are 15 MB.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Appends the bytes of v in this machine's (little-endian) order.
template <class T>
void put(std::vector<unsigned char>& out, T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// One cell of a reference table: its text and whether it was quoted (a
// bare NA is a missing value, a quoted "NA" the text NA).
struct RefCell {
  std::string text;
  bool quoted = false;
  bool missing() const { return !quoted && (text == "NA" || text.empty()); }
};
using RefTable = std::vector<std::vector<RefCell>>;  // [0] is the heading line

inline RefTable read_reference(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  RefTable table;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<RefCell> row;
    RefCell cell;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (in_quotes) {
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          cell.text += '"';
          ++i;
        } else if (c == '"') {
          in_quotes = false;
        } else {
          cell.text += c;
        }
      } else if (c == '"') {
        in_quotes = cell.quoted = true;
      } else if (c == ',') {
        row.push_back(cell);
        cell = RefCell();
      } else {
        cell.text += c;
      }
    }
    row.push_back(cell);
    table.push_back(std::move(row));
  }
  return table;
}

// The text a factor cell shows: its label, or its level value or number.
inline std::string factor_cell_text(const Column& c, double cell) {
  const auto level = static_cast<std::size_t>(cell) - 1;
  if (level < c.labels.size()) return c.labels[level];
  return std::to_string(level + 1);
}

// Column j + 1 of the sheet holds column j of the reference, row by row:
// numbers equal to the reference's within 1e-14 relative (R's write.csv
// prints 15 significant digits), factors showing the reference's label,
// texts equal.
inline void expect_sheet_equals_reference(const Sheet& sheet, const RefTable& ref, const std::string& what) {
  ASSERT_GE(ref.size(), 1u) << what;
  ASSERT_EQ(sheet.ncolumns(), static_cast<int64_t>(ref[0].size())) << what;
  ASSERT_EQ(sheet.nrows(), static_cast<int64_t>(ref.size()) - 1) << what;
  for (std::size_t j = 0; j < ref[0].size(); ++j) {
    const Column& c = *sheet.columns[j + 1];
    for (std::size_t r = 1; r < ref.size(); ++r) {
      const RefCell& want = ref[r][j];
      const std::string where = what + " column " + ref[0][j].text + " row " + std::to_string(r);
      if (is_text_type(c.type)) {
        EXPECT_EQ(c.texts[r - 1], want.text) << where;
      } else if (want.missing()) {
        EXPECT_FALSE(c.numbers[r - 1] > sheet.missing) << where;
      } else if (c.type == column_type::kFactor) {
        ASSERT_TRUE(c.numbers[r - 1] > sheet.missing) << where;
        EXPECT_EQ(factor_cell_text(c, c.numbers[r - 1]), want.text) << where;
      } else {
        const double v = std::stod(want.text);
        EXPECT_NEAR(c.numbers[r - 1], v, 1e-14 * std::fabs(v)) << where;
      }
    }
  }
}

// Damaged copies of a good file: cut short at several lengths, each byte
// of a stride flipped, and 2- and 4-byte words along the file set to huge
// or negative counts.
inline std::vector<std::vector<unsigned char>> damaged_copies(const std::vector<unsigned char>& good,
                                                              std::size_t stride) {
  std::vector<std::vector<unsigned char>> out;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{64},
                              good.size() / 3, good.size() / 2, good.size() - 1})
    out.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(n, good.size())));
  for (std::size_t at = 0; at < good.size(); at += stride) {
    auto v = good;
    v[at] ^= 0xFF;
    out.push_back(std::move(v));
  }
  for (std::size_t at = 0; at + 4 <= good.size(); at += stride / 2 + 1) {
    for (const uint32_t huge : {0x7FFFFFFFu, 0x80000000u, 0xFFFFu}) {
      auto v = good;
      std::memcpy(&v[at], &huge, 4);
      out.push_back(std::move(v));
    }
  }
  return out;
}

// Each damaged copy is read by `read`; it may succeed or fail, and may end
// only through the fatal exits listed (thrown by the test's handler).
struct FatalThrown {
  int status;
};
inline void expect_damage_gives_status(const std::vector<unsigned char>& good, std::size_t stride,
                                       const std::function<bool(std::vector<unsigned char>)>& read,
                                       const std::vector<int>& documented_exits = {}) {
  set_fatal_handler([](int status, std::string_view) { throw FatalThrown{status}; });
  for (const auto& v : damaged_copies(good, stride)) {
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    try {
      read(v);
    } catch (const FatalThrown& e) {
      EXPECT_NE(std::find(documented_exits.begin(), documented_exits.end(), e.status), documented_exits.end())
          << "exit " << e.status;
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
  }
  set_fatal_handler(nullptr);
  q7s_state.reset();
}

}  // namespace ostrel::q7s::testing
