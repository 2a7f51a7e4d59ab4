/*
 * Streams the stored records one at a time, joins each to its slice of the residual array, turns
 * the values into raw bytes and writes them as one unformatted record. A failed read, a residual
 * slice out of range or a failed write clears one flag, which ends the loop and decides whether
 * the file is kept or deleted.
 */
#include "reml/data_copy.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// One record's values as the bytes of doubles or singles.
std::vector<std::byte> payload(std::span<const double> values, bool doubles) {
  std::vector<std::byte> out;
  for (const double v : values) {
    if (doubles) {
      std::byte b[sizeof(double)];
      // Bytes go out in the machine's own order and floating-point format.
      std::memcpy(b, &v, sizeof b);
      out.insert(out.end(), b, b + sizeof b);
    } else {
      const float f = static_cast<float>(v);
      std::byte b[sizeof(float)];
      std::memcpy(b, &f, sizeof b);
      out.insert(out.end(), b, b + sizeof b);
    }
  }
  return out;
}

}  // namespace

int32_t write_data_copy(const DataCopyArgs& a) {
  const int32_t res = a.res == 2 ? -1 : a.res;
  if (res == 0) return 0;
  const bool doubles = res < 0;
  const std::string name = a.base_name + (doubles ? ".drs" : ".srs");
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Unknown;
  spec.form = fio::Form::Unformatted;
  if (fio::open(a.channel, spec) != fio::kIoOk) return 1;

  const auto length = static_cast<std::size_t>(a.stored_length);
  const auto traits = static_cast<std::size_t>(a.traits);
  // Slot 0 stays unused so that field k sits at record[k]: with 5 fields and 2 traits, residuals
  // take slots 6 and 7.
  std::vector<double> record(length + traits + 1, 0.0);
  bool complete = true;
  for (int64_t r = 1; r <= a.records && complete; ++r) {
    complete = a.read_record && a.read_record(r, std::span<double>(record).subspan(0, length + 1));
    if (!complete) break;
    // Record 3 with 2 traits starts at residual 5.
    const auto first = static_cast<std::size_t>(r - 1) * traits + 1;
    if (first + traits > a.residuals.size()) {
      complete = false;
      break;
    }
    for (std::size_t t = 0; t < traits; ++t) record[length + 1 + t] = a.residuals[first + t];
    if (record[static_cast<std::size_t>(a.response_field)] == kMissing) {
      // A skipped record still uses up its residuals, since their position follows r and not the
      // count written.
      if (!a.keep_missing) continue;
      record[length + 1] = kMissing;
    }
    complete = fio::write_record(a.channel, payload(std::span<const double>(record).subspan(1), doubles)) == fio::kIoOk;
  }
  fio::close(a.channel, complete ? fio::Disposition::Keep : fio::Disposition::Delete);
  if (!complete) return 1;
  fio::write(a.report_channel, "(2X,I4,' data and',I3,' residual field(s) written to ',A,A)", a.stored_length, a.traits,
             a.base_name, doubles ? ".drs in double precision binary" : ".srs in single precision binary");
  return 0;
}

}  // namespace ostrel
