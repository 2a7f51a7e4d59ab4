// Reader of RIFF WAVE files (PCM only).
//
// Beyond the plain layout's checks, a sample rate of 0 (no duration can be
// given) and a block align that is not a whole number of bytes per channel
// are refused, and a data chunk cut short is reported, never read as a
// partial sound.
#include "import/wave_reader.h"

#include <cstdio>

#include "import/byte_reader.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Turns the bytes of a PCM WAVE file into a vector sheet, one row per frame. A WaveReader serves a
// single read, and its three steps must run in order because they share one read position.
// read_format checks the header and keeps the channel count, block align and rate; find_data stops
// at the first data byte; make_sheet takes the samples from there. A step that fails returns false
// and ends the read, and fail returns false itself so that a check can report and leave in one
// statement.
bool fail(const std::string& message) {
  myperror(message);
  return false;
}

class WaveReader {
 public:
  WaveReader(std::vector<unsigned char> bytes, std::string name, bool separate)
      : in_(std::move(bytes)), name_(std::move(name)), separate_(separate) {}

  bool read() {
    if (!read_format()) return false;
    if (!find_data()) return false;
    return make_sheet();
  }

 private:
  // The return value tells whether four bytes could be read, ok whether they match, so each caller
  // can give its own message for a mismatch.
  bool id(const char* expected, bool& ok) {
    std::string got;
    if (!in_.bytes(4, got)) return false;
    ok = got == expected;
    return true;
  }

  bool read_format() {
    bool ok = false;
    uint32_t riff_size = 0, format_size = 0, rate = 0, byte_rate = 0;
    uint16_t tag = 0, bits = 0;
    if (!id("RIFF", ok)) return false;
    if (!ok) return fail("Error: " + name_ + " is NOT a WAVE file!\n");
    if (!in_.u32(riff_size)) return false;
    if (riff_size == 0) return fail("Error: RIFF Size is Invalid (0)\n");
    if (!id("WAVE", ok)) return false;
    if (!ok) return fail("Error: " + name_ + " is NOT a simple WAVE file!\n");
    if (!id("fmt ", ok)) return false;
    if (!ok) return fail("Error: WAVE format chunk is missing\n");
    if (!in_.u32(format_size)) return false;
    if (format_size < 16)
      return fail("Error: WAVE Format data Size is Invalid (" + std::to_string(format_size) + ")\n");
    if (!in_.u16(tag)) return false;
    if (tag != 1) return fail("Error: WAVE Format is not of PC origin (Type " + std::to_string(tag) + ")\n");
    if (!in_.u16(channels_)) return false;
    if (channels_ != 1 && channels_ != 2 && channels_ != 4)
      return fail("Error: WAVE Invalid number of channels (" + std::to_string(channels_) + ")\n");
    // The sample width is later taken from align_ and not from bits.
    if (!in_.u32(rate) || !in_.u32(byte_rate) || !in_.u16(align_) || !in_.u16(bits)) return false;
    // Every channel needs a whole number of bytes of each frame.
    if (align_ == 0 || align_ > 4 || align_ % channels_ != 0)
      return fail("Error: Invalid data sample size (" + std::to_string(align_) + ")\n");
    if (rate == 0) return fail("Error: WAVE sample rate is Invalid (0)\n");
    rate_ = rate;
    // The fields above took 16 bytes, so a format chunk of 18 skips 2 more. The earlier size check
    // keeps this subtraction from wrapping.
    return in_.skip(format_size - 16u);
  }

  bool find_data() {
    // size_ is overwritten by every chunk passed and holds the data size only after the break. The
    // padded size is summed in 64 bits, so a chunk size of 0xFFFFFFFF cannot wrap to 0.
    for (;;) {
      bool is_data = false;
      if (!id("data", is_data) || !in_.u32(size_)) return false;
      if (is_data) break;
      // A chunk of odd size is followed by one pad byte.
      if (!in_.skip(uint64_t{size_} + (size_ & 1u))) return fail("Error: WAVE data chunk is missing\n");
    }
    // Checked before any sample is read, because sample() ignores the results of its reads.
    if (size_ > in_.remaining()) return fail("Error: WAVE data chunk of " + name_ + " is cut short\n");
    char line[80];
    // 176400 bytes at align 4 and rate 44100 give 1.00 seconds. read_format has already refused a
    // zero in either divisor.
    std::snprintf(line, sizeof line, "Wave Play duration: %.2f seconds\n",
                  static_cast<double>(size_) / (static_cast<double>(align_) * static_cast<double>(rate_)));
    std::fputs(line, stdout);
    return true;
  }

  // One channel's sample: a byte is unsigned, wider samples signed.
  double sample(std::size_t width) {
    // The byte is returned as 0 to 255 without centring, so its midpoint is 128 and not 0.
    if (width == 1) {
      uint8_t b = 0;
      in_.u8(b);
      return b;
    }
    uint32_t u = 0;
    for (std::size_t i = 0; i < width; ++i) {
      uint8_t b = 0;
      in_.u8(b);
      // The lowest byte comes first in the file.
      u |= static_cast<uint32_t>(b) << (8 * i);
    }
    const uint32_t sign = uint32_t{1} << (8 * width - 1);
    // Flipping the sign bit and subtracting it extends the sign: for width 2, 0xFFFF becomes
    // 0x7FFF - 0x8000 = -1.
    return width == 4 ? static_cast<double>(static_cast<int32_t>(u))
                      : static_cast<double>(static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign));
  }

  bool make_sheet() {
    // Bytes at the end that do not fill a frame are dropped: 10 bytes at align 4 make 2 frames.
    const std::size_t frames = size_ / align_;
    if (frames == 0) return fail("No Data: Sample duration is zero\n");
    Sheet* sheet = create_sheet();
    sheet->kind = sheet_kind::kVector;
    sheet->missing = q7s_missing;
    if (!create_row_attr(sheet, static_cast<int64_t>(frames))) return false;
    // A file of one channel gives the single column "Sound" even when separate is true.
    const bool one = channels_ == 1 || !separate_;
    std::vector<Column*> columns;
    for (int k = 1; k <= (one ? 1 : channels_); ++k) {
      Column* c = create_column_with_memory(sheet, column_type::kVariate, one ? "Sound" : "Sound" + std::to_string(k),
                                            static_cast<int64_t>(frames));
      if (c == nullptr) return false;
      columns.push_back(c);
    }
    const std::size_t width = align_ / channels_;
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0;
      // The channels are interleaved within a frame, so all of them are read even when only their
      // mean is kept: 100 and -50 give 25.
      for (std::size_t k = 0; k < channels_; ++k) {
        const double s = sample(width);
        if (one) sum += s;
        else columns[k]->numbers[f] = s;
      }
      if (one) columns[0]->numbers[f] = sum / channels_;
    }
    return true;
  }

  ByteReader in_;
  std::string name_;
  bool separate_;
  // After read_format succeeds, channels_ is 1, 2 or 4 and align_ is a multiple of it, at most 4.
  uint16_t channels_ = 0, align_ = 0;
  uint32_t rate_ = 0, size_ = 0;
};

}  // namespace

bool read_wave_from_bytes(std::vector<unsigned char> bytes, const std::string& name, bool separate) {
  return WaveReader(std::move(bytes), name, separate).read();
}

bool read_wave_into_sheet(const std::string& name, bool separate) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(name, bytes)) return false;
  return read_wave_from_bytes(std::move(bytes), name, separate);
}

}  // namespace ostrel::q7s
