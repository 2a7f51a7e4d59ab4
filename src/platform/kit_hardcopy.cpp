// Hardcopy files: the drawing of a window between the start and the end
// of a hardcopy goes to one file.  Cairo writes PostScript, EPS, PDF, SVG
// and PNG; BMP and HP-GL are written here.  Every file is written under a
// temporary name and renamed when complete, so a failed write leaves no
// partial file.
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/kit_state.h"

namespace ostrel::platform {
namespace kitimpl {
namespace {

// Page of the vector files in points (10 x 7.5 inches) and of the bitmaps
// in pixels.
constexpr double kPageWidth = 720.0, kPageHeight = 540.0;
// The same 4 to 3 shape as the vector page and the HP-GL area, so window fractions keep their
// proportions in every format.
constexpr int kBitmapWidth = 1024, kBitmapHeight = 768;

enum class Format { kPs, kEps, kPdf, kSvg, kPng, kBmp, kHpgl, kNone };

Format format_of(int driver, const std::map<int, int>& options) {
  const auto option = [&](int o) {
    const auto it = options.find(o);
    // An option that was never set counts as 0, so driver 2 defaults to PostScript and driver 6 to
    // BMP.
    return it == options.end() ? 0 : it->second;
  };
  switch (driver) {
    case 1: return Format::kHpgl;
    case 2: return option(22) == 1 ? Format::kEps : Format::kPs;
    case 6: return option(26) == 3 ? Format::kPng : Format::kBmp;
    case 23: return Format::kPdf;
    case 24: return Format::kSvg;
    default: return Format::kNone;
  }
}

// A unique temporary name beside the target.
std::string temporary_beside(const std::string& name) {
  // mkstemp replaces the six X characters in place, so templ holds the real name afterwards. Being
  // in the target's directory, the file can be renamed without crossing file systems.
  std::string templ = name + ".XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) return "";
  // Only the reserved name is needed; the writers open the file again by path.
  close(fd);
  return templ;
}

bool write_vector(const std::vector<Primitive>& list, Format f, const std::string& path) {
  cairo_surface_t* surface = nullptr;
  switch (f) {
    case Format::kPs:
    case Format::kEps:
      surface = cairo_ps_surface_create(path.c_str(), kPageWidth, kPageHeight);
      // Must be set before anything is drawn on the page.
      if (f == Format::kEps) cairo_ps_surface_set_eps(surface, 1);
      break;
    case Format::kPdf: surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight); break;
    default: surface = cairo_svg_surface_create(path.c_str(), kPageWidth, kPageHeight); break;
  }
  cairo_t* cr = cairo_create(surface);
  render(cr, list, kPageWidth, kPageHeight, true);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so the status is read after it to catch late write
  // errors too.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

void put16(std::ofstream& out, uint32_t v) {
  // Low byte first, as BMP requires, whatever the byte order of the machine: 0x1234 is written as
  // 34 12.
  const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
  out.write(b, 2);
}

void put32(std::ofstream& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A 24-bit uncompressed BMP, rows bottom up, each padded to 4 bytes.
bool write_bmp(cairo_surface_t* image, const std::string& path) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Rounds up to a multiple of four: 5 pixels take 15 bytes and a row of 16, while 1024 pixels
  // need exactly 3072.
  const uint32_t row = static_cast<uint32_t>((3 * w + 3) / 4 * 4);
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out.write("BM", 2);
  // The pixels start after a 14-byte file header and a 40-byte information header. For 1024 x 768
  // the file is 54 + 3072 * 768 = 2359350 bytes.
  put32(out, 54 + row * static_cast<uint32_t>(h));
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(h));
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);
  put32(out, row * static_cast<uint32_t>(h));
  put32(out, 2835);  // 72 dots per inch
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  std::vector<char> line(row, 0);
  // A positive height in the header means bottom-up rows, so the last image row is written first.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      // Cairo's RGB24 pixel is a native 32-bit word 0x00RRGGBB.
      uint32_t px = 0;
      std::memcpy(&px, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
      // BMP stores blue, green, red. Padding bytes at the end of the line keep their initial zero.
      line[3 * x] = static_cast<char>(px & 0xff);
      line[3 * x + 1] = static_cast<char>((px >> 8) & 0xff);
      line[3 * x + 2] = static_cast<char>((px >> 16) & 0xff);
    }
    out.write(line.data(), row);
  }
  return static_cast<bool>(out.flush());
}

bool write_bitmap(const std::vector<Primitive>& list, Format f, const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBitmapWidth, kBitmapHeight);
  cairo_t* cr = cairo_create(image);
  render(cr, list, kBitmapWidth, kBitmapHeight, false);
  cairo_destroy(cr);
  bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
  if (ok)
    ok = f == Format::kPng ? cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS
                           : write_bmp(image, path);
  cairo_surface_destroy(image);
  return ok;
}

// HP-GL in plotter units (10000 x 7500); pens 1 to 8 from the colour.
bool write_hpgl(const std::vector<Primitive>& list, const std::string& path) {
  std::ofstream out(path);
  if (!out) return false;
  const auto px = [](double f) { return static_cast<long>(std::lround(f * 10000.0)); };
  const auto py = [](double f) { return static_cast<long>(std::lround(f * 7500.0)); };
  out << "IN;";
  for (const Primitive& p : list) {
    // Colours 0 and 1 both use pen 1, 8 uses pen 8, and 9 starts again at pen 1. The pen is moved,
    // raised, to the first point, which the commands below take as their start.
    out << "SP" << (std::max(p.style.colour, 1) - 1) % 8 + 1 << ";PU" << px(p.xy[0]) << "," << py(p.xy[1]) << ";";
    switch (p.kind) {
      case PrimKind::kLine:
      case PrimKind::kAxis:  // the axis line; its ticks and labels need the text sizes of a rendering
        out << "PD";
        // Starts at the second point because the pen is already at the first.
        for (std::size_t i = 2; i + 1 < p.xy.size(); i += 2)
          out << (i > 2 ? "," : "") << px(p.xy[i]) << "," << py(p.xy[i + 1]);
        out << ";PU;";
        break;
      case PrimKind::kCircle:
      // The radius is a fraction of the width, so it is scaled with px: 0.1 gives 1000 plotter
      // units.
      case PrimKind::kMarker: out << "CI" << px(p.radius) << ";"; break;
      case PrimKind::kText:
        // The \x03 character ends the label; without it the plotter would print the following
        // commands as text.
        out << "DI" << (p.style.direction == 'V' ? "0,1" : "1,0") << ";LB" << p.text << "\x03;";
        break;
    }
  }
  out << "SP0;\n";
  return static_cast<bool>(out.flush());
}

}  // namespace

bool write_hardcopy(const Hardcopy& h, int driver, const std::map<int, int>& options) {
  const Format f = format_of(driver, options);
  // An unknown driver fails before any temporary file is created.
  if (f == Format::kNone) return false;
  const std::string temp = temporary_beside(h.name);
  if (temp.empty()) return false;
  bool ok = false;
  switch (f) {
    case Format::kPng:
    case Format::kBmp: ok = write_bitmap(h.list, f, temp); break;
    case Format::kHpgl: ok = write_hpgl(h.list, temp); break;
    default: ok = write_vector(h.list, f, temp); break;
  }
  std::error_code ec;
  // The rename replaces an existing target in one step, so an older file of that name stays intact
  // until the new one is complete.
  if (ok) std::filesystem::rename(temp, h.name, ec);
  // A failed write and a failed rename both end here, so the temporary file does not stay behind.
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace kitimpl

using namespace kitimpl;

bool kit_driver_available(int driver) {
  // Must list the same drivers as format_of, or a driver reported as available would fail when the
  // hardcopy ends.
  return driver == 1 || driver == 2 || driver == 6 || driver == 23 || driver == 24;
}

std::vector<std::string> kit_take_written_files() {
  std::vector<std::string> files;
  // The swap empties the shared list, so each written file is reported once.
  files.swap(state().written);
  return files;
}

void igrhardcopyselect(int what, int driver) {
  if (what != 1) return;
  state().driver = driver;
  record("igrhardcopyselect " + std::to_string(driver));
}

void igrhardcopyoptions(int option, int value) {
  // Options stay set from one hardcopy to the next; setting one again replaces its value.
  state().hardcopy_options[option] = value;
  record("igrhardcopyoptions " + std::to_string(option) + " " + std::to_string(value));
}

void igrhardcopy(std::string_view name) {
  State& s = state();
  std::string n(name);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  // "S" alone, in either case and after trailing blanks are cut, ends the hardcopy, so it cannot
  // serve as a file name.
  if (n == "S" || n == "s") {
    if (!s.hardcopy.active) return;
    // Driver and options are read here at the end, so a change made after the start still decides
    // the format.
    const bool ok = write_hardcopy(s.hardcopy, s.driver, s.hardcopy_options);
    if (!ok) s.error = kErrorHardcopy;
    if (ok) s.written.push_back(s.hardcopy.name);
    record("igrhardcopy end \"" + s.hardcopy.name + "\"" + (ok ? "" : " failed"));
    // Reset after a failure as well, so the collected primitives are dropped and the next start
    // begins empty.
    s.hardcopy = Hardcopy{};
    return;
  }
  // A start while another hardcopy is open first finishes and writes that one.
  if (s.hardcopy.active) igrhardcopy("S");
  s.hardcopy.active = true;
  s.hardcopy.name = n;
  s.hardcopy.window = s.current;
  s.hardcopy.list.clear();
  record("igrhardcopy start \"" + n + "\"");
}

}  // namespace ostrel::platform
