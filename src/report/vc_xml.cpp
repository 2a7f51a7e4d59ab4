// The "VParameter" records of the variance-component table.
#include "report/vc_report.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

// Emits one VParameter element per call, where the mode and the line's own unset markers decide
// which fields appear; a mode outside the listed ones gives an element with nothing inside.
bool writes_values(int32_t mode) {
  switch (mode) {
    case vc_xml_mode::kTerm:
    case vc_xml_mode::kStructure:
    case vc_xml_mode::kSingleSectionScale:
    case vc_xml_mode::kScale:
    case vc_xml_mode::kScaleSigma:
    case vc_xml_mode::kScaleOther:
    case vc_xml_mode::kRemaining: return true;
    default: return false;
  }
}

}  // namespace

void xmlvcout(int32_t mode, const VcLine& line) {
  xmla("VParameter", "open");
  if (writes_values(mode)) {
    if (line.section >= 1) xmli("RSection", line.section);
    if (mode != vc_xml_mode::kSingleSectionScale) xmli("ParameterIndex", line.second_index);
    xmla("SourceModel", line.source_model);
    xmla("Source", line.source);
    xmla("VCStructure", line.vc_structure);
    // Type 0 or a type above 12 has no name, and the bounds keep the index inside the table.
    if (line.type >= 1 && line.type <= 12) xmla("ParameterType", kReportTypeNames[line.type - 1]);
    if (line.column != -1) xmli("StructureRow", line.column);
    xmli("Levels", line.row);
    xmlr("Gamma", line.gamma);
    xmlr("VComponent", line.component);
    // Becomes 0 when inverse_se is 0, the mark of no usable standard error.
    xmlr("ZRatio", line.component * line.inverse_se);
    xmli("PCchange", line.percent_change);
    xmla("ConstraintCode", line.constraint);
  }
  xmla("VParameter", "close");
}

}  // namespace ostrel
