// State of the job-line reader (language/gtline.h) that lives across its
// calls.  Only the reader and the run sections touch it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fixed_text.h"

namespace ostrel {

struct reader_state_t {
  // Statement that followed "//" on a job line, delivered by the next call.
  bool held_line_flag = false;
  FixedText<200> heldline;

  // A physical record longer than one 1000-character piece: what is left of
  // it and the tail of the last piece, carried to the front of the next one.
  // The record is kept whole and read on from an offset, so that a record
  // of many pieces is not copied again for every piece.
  struct PendingRecord {
    std::string record;      // the physical record
    std::size_t unread = 0;  // position in it of the first character not read yet
    std::string carry;       // tail of the last piece after its cut
  };
  std::map<int32_t, PendingRecord> pending;  // by channel

  bool trace = false;  // "!TRACE ON"
  // The last line delivered from the job file or its include files, kept
  // for the failure report (the line in hand may be blanked or made up).
  std::string last_job_line;
  bool cut_by_comment = false;  // the last line read ended at a "#" comment
  int32_t return_channel = 25;  // channel read before the include file
  // The include files read one after another (each include line in an
  // include file replaces it) since the job file was last read: a name
  // among them, or the job file itself, would be read again without end.
  std::vector<fio::FileIdentity> include_chain;
  // Why the job's input ended early ("!INCLUDE ... includes itself"); the
  // run ends in failure with this text.  Empty otherwise.
  std::string input_failure;

  // "!FOR" loop: the value list, the line template and the position of the
  // next value in the list (0: no loop).
  std::string for_list;
  std::string for_template;
  std::size_t for_position = 0;

  // "!ASSIGN" strings: names, their values' start and end positions
  // (inclusive) in the pool.
  static constexpr int kMaxStrings = 50;
  static constexpr int kPoolSize = 4992;
  int assign_count = 0;
  std::array<FixedText<8>, kMaxStrings + 1> assignname{};
  std::array<int, kMaxStrings + 1> assign_start{};
  std::array<int, kMaxStrings + 1> assign_end{};
  FixedText<kPoolSize> assignpool;

  void reset() { *this = reader_state_t{}; }

  // The "!ASSIGN" strings live for a job; every other word for a run.
  // gtline_reset_job and gtline_reset_run (language/gtline.h) call these
  // and also close an include file left open.
  void reset_job() {
    assignname.fill(FixedText<8>{});
    assign_start.fill(0);
    assign_end.fill(0);
    assignpool.clear();
  }
  void reset_run() {
    held_line_flag = false;
    heldline.clear();
    pending.clear();
    for_position = 0;
    for_list.clear();
    for_template.clear();
    assign_count = 0;
    trace = false;
    cut_by_comment = false;
    include_chain.clear();
    input_failure.clear();
  }
};

}  // namespace ostrel
