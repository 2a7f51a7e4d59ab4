/*
 * Lets the user change the settings of the plot between two drawings and tells the caller whether
 * to plot again, rearrange or stop. pplot_menu loads the dialogs, fills the menu from the plot
 * state and waits for messages. The appearance and arrangement dialogs write to that state as soon
 * as they are accepted, while the menu's own fields are read back after the loop. Toolkit calls
 * act on the selected dialog, so each subdialog selects the menu again before it returns.
 */
#include "diagnostics/pplot_menu.h"

#include <algorithm>

#include "diagnostics/plotio.h"
#include "diagnostics/resources.h"
#include "platform/kit.h"
#include "platform/kit_dialog.h"

namespace ostrel {

using namespace platform;

namespace {

// Dialogs and fields.
constexpr int32_t kMenu = 112, kAppearance = 113, kFields = 114, kArrangement = 116;
constexpr int32_t kOk = 1, kCancel = 2, kQuit = 1011, kArrangeButton = 1012, kAppearanceButton = 1013;
constexpr int32_t kAddData = 1002, kJoinMeans = 1005, kShowSE = 1006, kSeMult = 1007, kSaveAs = 1010, kGotoPage = 1014,
                  kPlain = 1043, kLabelData = 1044, kJoinData = 1045;
constexpr int32_t kFieldsGrid = 1029, kFactorGrid = 1032;

// Check boxes are set with -1 for true, and from_logical tests the lowest bit, so both -1 and 1
// read back as true.
int32_t logical(bool b) { return b ? -1 : 0; }
bool from_logical(int32_t v) { return (v & 1) != 0; }

bool get_check(int32_t field) {
  int32_t v = 0;
  oswdialoggetcheckbox(field, v);
  return from_logical(v);
}

void fill_menu(const PlotState& s) {
  wdialogselect(kMenu);
  oswdialogputcheckbox(kAddData, logical(s.addData));
  // The three radio buttons exclude each other; should both flags be set, joining wins over
  // labelling.
  if (s.addData) wdialogputradiobutton(s.lineList ? kJoinData : s.labelList ? kLabelData : kPlain);
  oswdialogputcheckbox(kShowSE, logical(!s.noSE));
  oswdialogputcheckbox(kJoinMeans, logical(s.joinMeans));
  wdialogputreal(kSeMult, static_cast<double>(s.seMult));
  wdialogputstring(kSaveAs, s.saveName.substr(0, std::min<std::size_t>(s.saveName.size(), 15)));
  wdialogtitle("Predict Plot Menu");
  wdialogputinteger(kGotoPage, s.firstPage);
  wdialograngeinteger(kGotoPage, 1, (*s.layN)[3]);
  // With the x factor alone there is one panel on one page, so there is nothing to arrange or to
  // go to.
  if (s.gcnt == 0 && s.ccnt == 0) {
    wdialogfieldstate(kArrangeButton, 0);
    wdialogfieldstate(kGotoPage, 0);
  }
}

void read_menu(PlotContext& plots, PlotState& s, const std::string& page_file) {
  int32_t page = s.gotoPage;
  wdialoggetinteger(kGotoPage, page);
  s.gotoGiven = page != s.gotoPage;
  if (s.gotoGiven) s.gotoPage = page;
  // Both flags are cleared first because the radio buttons count only while data points are shown.
  s.labelList = false;
  s.lineList = false;
  s.addData = get_check(kAddData);
  if (s.addData) {
    int32_t radio = kPlain;
    wdialoggetradiobutton(kPlain, radio);
    s.lineList = radio == kJoinData;
    s.labelList = radio == kLabelData;
  }
  s.noSE = !get_check(kShowSE);
  s.joinMeans = get_check(kJoinMeans);
  double mult = s.seMult;
  wdialoggetreal(kSeMult, mult);
  s.seMult = static_cast<float>(mult);
  std::string name;
  wdialoggetstring(kSaveAs, name);
  name = name.substr(0, std::min<std::size_t>(name.size(), 15));
  // The field shows at most 15 characters, so the comparison is cut to the same length. A longer
  // stored name that the user left alone counts as unchanged and is kept whole.
  if (name != s.saveName.substr(0, std::min<std::size_t>(s.saveName.size(), 15))) {
    s.saveName = name;
    if (plots.facode.graphics_device != 2 && !page_file.empty()) copy_saved_plot(plots.screen, page_file, s.saveName);
  }
}

// One line of the arrangement grid. Rows are swapped while the dialog is open, but column goes on
// pointing into the role table as it was at the start, so that table must not change before the
// loop is done.
struct ArrangeRow {
  std::size_t column = 0;  // role-table column when the dialog opened
  int32_t role = 1;        // 1 x axis, 2 superimposed, 3 conditioning
  // Sorts the conditioning rows among themselves; renumber sets it to 0 for the other roles.
  int32_t order = 0;
};

void fill_arrangement(const PlotState& s, const std::vector<ArrangeRow>& rows) {
  static const std::vector<std::string> kRoles{"X-axis      ", "Superimposed", "Conditioning"};
  wgridrows(kFactorGrid, static_cast<int32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i + 1);
    const XgcColumn& c = s.xgc[rows[i].column];
    wgridputcellstring(kFactorGrid, 1, row, s.in->factors[static_cast<std::size_t>(c.slot - 1)].name);
    wgridputmenu(kFactorGrid, 2, row, kRoles, 3, rows[i].role);
    wgridputinteger(kFactorGrid, 3, row, rows[i].order);
  }
}

void read_arrangement(std::vector<ArrangeRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i + 1);
    wgridgetmenu(kFactorGrid, 2, row, rows[i].role);
    // Roles outside 1 to 3 are pulled into range, since the role counts and the sort rely on these
    // three values.
    rows[i].role = std::clamp(rows[i].role, 1, 3);
    wgridgetinteger(kFactorGrid, 3, row, rows[i].order);
  }
}

void renumber(std::vector<ArrangeRow>& rows) {
  int32_t n = 0;
  // Conditioning rows are counted in their present order: roles 1, 3, 2, 3 get the orders 0, 1, 0,
  // 2.
  for (ArrangeRow& r : rows) r.order = r.role == 3 ? ++n : 0;
}

// One pass of neighbour swaps; true when anything moved.
bool sort_pass(std::vector<ArrangeRow>& rows) {
  bool swapped = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const ArrangeRow& a = rows[i - 1];
    const ArrangeRow& b = rows[i];
    // Sorts by role, then by order. Equal rows are not swapped, so a sorted list reports no move
    // and the dialog loop can end.
    if (b.role < a.role || (b.role == a.role && b.order < a.order)) {
      std::swap(rows[i - 1], rows[i]);
      swapped = true;
    }
  }
  return swapped;
}

}  // namespace

void appearance_dialog(PlotState& s) {
  wdialogselect(kAppearance);
  wdialogtitle("Change Graph appearance");
  wdialogputreal(1022, static_cast<double>(s.labCharSize));
  wdialogputreal(1026, static_cast<double>(s.panelCharSize));
  wdialogputinteger(1025, s.maxDataLabel);
  wdialogputinteger(1023, s.maxXLabel);
  wdialogputinteger(1024, s.maxGroupLabel);
  oswdialogputcheckbox(1020, logical(s.verticalXLabels));
  wdialogshow(-1, -1, 0, 1);
  // The fields are read back only when the dialog ends with 1027; after another exit the state
  // keeps its old values.
  if (winfodialog(1) == 1027) {
    double v = 0.0;
    wdialoggetreal(1022, v);
    s.labCharSize = static_cast<float>(v);
    wdialoggetreal(1026, v);
    s.panelCharSize = static_cast<float>(v);
    wdialoggetinteger(1025, s.maxDataLabel);
    wdialoggetinteger(1023, s.maxXLabel);
    wdialoggetinteger(1024, s.maxGroupLabel);
    s.verticalXLabels = get_check(1020);
  }
  wdialogselect(kMenu);
}

void arrangement_dialog(PlotState& s) {
  std::array<int32_t, 4>& layN = *s.layN;
  wdialogselect(kArrangement);
  wdialogtitle("Set factor Arrangement");
  // From pplot_menu, which clears layoutGiven at its start, earlier values appear only when the
  // dialog is opened again during the same menu run.
  if (s.layoutGiven) {
    if (layN[1] >= 1) wdialogputinteger(1037, layN[1]);
    if (layN[2] >= 1) wdialogputinteger(1036, layN[2]);
    if (s.blankPanels >= 1) wdialogputinteger(1041, s.blankPanels);
    if (s.extraBlanks >= 1) wdialogputinteger(1038, s.extraBlanks);
    if (s.extraEvery >= 1) wdialogputinteger(1039, s.extraEvery);
    oswdialogputcheckbox(1033, logical(s.panelsByColumns));
  }
  std::vector<ArrangeRow> rows;
  for (std::size_t c = 0; c < s.xgc.size(); ++c)
    rows.push_back({c, c == 0 ? 1 : static_cast<int32_t>(c) <= s.gcnt ? 2 : 3, 0});
  renumber(rows);
  // The dialog comes back until exactly one factor is on the x axis; when
  // no answer can come (a finished event file, no terminal) the
  // arrangement stays as it was.
  constexpr int kMaxShows = 100;
  // Each valid answer gets one sorting pass, and the dialog is shown again as long as a row moved,
  // so the user accepts the order that is on the screen. A wrong number of x-axis rows also costs
  // one show. Giving up returns before s.xgc or arrangementSet is touched.
  for (int shows = 0;; ++shows) {
    if (shows == kMaxShows) {
      wdialogselect(kMenu);
      return;
    }
    fill_arrangement(s, rows);
    wdialogshow(-1, -1, 0, 1);
    read_arrangement(rows);
    if (std::count_if(rows.begin(), rows.end(), [](const ArrangeRow& r) { return r.role == 1; }) != 1) {
      renumber(rows);
      continue;
    }
    if (!sort_pass(rows)) break;
  }
  // The new table is collected on the side because each row still refers to a column of the old
  // one. After sorting, the x axis comes first, then the superimposed and then the conditioning
  // columns, as the layout code expects.
  std::vector<XgcColumn> columns;
  for (const ArrangeRow& r : rows) columns.push_back(s.xgc[r.column]);
  s.xgc = columns;
  s.gcnt =
      static_cast<int32_t>(std::count_if(rows.begin(), rows.end(), [](const ArrangeRow& r) { return r.role == 2; }));
  s.ccnt =
      static_cast<int32_t>(std::count_if(rows.begin(), rows.end(), [](const ArrangeRow& r) { return r.role == 3; }));
  // With two or more conditioning factors the last one may be used for paging; panel_layout does
  // so when no grid is given and the panels do not fit on one page.
  if (s.ccnt >= 2) s.pagingGiven = true;
  s.conditionOrder.clear();
  for (const ArrangeRow& r : rows)
    if (r.role == 3) s.conditionOrder.push_back(r.order);
  s.arrangementSet = true;
  wdialoggetinteger(1037, layN[1]);
  wdialoggetinteger(1036, layN[2]);
  wdialoggetinteger(1041, s.blankPanels);
  wdialoggetinteger(1038, s.extraBlanks);
  wdialoggetinteger(1039, s.extraEvery);
  s.panelsByColumns = get_check(1033);
  // A grid counts as given only when both rows and columns are at least 1; otherwise panel_layout
  // works out its own and overwrites the -999 marks.
  s.layoutGiven = layN[1] >= 1 && layN[2] >= 1;
  if (!s.layoutGiven) {
    layN[1] = -999;
    layN[2] = -999;
    s.blankPanels = 0;
  } else if (s.blankPanels >= layN[1] * layN[2] || s.blankPanels < 0) {
    s.blankPanels = 0;  // a page must keep a panel
  }
  wdialogselect(kMenu);
}

void field_dialog(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  std::vector<int32_t> fields;
  // Field numbers are indexes into field_names, and entry 0 is not offered.
  for (int32_t f = 1; f < static_cast<int32_t>(in.field_names.size()); ++f) {
    bool used = f == in.response_field ||
                std::find(in.response_fields.begin(), in.response_fields.end(), f) != in.response_fields.end();
    for (const XgcColumn& c : s.xgc) used = used || in.factors[static_cast<std::size_t>(c.slot - 1)].field == f;
    if (!used) fields.push_back(f);
  }
  wdialogselect(kFields);
  wgridrows(kFieldsGrid, static_cast<int32_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i)
    wgridputcellstring(kFieldsGrid, 1, static_cast<int32_t>(i + 1),
                       in.field_names[static_cast<std::size_t>(fields[i])]);
  wdialogshow(-1, -1, 0, 1);
  std::vector<int32_t> chosen;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    int32_t state = 0;
    // Grid row i + 1 belongs to fields[i], so the list must stay as it was when the names were put
    // in.
    wgridgetcellcheckbox(kFieldsGrid, 2, static_cast<int32_t>(i + 1), state);
    if (state == 1) chosen.push_back(fields[i]);
  }
  if (s.labelList) {
    s.labelFactors = chosen;
    s.labelList = !chosen.empty();
  } else {
    s.lineFactors = chosen;
    s.lineList = !chosen.empty();
  }
  wdialogselect(kMenu);
}

MenuOutcome pplot_menu(PlotContext& plots, PlotState& s, int32_t child, const std::string& page_file) {
  // Cleared on every run, so a later arrangementSet means that the dialog was accepted this time.
  s.arrangementSet = false;
  s.layoutGiven = false;
  s.pagingGiven = false;
  for (const int32_t d : {kMenu, kAppearance, kFields, kArrangement}) wdialogload(d);
  fill_menu(s);
  wdialogshow(-1, -1, 0, 2);
  bool arranged = false;
  bool read_back = false;
  for (bool waiting = true; waiting;) {
    int kind = 0;
    KitMessage m;
    wmessage(kind, m);
    // Taking the key modulo 32 makes upper and lower case equal: Q is 81 and q is 113, and both
    // give 17. Other messages get -1, which matches no key.
    const int32_t key_class = kind == kMessageKey ? m.value % 32 : -1;
    if (kind == kMessageExpose || kind == kMessageResize) {
      wdialogshow(-1, -1, 0, 2);
    } else if ((kind == kMessagePushButton && m.value == kQuit) || kind == kMessageClose || key_class == 17) {
      windowclosechild(child);
      return MenuOutcome::kEnd;
    } else if (kind == kMessagePushButton && m.value == kOk) {
      read_back = true;
      waiting = false;
    } else if (kind == kMessagePushButton && m.value == kCancel) {
      // Leaves the menu fields unread, but an accepted appearance or arrangement change has
      // already been stored and stays.
      waiting = false;
    } else if ((kind == kMessagePushButton && m.value == kArrangeButton) || key_class == 6) {
      arrangement_dialog(s);
      arranged = true;
      wdialogshow(-1, -1, 0, 2);
    } else if ((kind == kMessagePushButton && m.value == kAppearanceButton) || key_class == 1) {
      appearance_dialog(s);
      wdialogshow(-1, -1, 0, 2);
    } else if (key_class == 19) {
      // The key flips the standard errors and plots again at once.
      oswdialogputcheckbox(kShowSE, logical(s.noSE));
      read_back = true;
      waiting = false;
    }
  }
  if (read_back) read_menu(plots, s, page_file);
  if (s.labelList || s.lineList) {
    s.addData = true;
    field_dialog(s);
  }
  windowclosechild(child);
  // An arrangement dialog that gave up leaves arrangementSet false, so the plot is then drawn
  // again with the old roles.
  return arranged && s.arrangementSet ? MenuOutcome::kNewArrangement : MenuOutcome::kPlotAgain;
}

}  // namespace ostrel
