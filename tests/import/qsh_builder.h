// Writes native sheet files byte by byte, field by field as the format
// lays them out, in either byte order and any version (0 = headerless).
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::q7s::testing {

class QshBuilder {
 public:
  QshBuilder(int version, bool reverse) : version_(version), reverse_(reverse) {}

  void word(int32_t v) { put(&v, 4); }
  void real(double v) { put(&v, 8); }
  void text(const std::string& t) {
    word(static_cast<int32_t>(t.size()));
    bytes_.insert(bytes_.end(), t.begin(), t.end());
  }

  // Magic (versions 1-3), kind, column count, row count, missing value and
  // the later versions' header words.
  void header(int32_t kind, int32_t m, int32_t r) {
    constexpr int32_t kMagic[4] = {0, 0x032D8703, 0x032DAE14, 0x033E5051};
    if (version_ >= 1) word(kMagic[version_]);
    word(kind);
    word(m);
    word(r);
    real(-1e307);
    if (version_ >= 2) word(0);  // file flag
    if (version_ == 3) {
      word(0);  // locked
      word(0);  // section flags
      word(0);  // reserved
      word(0);  // extra header length
    }
  }

  // A column record up to its type part: type, count, name and the
  // attributes of the version.
  void column_start(int32_t type, int32_t n, const std::string& name, int32_t format = 1, int32_t width = 0,
                    int32_t date_word = 1) {
    word(type);
    word(n);
    text(name);
    if (version_ == 3) text("");
    if (version_ >= 1) {
      word(format);
      word(width);
    }
    if (version_ >= 2) word(0);  // justify
    if (version_ == 3) {
      word(date_word);
      word(0);   // protection
      text("");  // calculation
    }
  }

  void variate(const std::string& name, const std::vector<double>& values, int32_t decimals = -1, int32_t format = 1,
               int32_t date_word = 1) {
    column_start(4, static_cast<int32_t>(values.size()), name, format, 0, date_word);
    word(decimals);
    for (double v : values) real(v);
  }

  void text_column(const std::string& name, const std::vector<std::string>& values) {
    column_start(3, static_cast<int32_t>(values.size()), name, 4);
    std::size_t widest = 0;
    for (const auto& v : values) widest = std::max(widest, v.size());
    word(static_cast<int32_t>(widest));
    for (const auto& v : values) text(v);
  }

  // A factor shown by its labels (levels numbered from 1).
  void factor(const std::string& name, const std::vector<std::string>& labels, const std::vector<double>& levels) {
    column_start(2, static_cast<int32_t>(levels.size()), name, 4);
    const auto n = static_cast<int32_t>(labels.size());
    word(n);
    word(0);  // no level values
    word(n);  // labels
    if (version_ >= 2) word(2);
    std::size_t widest = 1;
    for (const auto& l : labels) widest = std::max(widest, l.size());
    word(static_cast<int32_t>(widest));
    for (const auto& l : labels) text(l);
    for (double v : levels) real(v);
  }

  const std::vector<unsigned char>& bytes() const { return bytes_; }
  void save(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void put(const void* p, std::size_t n) {
    unsigned char b[8];
    std::memcpy(b, p, n);
    if (reverse_)
      for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    bytes_.insert(bytes_.end(), b, b + n);
  }

  int version_;
  bool reverse_;
  std::vector<unsigned char> bytes_;
};

}  // namespace ostrel::q7s::testing
