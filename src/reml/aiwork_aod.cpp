// The analysis of deviance of a generalized model ("!AOD"): refits that
// leave the leading model terms out one after the other, the deviance
// lines of a generalized fit and the table of the deviance changes.
#include <string>
#include <string_view>
#include <vector>

#include "reml/aiwork.h"
#include "reml/aiwork_steps.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Starts the loop again at `iteration`, with the iteration limit of the
// analysis.
LoopEnd iterate_again(AiworkState& s, const AiworkServices& sv, int32_t iteration, int32_t iteration_limit) {
  s.iteration = iteration;
  s.iteration_limit = iteration_limit;
  s.final_iteration = false;
  return aiwork_loop(s, sv);
}

// The heading's title: cut after the first blank from column 31 on when
// it runs past column 40, the rest on a second line.
std::vector<std::string> title_lines(std::string_view title) {
  const std::string t(title);
  const bool long_title = t.size() > 40 && (t[40] != ' ' || (t.size() > 41 && t[41] != ' '));
  const std::size_t cut = long_title ? t.find(' ', 30) : std::string::npos;
  if (cut == std::string::npos) return {t};
  std::string rest = t.substr(cut + 1);
  rest.erase(0, rest.find_first_not_of(' '));
  return {t.substr(0, cut), rest};
}

}  // namespace

LoopEnd aod_refits(AiworkState& s, const AiworkServices& sv, LoopEnd end) {
  s.aod_fits.clear();
  if (s.settings.aod <= 0 || !sv.aod_terms) return end;
  if (end != LoopEnd::kNormal || s.last.deviance == 0.0) {
    s.settings.aod = 0;
    return end;
  }
  const int32_t limit = s.iteration_limit;
  s.aod_fits.push_back({"", -s.last.deviance, s.last.nedf});
  while (s.settings.aod > 0) {
    const std::string dropped = sv.aod_terms(static_cast<int32_t>(s.aod_fits.size()));
    s.settings.aod -= 1;
    // The refits go on at iteration 2: the family's start values and the
    // data tests are not repeated.
    end = iterate_again(s, sv, 2, limit);
    if (end != LoopEnd::kNormal) break;
    s.aod_fits.push_back({dropped, -s.last.deviance, s.last.nedf});
  }
  s.settings.aod = 0;
  // The results reported are those of the full model: it is fitted again
  // from the reduced model's solutions, from iteration 1 so that the
  // equations the refits made singular are classified afresh.
  sv.aod_terms(0);
  if (end != LoopEnd::kNormal) return end;
  return iterate_again(s, sv, 1, limit);
}

void write_deviance_table(const AiworkState& s) {
  if (s.last.deviance == 0.0) return;
  const AiworkSettings& g = s.settings;
  const int r = g.report_channel;
  const std::vector<AodFit>& fits = s.aod_fits;
  if (fits.size() > 1) {
    const AodFit& full = fits.front();
    fio::write_line(r, "");
    const std::vector<std::string> title = title_lines(g.title);
    fio::write_line(r, std::string(20, ' ') + "Analysis of Deviance Table for " + title.front());
    if (title.size() > 1) fio::write_line(r, std::string(20, ' ') + title.back());
    fio::write_line(r, "  Source of Variation" + std::string(15, ' ') + "df    Deviance   Derived F");
    for (std::size_t j = fits.size() - 1; j >= 1; --j) {
      const int32_t df = fits[j].nedf - fits[j - 1].nedf;
      if (df <= 0) continue;
      const double change = fits[j].deviance - fits[j - 1].deviance;
      // The dispersion is estimated from the full model's deviance and df.
      const double f = static_cast<double>(full.nedf) * (change / df) / full.deviance;
      std::string name = fits[j].dropped;
      name.resize(32, ' ');  // a name field of 32 characters
      fio::write(r, "(2X,A32,I4,F12.2,F12.3)", name, df, change, f);
    }
  }
  const double deviance = -s.last.deviance;
  for (const int unit : {6, g.screen_to_log ? g.log_channel : -1, r}) {
    if (unit < 0) continue;
    fio::write(unit, "(' Deviance from GLM fit      ',I10,F12.2)", s.last.nedf, deviance);
    fio::write(unit, "(' Variance heterogeneity factor [Deviance/DF]',F9.2)",
               s.last.nedf != 0 ? deviance / s.last.nedf : 0.0);
  }
  if (s.parameters.count > 1 && fits.size() > 2) {
    fio::write(r, "(' Notice:  The Derived F is calculated assuming',I7,' degrees of freedom')", fits.front().nedf);
    fio::write_line(r, std::string(11, ' ') + "which will usually be a false assumption under a mixed model.");
    fio::write_line(r, std::string(11, ' ') + "The Analysis of Variance below is of the 'working' variable.");
    fio::write_line(r, "");
  }
}

void testmode_dispersion(AiworkState& s) {
  const AiworkSettings& g = s.settings;
  if (!g.testmode || s.last.deviance == 0.0 || s.last.nedf == 0) return;
  const int32_t v = g.residual_parameter;
  if (v < 1 || static_cast<std::size_t>(v) >= s.parameters.constraint.size()) return;
  if (s.parameters.constraint[v] >= 4) return;
  s.last.sigma2 = -s.last.deviance / s.last.nedf;
}

}  // namespace ostrel
