// The binary copy of the data with the residuals of the last iteration
// (output base name + ".drs" in doubles, ".srs" in singles), written at
// the end of an analysis so that it can serve as the data file of a later
// job: one sequential unformatted record per data record, its stored
// fields followed by the residual of each trait.
//
// Global blocks: none; writes the file and one line to the report channel.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shared/span1.h"

namespace ostrel {

struct DataCopyArgs {
  int32_t res = 0;             // "!RES": negative doubles, positive singles; 2 means -1
  std::string base_name;       // the output base name (trimmed)
  int32_t stored_length = 0;   // L: fields of a stored record
  int32_t traits = 1;          // T
  int64_t records = 0;         // data records
  int32_t response_field = 1;  // position of the response among the stored fields
  bool keep_missing = false;   // records whose response is missing are kept
  // Reads stored record r into fields[1..L]; false when it cannot.
  std::function<bool(int64_t r, std::span<double> fields)> read_record;
  Span1<const double> residuals;  // T per record in record order, 1-based
  int report_channel = 7;
  int channel = 43;  // the copy's own channel
};

// Writes the copy; 0 on success, 1 when the file could not be written or a
// record could not be read (the copy is then incomplete and is removed).
int32_t write_data_copy(const DataCopyArgs& a);

}  // namespace ostrel
