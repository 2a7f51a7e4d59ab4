// Fuzz target of the import library: the detection and the native sheet
// reader on any bytes, then the hand-off writer on whatever sheet was
// read.  Built with clang and -fsanitize=fuzzer by tools/fuzz_import.sh;
// the test program replays the seed corpus (corpus/) through it.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "import/detect.h"
#include "import/qsh_reader.h"
#include "import/sheet.h"
#include "import/text_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::q7s;
  q7s_state.reset();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  q7s_file_type_of(bytes, size % 3 == 0 ? "data.db" : "data.qsh");
  // Half of the inputs also ask for the comment section.
  q7s_state.qsh_read_tmissing = size % 2 == 0;
  q7s_state.csv_text_format = size % 5 != 0;
  if (read_sheet_from_bytes(std::vector<unsigned char>(data, data + size)) && q7s_state.lastsheet != nullptr) {
    q7s_delete_empty_rows(q7s_state.lastsheet);
    if (std::FILE* sink = std::fopen("/dev/null", "wb")) {
      write_sheet_to_stream(q7s_state.lastsheet, sink, "fuzz.csv", size % 7 == 0);
      std::fclose(sink);
    }
  }
  q7s_state.reset();
  return 0;
}
