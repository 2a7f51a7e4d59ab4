// State of one listing of the variance-component table, shared by its
// passes (internal to the report area).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/vc_report.h"

namespace ostrel {

enum class VcLineKind { kTerm, kStructure, kScale };

struct VcListing {
  VcListing(VcReportInput& input, VcReportResult& result) : in(input), out(result) {}
  VcReportInput& in;
  VcReportResult& out;
  double s = 1.0;                  // sigma2 for one response and one section, else 1
  std::vector<int32_t> position;   // matrix position of each parameter, 0 when not listed
  int32_t listed = 0;              // parameters in the matrix
  int32_t p_r = 0;                 // matrix position of the residual variance
  int32_t q = 0;                   // last parameter listed by the structure pass
  int32_t structure_lines = 0;     // structure-parameter lines so far (screen echo of 5)
  int32_t last_heading = 0;        // term column (or -section) whose heading line was written
  std::vector<std::string> owner;  // per structure: the term name marked by the term pass

  double variance(int32_t n) const;
  // Inverse SE, constraint code, percent change and component of parameter k.
  void fill_values(VcLine& line, int32_t k, VcLineKind kind);
  // The printed line (report, ".vvp", screen) and its XML record.
  void emit(const VcLine& line, int32_t xml_mode, bool to_screen);
  void heading();
};

void vc_term_pass(VcListing& l);
void vc_structure_pass(VcListing& l);
void vc_remaining_pass(VcListing& l);

}  // namespace ostrel
