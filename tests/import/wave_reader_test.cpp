// The WAVE reader: files written by sox, checked against sox's own text
// dump of the same files (wave/*.dat, made by wave/make_fixtures.sh), and
// files built here from the RIFF layout for each refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "import/detect.h"
#include "import/driver.h"
#include "import/foreign_fixture.h"
#include "import/wave_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;
using testing::put;

// The channel columns of a sox dump ("; ..." heading lines, then the time
// and one value per channel on each line).
std::vector<std::vector<double>> sox_dump(const std::string& name) {
  std::ifstream in(foreign_fixture("wave", name));
  std::vector<std::vector<double>> channels;
  std::string line;
  while (std::getline(in, line)) {
    // Heading lines and blank lines carry no samples, so they must not reach the number parsing
    // below.
    if (line.empty() || line[0] == ';') continue;
    std::istringstream fields(line);
    double time = 0, v = 0;
    // The time is read only to step past it, so that the first value left on the line is channel
    // 0.
    fields >> time;
    for (std::size_t k = 0; fields >> v; ++k) {
      // Channels are added as values turn up, so the first data line fixes how many there are. One
      // new vector is enough because k grows by one at a time.
      if (channels.size() <= k) channels.emplace_back();
      channels[k].push_back(v);
    }
  }
  return channels;
}

// Exactly four characters are copied, without the terminating zero, so id must hold at least four.
void put_id(std::vector<unsigned char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// The defaults describe a file the reader should accept: 16-bit stereo with two silent frames.
// Each test changes only the fields it is about, and bytes() writes them out without checking that
// they agree.
struct Wav {
  uint16_t tag = 1, channels = 2, align = 4;
  uint32_t rate = 8000, format_size = 16;
  std::vector<unsigned char> data = std::vector<unsigned char>(8, 0);
  std::vector<unsigned char> before_data;  // chunks between the format and the data chunk
  uint32_t data_size_extra = 0;            // the data chunk claims this many more bytes
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out;
    put_id(out, "RIFF");
    // With a 16-byte format chunk and nothing before the data, 36 is 4 for "WAVE", 8 + 16 for the
    // format chunk and 8 for the data chunk's heading.
    put<uint32_t>(out, 36 + static_cast<uint32_t>(data.size()));
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put<uint32_t>(out, format_size);
    put<uint16_t>(out, tag);
    put<uint16_t>(out, channels);
    put<uint32_t>(out, rate);
    put<uint32_t>(out, rate * align);
    put<uint16_t>(out, align);
    // Bits per sample follow from the block size: 8 * 4 / 2 = 16 by default. The lower bound of 1
    // avoids a division by zero if a case sets no channels.
    put<uint16_t>(out, static_cast<uint16_t>(8 * align / std::max<uint16_t>(channels, 1)));
    // Sizes above 16 are filled up with zeros. A smaller size changes only the claimed length; the
    // 16 bytes are still written.
    out.resize(out.size() + (format_size > 16 ? format_size - 16 : 0), 0);
    out.insert(out.end(), before_data.begin(), before_data.end());
    put_id(out, "data");
    put<uint32_t>(out, static_cast<uint32_t>(data.size()) + data_size_extra);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};

class WaveTest : public testing::ImportFolderTest {
 protected:
  // Valid only once a read has left a sheet, so tests assert that the read succeeded before
  // calling this.
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  // Columns count from 1: the first channel is column(1).
  const std::vector<double>& column(int64_t j) const { return sheet().columns[j]->numbers; }
};

TEST_F(WaveTest, SoxFilesGiveTheSamplesOfSoxsDump) {
  // sox dumps 16-bit samples as sample / 32768 and 8-bit (unsigned) ones as
  // (byte - 128) / 128, to at least 11 significant digits.
  const auto stereo = sox_dump("stereo16.dat");
  ASSERT_EQ(stereo.size(), 2u);
  const std::string name = foreign_fixture("wave", "stereo16.wav").string();
  ASSERT_EQ(Q7_Find_File_Type(name), file_type::kWave);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(read_wave_into_sheet(name, true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Wave Play duration: 0.01 seconds\n");
  ASSERT_EQ(sheet().ncolumns(), 2);
  EXPECT_EQ(sheet().columns[1]->name, "Sound1");
  EXPECT_EQ(sheet().columns[2]->name, "Sound2");
  ASSERT_EQ(sheet().nrows(), static_cast<int64_t>(stereo[0].size()));
  for (std::size_t f = 0; f < stereo[0].size(); ++f) {
    // Scaling back and rounding recovers the integer sample: the dump's error, near 1e-11 of the
    // value, stays far below half a step after multiplying by 32768. An exact comparison is
    // therefore possible.
    EXPECT_EQ(column(1)[f], std::nearbyint(stereo[0][f] * 32768)) << f;
    EXPECT_EQ(column(2)[f], std::nearbyint(stereo[1][f] * 32768)) << f;
  }
  // One column of the means of the two channels.
  q7s_state.reset();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(read_wave_into_sheet(name, false));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(sheet().ncolumns(), 1);
  EXPECT_EQ(sheet().columns[1]->name, "Sound");
  // The mean may end in a half, for instance 3.5 for samples 3 and 4, so it has to be kept as a
  // fraction.
  for (std::size_t f = 0; f < stereo[0].size(); ++f)
    EXPECT_EQ(column(1)[f], (std::nearbyint(stereo[0][f] * 32768) + std::nearbyint(stereo[1][f] * 32768)) / 2) << f;

  const auto mono = sox_dump("mono8.dat");
  q7s_state.reset();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(read_wave_into_sheet(foreign_fixture("wave", "mono8.wav").string(), true));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(sheet().ncolumns(), 1);
  // A single channel gets the name without a number even when separate columns are asked for.
  EXPECT_EQ(sheet().columns[1]->name, "Sound");
  ASSERT_EQ(sheet().nrows(), static_cast<int64_t>(mono[0].size()));
  // 8-bit samples stay as the unsigned bytes of the file: a dumped -0.5 is byte 64, and silence is
  // 128.
  for (std::size_t f = 0; f < mono[0].size(); ++f) EXPECT_EQ(column(1)[f], std::nearbyint(mono[0][f] * 128 + 128)) << f;
}

TEST_F(WaveTest, OutputSwitchCMakesOneSoundColumn) {
  const std::string out = path("sound.csv");
  int64_t rows = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Do_Tabrix(foreign_fixture("wave", "stereo16.wav").string(), out + " /c", rows), status::kSuccess);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rows, 80);
  std::string heading;
  std::getline(std::ifstream(out) >> std::ws, heading);
  // Both checks are needed, since "Sound" would also be found inside "Sound1".
  EXPECT_EQ(heading.find("Sound1"), std::string::npos) << heading;
  EXPECT_NE(heading.find("Sound"), std::string::npos) << heading;
}

TEST_F(WaveTest, LayoutsAcceptedAndSamplesOfEachWidth) {
  // A format chunk of 18 bytes and an odd-sized LIST chunk (with its pad
  // byte) before the data; mono samples of 2, 3 and 4 bytes.
  Wav w;
  w.format_size = 18;
  // The chunk claims 3 bytes, and the zero after them is the pad. A reader that skipped only 3
  // would look for the data chunk one byte too early.
  w.before_data = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  w.channels = 1;
  struct Width {
    uint16_t align;
    std::vector<unsigned char> data;
    std::vector<double> samples;
  };
  // Samples are little-endian and signed, so the top byte carries the sign: 00 80 is -32768, and
  // FE FF FF must be sign-extended from 24 bits to give -2.
  for (const Width& k :
       {Width{2, {0xFF, 0xFF, 0x00, 0x80}, {-1, -32768}}, Width{3, {0xFE, 0xFF, 0xFF, 0x01, 0x00, 0x00}, {-2, 1}},
        Width{4, {0, 0, 0, 0x80, 5, 0, 0, 0}, {-2147483648.0, 5}}}) {
    q7s_state.reset();
    // With one channel the block size is also the width of a sample.
    w.align = k.align;
    w.data = k.data;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(read_wave_from_bytes(w.bytes(), "w.wav", true)) << k.align;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(column(1), k.samples) << k.align;
  }
}

TEST_F(WaveTest, RefusalsWithTheirMessages) {
  // A case changes a field of the layout, or four bytes of the file.
  struct Case {
    const char* what;
    std::function<void(Wav&)> field;
    const char* message;
    std::size_t at = 0;
    // Null leaves the file as built; otherwise four bytes are copied from here, so "\0\0\0" counts
    // with its terminating zero.
    const char* bytes = nullptr;
  };
  const auto keep = [](Wav&) {};
  // Byte offsets: 0 is the RIFF mark, 4 its size, 8 the WAVE mark and 12 the first chunk's name.
  // The JUNK chunk claims 255 bytes where only 16 follow, so skipping it passes the real data
  // chunk.
  const std::vector<Case> cases = {
      {"not RIFF", keep, "Error: w.wav is NOT a WAVE file!\n", 0, "RIFX"},
      {"RIFF size 0", keep, "Error: RIFF Size is Invalid (0)\n", 4, "\0\0\0"},
      {"not WAVE", keep, "Error: w.wav is NOT a simple WAVE file!\n", 8, "AVI "},
      {"no format chunk first", keep, "Error: WAVE format chunk is missing\n", 12, "LIST"},
      {"format of 14 bytes", [](Wav& w) { w.format_size = 14; }, "Error: WAVE Format data Size is Invalid (14)\n"},
      {"floating point", [](Wav& w) { w.tag = 3; }, "Error: WAVE Format is not of PC origin (Type 3)\n"},
      {"three channels", [](Wav& w) { w.channels = 3, w.align = 3; }, "Error: WAVE Invalid number of channels (3)\n"},
      {"block align 0", [](Wav& w) { w.align = 0; }, "Error: Invalid data sample size (0)\n"},
      {"block align 6", [](Wav& w) { w.align = 6; }, "Error: Invalid data sample size (6)\n"},
      {"block align 3 for two channels", [](Wav& w) { w.align = 3; }, "Error: Invalid data sample size (3)\n"},
      {"sample rate 0", [](Wav& w) { w.rate = 0; }, "Error: WAVE sample rate is Invalid (0)\n"},
      {"no data chunk", [](Wav& w) { w.before_data = {'J', 'U', 'N', 'K', 0xFF, 0, 0, 0}; },
       "Error: WAVE data chunk is missing\n"},
      {"data cut short", [](Wav& w) { w.data_size_extra = 4; }, "Error: WAVE data chunk of w.wav is cut short\n"},
      {"3 bytes of data",
       [](Wav& w) {
         // The chunk is complete, but 3 bytes hold no whole frame of 4, so the duration is zero.
         w.data = {1, 2, 3};
       },
       "No Data: Sample duration is zero\n"},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    // A fresh layout for each case keeps one case's change out of the next.
    Wav w;
    c.field(w);
    auto bytes = w.bytes();
    if (c.bytes != nullptr) std::memcpy(&bytes[c.at], c.bytes, 4);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(read_wave_from_bytes(bytes, "w.wav", true)) << c.what;
    ::testing::internal::GetCapturedStdout();
    // The whole text is compared, so a second message would fail the case too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
  }
}

TEST_F(WaveTest, DamagedFilesGiveAStatus) {
  for (const char* name : {"stereo16.wav", "mono8.wav"})
    testing::expect_damage_gives_status(file_bytes(foreign_fixture("wave", name)), 3, [](std::vector<unsigned char> b) {
      // Odd lengths take the path that averages the channels, even ones the separate columns. The
      // length must be read before b is moved from.
      const bool separate = b.size() % 2 == 0;
      return read_wave_from_bytes(std::move(b), "w.wav", separate);
    });
}

}  // namespace
}  // namespace ostrel::q7s
