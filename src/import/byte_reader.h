// The one byte reader of the library's binary readers: little- or
// big-endian integers and reals, skip, seek and bytes remaining, over a
// file held in memory.  Every read checks the bytes that remain first and
// fails (returns false) rather than reading past the end.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::q7s {

class ByteReader {
 public:
  explicit ByteReader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  // Reads the whole file; false when it cannot be opened or read.
  static bool load(const std::string& path, std::vector<unsigned char>& out);

  const std::vector<unsigned char>& data() const { return bytes_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  bool seek(std::size_t p) {
    if (p > bytes_.size()) return false;
    pos_ = p;
    return true;
  }
  bool skip(uint64_t n) {
    if (n > remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // True when `count` items of `size` bytes each fit in what remains.
  bool fits(uint64_t count, uint64_t size) const { return size == 0 || count <= remaining() / size; }

  // Byte order of the file: true for the opposite of this machine's
  // little-endian order.
  bool reverse = false;

  bool i32(int32_t& v) { return read_swapped(v); }
  bool u32(uint32_t& v) { return read_swapped(v); }
  bool i16(int16_t& v) { return read_swapped(v); }
  bool u16(uint16_t& v) { return read_swapped(v); }
  bool u8(uint8_t& v) { return read_swapped(v); }
  bool f32(float& v) { return read_swapped(v); }
  bool f64(double& v) { return read_swapped(v); }
  bool bytes(std::size_t n, std::string& out) {
    if (n > remaining()) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  template <class T>
  bool read_swapped(T& v) {
    static_assert(std::endian::native == std::endian::little);
    if (sizeof(T) > remaining()) return false;
    unsigned char b[sizeof(T)];
    std::memcpy(b, bytes_.data() + pos_, sizeof(T));
    if (reverse) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    }
    std::memcpy(&v, b, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace ostrel::q7s
