// Writes and reads binary data files for end-to-end jobs: one sequential
// unformatted record per data record, laid out byte by byte as a Fortran program writes
// it (a 4-byte little-endian length, the payload, the length again), the
// payload holding the record's values as little-endian 4-byte or 8-byte
// reals.  Written independently of the program's own I/O runtime so that a
// test compares the reader with a file made another way.
#pragma once
#include <bit>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::e2e {

enum class Precision { kSingle, kDouble };

namespace binary_detail {

template <typename Word>
void put_little_endian(std::string& bytes, Word word) {
  for (std::size_t i = 0; i < sizeof(Word); ++i) bytes.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
}

}  // namespace binary_detail

// The bytes of the file: every row becomes one record of its values, each
// narrowed to a 4-byte real for single precision.
inline std::string binary_data_bytes(const std::vector<std::vector<double>>& rows, Precision precision) {
  std::string bytes;
  for (const auto& row : rows) {
    const std::size_t width = precision == Precision::kSingle ? 4 : 8;
    const auto length = static_cast<uint32_t>(row.size() * width);
    binary_detail::put_little_endian(bytes, length);
    for (const double v : row) {
      if (precision == Precision::kSingle)
        binary_detail::put_little_endian(bytes, std::bit_cast<uint32_t>(static_cast<float>(v)));
      else binary_detail::put_little_endian(bytes, std::bit_cast<uint64_t>(v));
    }
    binary_detail::put_little_endian(bytes, length);
  }
  return bytes;
}

inline void write_binary_data(const std::filesystem::path& file, const std::vector<std::vector<double>>& rows,
                              Precision precision) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string bytes = binary_data_bytes(rows, precision);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The records of a sequential unformatted file of doubles, decoded here
// byte by byte (4-byte little-endian length, payload, length again); empty
// when the file is not made of such records.
inline std::vector<std::vector<double>> double_records(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<double>> out;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
    if (at + 8 + length > bytes.size() || length % 8 != 0) return {};
    std::vector<double> values(length / 8);
    std::memcpy(values.data(), bytes.data() + at + 4, length);
    uint32_t tail = 0;
    for (int i = 3; i >= 0; --i) tail = (tail << 8) | static_cast<unsigned char>(bytes[at + 4 + length + i]);
    if (tail != length) return {};
    out.push_back(values);
    at += 8 + length;
  }
  return at == bytes.size() ? out : std::vector<std::vector<double>>{};
}

}  // namespace ostrel::e2e
