// The saved limits of the special-function kit and the trouble it records.
//
// The series lengths and argument limits of the gamma, digamma and Bessel
// routines depend on the machine constants alone.  They are worked out once
// by make_special_kit() into a SpecialKit that the caller owns and passes
// to every routine of the kit.  The kit's messages go to the deferred
// message list through q7verror; the kit also keeps the highest severity
// that it stored itself, so that a caller can tell its own trouble from
// messages held by the rest of the job.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel {

struct SpecialKit {
  // dgamma (also reached as q7vgam).
  int32_t ngam = 0;         // GAMCS terms used
  double gamma_xmin = 0.0;  // legal argument range, from dgamlm
  double gamma_xmax = 0.0;
  double gamma_dxrel = 0.0;  // sqrt(d1mach(4))
  // d9lgmc.
  int32_t nalgm = 0;  // ALGMCS terms used
  double lgmc_xbig = 0.0;
  double lgmc_xmax = 0.0;
  // psi.
  int32_t ntpsi = 0;   // PSICS terms used
  int32_t ntapsi = 0;  // APSICS terms used
  double psi_xbig = 0.0;
  double psi_dxrel = 0.0;
  // dbesks and dbskes.
  double besks_xmax = 0.0;    // -ln d1mach(1)
  double bskes_alnbig = 0.0;  // ln d1mach(2)
  // Highest severity (1 Note .. 4 Error) of the messages stored through
  // this kit; 0 when it stored none.
  int32_t worst_severity = 0;
};

// Works out every saved limit (the series lengths through initds and
// inits, the gamma range through dgamlm).
SpecialKit make_special_kit();

// Stores a message of the kit at q7verror's level (1 Notice, 2 Warning,
// 3 Error) and remembers its severity in the kit.
void kit_message(SpecialKit& kit, std::string_view text, int32_t level);

// Stores a message with q7vcormsg's severity code (1 Note .. 4 Error) and
// remembers it in the kit.
void kit_severity_message(SpecialKit& kit, std::string_view text, int32_t severity);

}  // namespace ostrel
