/*
 * Decides how the cells of a table of predicted values are spread over the x axis, panels and
 * pages. q7vprtsub runs the steps in the order they depend on: roles fill the column table, the
 * grid step may reorder its conditioning columns, and the cell table then numbers groups and
 * panels from the final order. The conditioning columns that vary within a page are kept in front,
 * so consecutive panel numbers fill a page. page_span later turns a page number back into a range
 * of panels.
 */
#include "diagnostics/pplot_layout.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/pplot_labels.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr int32_t kMaxPanels = 12;

int32_t product_of(const std::vector<int32_t>& levels) {
  int32_t p = 1;
  for (const int32_t l : levels) p *= l;
  return p;
}

// Levels of the conditioning columns, in role-table order.
std::vector<int32_t> condition_levels(const PlotState& s) {
  std::vector<int32_t> cdef;
  for (int32_t k = 0; k < s.ccnt; ++k) cdef.push_back(s.xgc[static_cast<std::size_t>(1 + s.gcnt + k)].levels);
  return cdef;
}

// Puts the conditioning columns in the order `combfac` (positions from 1
// among the conditioning columns).
void reorder_conditioning(PlotState& s, const std::vector<int32_t>& combfac) {
  const std::size_t base = static_cast<std::size_t>(1 + s.gcnt);
  std::vector<XgcColumn> old(s.xgc.begin() + static_cast<std::ptrdiff_t>(base), s.xgc.end());
  for (std::size_t k = 0; k < combfac.size(); ++k) s.xgc[base + k] = old[static_cast<std::size_t>(combfac[k] - 1)];
}

// Splits one long run of L panels over pages of about 18.
void split_pages(PlotState& s, int32_t levels, int32_t& panelsPage) {
  // For 40 levels, 40 / 1.5 / 12 + 0.999 truncates to 3 pages, and 40 / 3 + 1 gives 14 panels a
  // page. Three such pages hold 42 panels, so every third page ends with 2 extra blanks and the
  // next run of levels starts on a fresh page.
  const int32_t spanPage = static_cast<int32_t>(std::trunc(static_cast<float>(levels) / 1.5f / 12.0f + 0.999f));
  panelsPage = panelsPage / spanPage + 1;
  s.extraBlanks = spanPage * panelsPage - levels;
  s.extraEvery = spanPage;
  s.ncombfac = 0;
}

int32_t page_count(const PlotState& s, int32_t panels, int32_t panelsPage) {
  // The extra blanks take up places too, so they are added before the pages are counted again.
  // With 40 by 40 levels and 14 panels a page, 1600 panels give 115 pages at first; 38 * 2 blanks
  // raise that to 120, three for each level of the second factor.
  const int32_t pages0 = (panels - 1) / panelsPage + 1;
  if (s.extraBlanks > 0 && s.extraEvery > 0)
    return (panels + s.extraBlanks * (pages0 / s.extraEvery) - 1) / panelsPage + 1;
  return pages0;
}

// Rows and columns of an automatic layout of P panels a page.
void rows_and_columns(PlotState& s, int32_t P) {
  float lR = 0.0f, lC = 0.0f;
  if (s.ncombfac >= 2) {
    // The levels are read afresh because panel_layout has just reordered the columns, and
    // combination positions refer to the new order.
    const std::vector<int32_t> cdef = condition_levels(s);
    float diffP = 1.0f;
    std::vector<int32_t> best;
    int32_t bestCount = 0;
    float bestRows = 1.0f;
    for (int64_t code = 0; code < (int64_t{1} << s.ncombfac); ++code) {
      std::vector<int32_t> comb;
      int32_t ncomb = 0;
      grabcomb(s.ncombfac, code, comb, ncomb);
      float rows = 1.0f;
      for (int32_t k = 0; k < ncomb; ++k)
        rows *= static_cast<float>(cdef[static_cast<std::size_t>(comb[static_cast<std::size_t>(k)] - 1)]);
      const float ratioRtoT = rows / static_cast<float>(P);
      // The subset whose product of levels is nearest to 0.3 of the panels becomes the row
      // factors; a tie keeps the earlier one. For 3 by 4 levels the ratios are 0.08, 0.25, 0.33
      // and 1, so the second factor makes 4 rows and the first 3 columns.
      if (std::fabs(ratioRtoT - 0.3f) < diffP) {
        diffP = std::fabs(ratioRtoT - 0.3f);
        best = comb;
        bestCount = ncomb;
        bestRows = rows;
      }
    }
    // Column factors first, then the row factors, then the paging ones.
    std::vector<int32_t> combfac(best.begin() + bestCount, best.end());
    combfac.insert(combfac.end(), best.begin(), best.begin() + bestCount);
    for (int32_t k = s.ncombfac + 1; k <= s.ccnt; ++k) combfac.push_back(k);
    reorder_conditioning(s, combfac);
    lR = bestRows;
    lC = static_cast<float>(P) / lR;
  } else {
    // Starts from a quarter of the panels, rounded up, and adds rows while the column count has a
    // fraction below a half, which truncation would turn into lost panels. Ten panels start at 3
    // rows with 3.33 columns, move to 4 rows with 2.5, and end as 4 by 3 with 2 blanks.
    lR = std::trunc(0.25f * static_cast<float>(P) + 0.9999f);
    lC = static_cast<float>(P) / lR;
    for (;;) {
      const float frac = lC - std::trunc(lC);
      if (!(frac > 0.00001f && frac < 0.5f)) break;
      lR += 1.0f;
      lC = static_cast<float>(P) / lR;
    }
  }
  std::array<int32_t, 4>& layN = *s.layN;
  layN[1] = static_cast<int32_t>(std::trunc(lR));
  layN[2] =
      lC - std::trunc(lC) >= 0.5f ? static_cast<int32_t>(std::trunc(lC + 1.0f)) : static_cast<int32_t>(std::trunc(lC));
  s.blankPanels = layN[1] * layN[2] - P;
}

}  // namespace

// For n = 3, code 5 has bits 1 and 3 set and gives the list 1, 3, 2 with a count of 2.
void grabcomb(int32_t n, int64_t code, std::vector<int32_t>& list, int32_t& count) {
  list.clear();
  count = 0;
  if (n < 1) return;
  for (int32_t k = 1; k <= n; ++k)
    if ((code >> (k - 1)) & 1) list.push_back(k);
  count = static_cast<int32_t>(list.size());
  for (int32_t k = 1; k <= n; ++k)
    if (((code >> (k - 1)) & 1) == 0) list.push_back(k);
}

void choose_roles(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  s.xgc.clear();
  s.gcnt = 0;
  s.ccnt = 0;
  std::vector<XgcColumn> cond;
  XgcColumn x;
  bool have_x = false;
  for (std::size_t i = 0; i < in.factors.size(); ++i) {
    const PlotFactor& f = in.factors[i];
    if (f.levels() < 2) continue;
    const XgcColumn c{static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 1), f.levels(), f.kind};
    if (!have_x) {
      x = c;
      have_x = true;
      continue;
    }
    const PlotFactor& current = in.factors[static_cast<std::size_t>(x.slot - 1)];
    bool take = false;
    if (f.covariate && !current.covariate) {
      take = true;
    } else if (current.covariate && !f.covariate) {
      take = false;
    } else {
      // A tie keeps the earlier factor on the x axis. With 2, 5 and 3 levels the second factor
      // displaces the first, and the conditioning order becomes first, third.
      take = f.levels() > current.levels();
    }
    if (take) {
      cond.push_back(x);
      x = c;
    } else {
      cond.push_back(c);
    }
  }
  // A plot always has an x-axis factor: without a factor of two or more
  // levels the first factor of the statement serves.
  if (!have_x && !in.factors.empty()) x = XgcColumn{1, 1, in.factors[0].levels(), in.factors[0].kind};
  s.xgc.push_back(x);
  s.xgc.insert(s.xgc.end(), cond.begin(), cond.end());
  s.ccnt = static_cast<int32_t>(cond.size());
}

void panel_layout(PlotState& s) {
  std::array<int32_t, 4>& layN = *s.layN;
  const std::vector<int32_t> cdef = condition_levels(s);
  const int32_t panels = product_of(cdef);
  if (s.ccnt == 0) {
    layN = {0, 1, 1, 1};
    s.blankPanels = 0;
    s.extraBlanks = 0;
    s.extraEvery = 0;
    s.ncombfac = 0;
    return;
  }
  if (s.layoutGiven) {
    // The lower bound of 1 keeps page_count from dividing by zero when the blanks use up the grid.
    const int32_t panelsPage = std::max(layN[1] * layN[2] - s.blankPanels, 1);
    layN[3] = page_count(s, panels, panelsPage);
    s.ncombfac = s.ccnt;
    return;
  }
  s.extraBlanks = 0;
  s.extraEvery = 0;
  std::vector<int32_t> combfac;
  for (int32_t k = 1; k <= s.ccnt; ++k) combfac.push_back(k);
  int32_t panelsPage = panels;
  s.ncombfac = s.ccnt;
  if (panels <= kMaxPanels) {
    // one page
  } else if (s.ccnt == 1) {
    if (panels > 18) split_pages(s, panels, panelsPage);
  } else if (s.pagingGiven) {
    // The last conditioning column changes from page to page, the others within a page: 3, 4 and 5
    // levels give 60 / 5 = 12 panels a page.
    s.ncombfac = s.ccnt - 1;
    panelsPage = panels / cdef.back();
  } else {
    // Looks for the set of factors that fills a page best without passing kMaxPanels. Levels 4, 5
    // and 3 give 12 for the first and third factor, so the second one pages and the order becomes
    // 1, 3, 2.
    int32_t best = 1;
    std::vector<int32_t> bestList;
    int32_t bestCount = 0;
    if (s.ccnt < 31) {
      for (int64_t code = 1; code < (int64_t{1} << s.ccnt); ++code) {
        std::vector<int32_t> comb;
        int32_t ncomb = 0;
        grabcomb(s.ccnt, code, comb, ncomb);
        int64_t p = 1;
        for (int32_t k = 0; k < ncomb; ++k) p *= cdef[static_cast<std::size_t>(comb[static_cast<std::size_t>(k)] - 1)];
        if (p <= kMaxPanels && p > best) {
          best = static_cast<int32_t>(p);
          bestList = comb;
          bestCount = ncomb;
        }
      }
    }
    if (best > 1) {
      panelsPage = best;
      s.ncombfac = bestCount;
      combfac = bestList;
    } else {
      // Every factor has too many levels: the one with the fewest pages.
      const auto fewest = std::min_element(cdef.begin(), cdef.end());
      const int32_t k = static_cast<int32_t>(fewest - cdef.begin()) + 1;
      panelsPage = *fewest;
      combfac = {k};
      for (int32_t j = 1; j <= s.ccnt; ++j)
        if (j != k) combfac.push_back(j);
      if (panelsPage > 18) split_pages(s, *fewest, panelsPage);
    }
  }
  // Must come before rows_and_columns, which takes the first ncombfac columns as those that vary
  // within a page.
  reorder_conditioning(s, combfac);
  layN[3] = page_count(s, panels, panelsPage);
  rows_and_columns(s, panelsPage);
}

void fill_cell_table(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  const std::size_t ncol = s.xgc.size();
  s.levelLabels.assign(ncol, {});
  s.predTable.assign(in.cells.size(), PredRow{});
  const XgcColumn& xc = s.xgc[0];
  const PlotFactor& xf = in.factors[static_cast<std::size_t>(xc.slot - 1)];
  for (std::size_t t = 0; t < in.cells.size(); ++t) {
    const PlotCell& c = in.cells[t];
    const int32_t level = c.level[static_cast<std::size_t>(xc.position - 1)];
    s.predTable[t].value = c.value;
    s.predTable[t].se = c.se;
    s.predTable[t].x = xf.cell_values[static_cast<std::size_t>(level - 1)];
  }
  std::vector<int32_t> index;
  // This call is for the label row of the x axis; its index is overwritten or dropped.
  makelevelslabels(s, 0, 1, index);
  if (s.gcnt > 0) {
    makelevelslabels(s, 1, static_cast<std::size_t>(s.gcnt), index);
    for (std::size_t t = 0; t < index.size(); ++t) s.predTable[t].group = index[t];
  }
  if (s.ccnt > 0) {
    makelevelslabels(s, static_cast<std::size_t>(1 + s.gcnt), static_cast<std::size_t>(s.ccnt), index);
    for (std::size_t t = 0; t < index.size(); ++t) s.predTable[t].panel = index[t];
  }
  if (in.debug) {
    fio::write_free(in.screen_channel, "xgcTab(4,1)=", s.xgc[0].kind);
    fio::write_free(in.screen_channel, "panelsPage,layN=", (*s.layN)[1], (*s.layN)[2], (*s.layN)[3]);
  }
}

void q7vprtsub(PlotState& s) {
  if (!s.arrangementSet) choose_roles(s);
  panel_layout(s);
  fill_cell_table(s);
}

PageSpan page_span(const PlotState& s, int32_t page) {
  const std::array<int32_t, 4>& layN = *s.layN;
  const int32_t per_page = layN[1] * layN[2] - s.blankPanels;
  int32_t skipped = (page - 1) * per_page;
  if (s.extraEvery > 0) skipped -= ((page - 1) / s.extraEvery) * s.extraBlanks;
  PageSpan span;
  span.first_panel = skipped + 1;
  // With 14 panels a page and 2 extra blanks every third page, page 3 starts at panel 29 and holds
  // 12, and page 4 starts at 42 - 2 + 1 = 41.
  span.count = per_page - (s.extraEvery > 0 && page % s.extraEvery == 0 ? s.extraBlanks : 0);
  return span;
}

}  // namespace ostrel
