// Fuzz target of the import library: the date reader on the bytes as a
// text, detection, then the reader that the bytes call for (native sheet,
// delimited text, Excel: compound file and plain BIFF2-4, the other
// programs' files, the workbook), then the hand-off writer, the native
// sheet and workbook writers, the command-script writer and the column
// summary on whatever sheet was read, and for some inputs the Excel and
// Instat writers.  Excel inputs also take a sheet added in memory.
// Inputs that start with a BIFF5/8 BOF record are also read as the
// workbook stream of a compound file, so the BIFF record reader gets
// inputs the container does not shape.  Built with clang and
// -fsanitize=fuzzer by tools/fuzz_import.sh; the test program replays the
// seed corpus (corpus/) through it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "import/csv_reader.h"
#include "import/dates.h"
#include "import/instat_reader.h"
#include "import/instat_writer.h"
#include "import/detect.h"
#include "import/lotus_reader.h"
#include "import/mapinfo_reader.h"
#include "import/minitab_reader.h"
#include "import/mstat_reader.h"
#include "import/paradox_reader.h"
#include "import/qsh_reader.h"
#include "import/qsh_writer.h"
#include "import/qwb_reader.h"
#include "import/qwb_writer.h"
#include "import/script_writer.h"
#include "import/sheet.h"
#include "import/stata_reader.h"
#include "import/statistica_reader.h"
#include "import/systat_reader.h"
#include "import/wave_reader.h"
#include "import/text_writer.h"
#include "import/xls_builder.h"
#include "import/xls_reader.h"
#include "import/workbook_append.h"
#include "import/xls_writer.h"
#include "import/compound.h"

namespace {

// The documented exits (an empty or oversized sheet, a damaged stream)
// end a run of the target instead of the process.
struct Exit {};

void write_sheet(size_t size) {
  using namespace ostrel::q7s;
  if (q7s_state.lastsheet == nullptr) return;
  q7s_delete_empty_rows(q7s_state.lastsheet);
  if (std::FILE* sink = std::fopen("/dev/null", "wb")) {
    write_sheet_to_stream(q7s_state.lastsheet, sink, "fuzz.csv", size % 7 == 0);
    q7s_output_column_summary(q7s_state.lastsheet, "fuzz.csv", sink);
    q7s_state.qsh_version = 1 + static_cast<int64_t>(size % 3);
    save_sheet_to_stream(q7s_state.lastsheet, sink);
    save_book_to_stream(q7s_state.lastsheet, sink);
    write_script_to_stream(q7s_state.lastsheet, sink, "fuzz.qrb");
    std::fclose(sink);
  }
  // Every fourth input also goes through the Excel writer (in turn each
  // version) and the Instat writer; the latter last, as it converts texts.
  if (size % 4 == 0) {
    // The process id keeps runs of the target side by side apart.
    const std::string out =
        (std::filesystem::temp_directory_path() / ("ostrel-fuzz-out-" + std::to_string(::getpid()))).string();
    const int32_t versions[4] = {2, 4, 5, 7};
    q7s_state.lastsheet->xls_version = versions[(size / 4) % 4];
    write_sheet_as_xls(q7s_state.lastsheet, out + ".xls");
    write_sheet_as_instat(q7s_state.lastsheet, out + ".wks");
    std::error_code ignored;
    std::filesystem::remove(out + ".xls", ignored);
    std::filesystem::remove(out + ".wks", ignored);
  }
}

// Adding a sheet in memory: the globals edit on the workbook stream, then
// the write-back of the lengthened stream into a copy of the file.
void add_sheet(const std::vector<unsigned char>& file) {
  using namespace ostrel::q7s;
  WorkbookStream old;
  if (open_xls_file(file, "fuzz.xls", old) != 0 || old.plain) return;
  std::string name = "Added       ";
  std::vector<unsigned char> stream;
  if (!add_sheet_to_globals(old.bytes, old.biff8, "fuzz.xls", name, stream)) return;
  if (stream.size() < 4096) stream.resize(4096, 0);
  std::vector<unsigned char> image = file;
  xls_write_old_stream(image, old.biff8, stream, "fuzz.xls");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::q7s;
  q7s_state.reset();
  set_fatal_handler([](int, std::string_view) { throw Exit{}; });
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<unsigned char> input(data, data + size);
  {
    std::string text(bytes.substr(0, 200));
    double day = 0;
    q7s_read_date(text, day, size % 2 == 0, static_cast<int32_t>(size % 42), -1);
  }
  const int32_t type = q7s_file_type_of(bytes, size % 3 == 0 ? "data.db" : "data.qsh");
  // Half of the inputs also ask for the comment section.
  q7s_state.qsh_read_tmissing = size % 2 == 0;
  q7s_state.csv_text_format = size % 5 != 0;
  // Some inputs take the spreadsheet paths that switches and names open:
  // the logbook layout, a range by name, a cell range, description and
  // names rows.
  const auto spreadsheet_switches = [size] {
    q7s_state.logbook = size % 4 == 1;
    if (size % 6 == 2) q7s_state.worksheet_name = "R:Y";
    if (size % 6 == 3) q7s_state.cell_range = "B2:D9";
    q7s_state.read_description = size % 8 == 5;
    q7s_state.names_row = size % 10 == 7 ? 2 : 0;
  };
  try {
    if (read_sheet_from_bytes(input)) write_sheet(size);
    q7s_state.reset();
    spreadsheet_switches();
    if (type == file_type::kXls && read_xls_from_bytes(input, "fuzz.xls")) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kXls) add_sheet(input);
    q7s_state.reset();
    if (type == file_type::kDelimitedText &&
        read_csv_from_bytes(std::string(bytes), size % 2 ? "fuzz.csv" : "fuzz.txt"))
      write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kLotus && read_wk1_from_bytes(input)) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kParadox && read_pdx_from_bytes(input)) write_sheet(size);
    q7s_state.reset();
    // An MSTAT input is its descriptor; its own bytes serve as the data file too.
    if (type == file_type::kMstat && read_mstat_from_bytes(input, input)) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kStata && read_stata_from_bytes(input)) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kSystat && read_systat_from_bytes(input)) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kInstat && read_instat_from_bytes(input, "fuzz.wks")) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kWave && read_wave_from_bytes(input, "fuzz.wav", size % 2 == 0)) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kMinitab && read_mtw_from_bytes(input, "fuzz.mtw")) write_sheet(size);
    q7s_state.reset();
    // A Minitab stream starts with a record type of 1, 3, 5 or 6; it is
    // read as the stream of a compound file.
    if (size >= 12 && (data[0] == 1 || data[0] == 3 || data[0] == 5 || data[0] == 6) && data[1] == 0 && data[2] == 0 &&
        data[3] == 0) {
      q7s_set_mtw_file("fuzz.xls");
      if (read_mtw_from_bytes(input, "fuzz.mtw")) write_sheet(size);
    }
    q7s_state.reset();
    if (type == file_type::kStatistica5 && read_statistica5_from_bytes(input, "fuzz.sta")) write_sheet(size);
    q7s_state.reset();
    if (type == file_type::kStatistica6 && read_statistica6_from_bytes(input, "fuzz.sta")) write_sheet(size);
    // A MapInfo input is its .MIF file; half of them are their own
    // attribute file too.
    if (size >= 7 && istarts_with(bytes, "VERSION")) {
      q7s_state.reset();
      const std::string text(bytes);
      if (read_mapinfo_from_texts(text, size % 2 ? &text : nullptr, "fuzz.mif")) write_sheet(size);
    }
    q7s_state.reset();
    // Some workbook inputs ask for a sheet by number or by name.
    if (size % 5 == 1) q7s_state.worksheet_name = "2";
    if (size % 5 == 2) q7s_state.worksheet_name = "sh";
    if (type == file_type::kWorkbook && read_book_from_bytes(input, "fuzz.qwb")) write_sheet(size);
    if (size >= 4 && data[0] == 0x09 && data[1] == 0x08) {
      q7s_state.reset();
      spreadsheet_switches();
      std::vector<unsigned char> stream = input;
      // Streams under 4096 bytes belong in the mini-stream: pad them.
      if (stream.size() < 4096) stream.resize(4096, 0);
      const std::vector<unsigned char> file = ostrel::q7s::testing::container(stream, size % 2 ? "Workbook" : "Book");
      if (read_xls_from_bytes(file, "fuzz.xls")) write_sheet(size);
      q7s_state.reset();
      add_sheet(file);
    }
  } catch (const Exit&) {
  }
  set_fatal_handler(nullptr);
  q7s_state.reset();
  return 0;
}
