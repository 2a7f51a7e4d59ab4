// Hardcopy files of the kit, checked by reading them back: PNG through
// Cairo (size and pixel colours where the test drawing put its thick red
// and blue lines), BMP by its header and pixels, the vector files by their
// headers, and EPS and PDF rendered by Ghostscript when it is installed.
// The reference pictures tests/platform/data/kit_reference*.png (the PNG
// file, and the EPS and PDF files as Ghostscript 10 renders them at 72
// dots per inch) were looked at by a person (lines, circle, markers, axis
// numbers and texts in place); each new rendering must match its picture
// within a small share of pixels (fonts may be hinted differently on
// another machine).
#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "e2e/run_program.h"
#include "platform/kit.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// A drawing through every primitive and the presentation graphics.
void sample_drawing() {
  igrunits(0, 0, 1, 1);
  igrarea(0, 0, 1, 1);
  igrpalettehls(20, 0, 50, 100);    // pure red
  igrpalettehls(21, 240, 50, 100);  // pure blue
  igrlinewidth(12, 60, 8);
  igrcolourn(20);
  igrjoin(0.1, 0.5, 0.9, 0.5);
  igrcolourn(21);
  igrjoin(0.25, 0.1, 0.25, 0.3);
  igrlinewidth(2, 12, 8);
  igrcolourn(1);
  igrcircle(0.7, 0.75, 0.05);
  igrlinetype(2);
  igrlineto(0.9, 0.9);
  igrlinetype(0);
  igrcharjustify("C");
  igrcharout(0.5, 0.95, "Residuals vs Fitted values");
  igrchardirection("V");
  igrcharout(0.03, 0.5, "Residual");
  igrchardirection("H");
  igrviewport(0.4, 0.1, 0.95, 0.45);
  ipgarea(0.1, 0.15, 1, 0.9);
  ipgunits(0, 0, 10, 1);
  ipgborder();
  ipgxscale("IN");
  ipgyscaleleft("IN");
  const std::vector<double> x = {1, 3, 5, 7, 9}, y = {0.2, 0.7, 0.4, 0.9, 0.5};
  ipgnewgraph1(1, 5, " ", " ", "S", 1, 1);
  ipgstyle(1, 2, 3, 0, 4, 4);
  ipgscatterplot(x, y);
  ipgnewgraph1(1, 5, " ", " ", "X", 1, 1);
  ipgstyle(1, 0, 0, 0, 3, 150);
  ipgxypairs(x, y);
}

// Draws the sample into a hardcopy file of the given driver and option.
fs::path write_sample(const fs::path& folder, const std::string& name, int driver, int option = 0, int value = 0) {
  kit_reset();
  windowopen2(kWindowHidden);
  int child = 0;
  windowopenchild2(child, kWindowHidden, "sample");
  igrhardcopyselect(1, driver);
  if (option > 0) igrhardcopyoptions(option, value);
  const fs::path file = folder / name;
  igrhardcopy(file.string());
  sample_drawing();
  igrhardcopy("S");
  windowclosechild(child);
  return file;
}

struct Pixel {
  int r, g, b;
};

Pixel png_pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t px = 0;
  std::memcpy(&px, row + 4 * x, 4);
  return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
}

// The number of pixels of two PNG files that differ by more than a
// quarter of the range in some colour; -1 when they cannot be read or
// differ in size.
long differing_pixels(const fs::path& a_file, const fs::path& b_file) {
  using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
  const Surface a(cairo_image_surface_create_from_png(a_file.c_str()), cairo_surface_destroy);
  const Surface b(cairo_image_surface_create_from_png(b_file.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(a.get()) != CAIRO_STATUS_SUCCESS || cairo_surface_status(b.get()) != CAIRO_STATUS_SUCCESS)
    return -1;
  const int w = cairo_image_surface_get_width(b.get()), h = cairo_image_surface_get_height(b.get());
  if (cairo_image_surface_get_width(a.get()) != w || cairo_image_surface_get_height(a.get()) != h) return -1;
  long differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Pixel p = png_pixel(a.get(), x, y), q = png_pixel(b.get(), x, y);
      if (std::abs(p.r - q.r) > 64 || std::abs(p.g - q.g) > 64 || std::abs(p.b - q.b) > 64) ++differing;
    }
  return differing;
}

std::string head(const fs::path& p, std::size_t n) { return e2e::read_file(p).substr(0, n); }

TEST(KitHardcopy, PngHasThePageSizeAndTheDrawnColours) {
  e2e::TempFolder dir("kit-png");
  const fs::path png = write_sample(dir.path(), "sample.png", 6, 26, 3);
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 1024);
  EXPECT_EQ(cairo_image_surface_get_height(s), 768);
  cairo_surface_flush(s);
  struct Case {
    int x, y;
    Pixel want;
  };
  // The red line at y = 0.5 (row 384), the blue one at x = 0.25 (column
  // 256) between rows 538 and 691, the white background in a corner.
  const Case cases[] = {{512, 384, {255, 0, 0}}, {256, 614, {0, 0, 255}}, {5, 5, {255, 255, 255}}};
  for (const Case& c : cases) {
    const Pixel p = png_pixel(s, c.x, c.y);
    EXPECT_EQ(p.r, c.want.r) << c.x << "," << c.y;
    EXPECT_EQ(p.g, c.want.g) << c.x << "," << c.y;
    EXPECT_EQ(p.b, c.want.b) << c.x << "," << c.y;
  }
  cairo_surface_destroy(s);
}

TEST(KitHardcopy, PngMatchesTheReferencePicture) {
  e2e::TempFolder dir("kit-ref");
  const fs::path png = write_sample(dir.path(), "sample.png", 6, 26, 3);
  const long differing = differing_pixels(png, OSTREL_TEST_DATA "/../platform/data/kit_reference.png");
  ASSERT_GE(differing, 0) << "the sizes differ";
  // At most 0.5 % of the pixels, about the area of the texts.
  EXPECT_LT(differing, 1024 * 768 / 200) << differing << " pixels differ";
}

TEST(KitHardcopy, BmpIsBottomUpTwentyFourBit) {
  e2e::TempFolder dir("kit-bmp");
  const fs::path bmp = write_sample(dir.path(), "sample.bmp", 6);
  const std::string bytes = e2e::read_file(bmp);
  ASSERT_EQ(bytes.substr(0, 2), "BM");
  const auto u32 = [&](std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(2), bytes.size());
  EXPECT_EQ(u32(18), 1024u);  // width
  EXPECT_EQ(u32(22), 768u);   // height
  // Row 384 from the top is row 383 from the bottom; pixel 512 is red
  // (bytes blue, green, red).
  const std::size_t at = 54 + 383u * 3072u + 512u * 3u;
  EXPECT_EQ(static_cast<unsigned char>(bytes[at]), 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[at + 2]), 255);
}

TEST(KitHardcopy, VectorFilesCarryTheirHeaders) {
  e2e::TempFolder dir("kit-vec");
  struct Case {
    const char* name;
    int driver, option, value;
    const char* head;
  };
  const Case cases[] = {{"s.eps", 2, 22, 1, "%!PS-Adobe-3.0 EPSF-3.0"},
                        {"s.ps", 2, 0, 0, "%!PS-Adobe-3.0\n"},
                        {"s.pdf", 23, 0, 0, "%PDF-"},
                        {"s.svg", 24, 0, 0, "<?xml"},
                        {"s.pgl", 1, 0, 0, "IN;SP"}};
  for (const Case& c : cases) {
    const fs::path p = write_sample(dir.path(), c.name, c.driver, c.option, c.value);
    EXPECT_EQ(head(p, std::strlen(c.head)), c.head) << c.name;
  }
  EXPECT_NE(e2e::read_file(dir.path() / "s.svg").find("<svg"), std::string::npos);
  EXPECT_NE(e2e::read_file(dir.path() / "s.pgl").find("LBResiduals vs Fitted values\x03"), std::string::npos);
}

TEST(KitHardcopy, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  e2e::TempFolder dir("kit-bad");
  const fs::path p = write_sample(dir.path() / "missing-folder", "s.eps", 2, 22, 1);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(infoerror(1), kErrorHardcopy);
  // A driver this kit has no writer for writes nothing either.
  const fs::path q = write_sample(dir.path(), "s.cgm", 9);
  EXPECT_FALSE(fs::exists(q));
  EXPECT_FALSE(kit_driver_available(9));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Renders a file with Ghostscript to a PNG of 72 dots per inch.
bool ghostscript_render(const fs::path& in, const fs::path& out) {
  const char* gs = "/usr/bin/gs";
  if (!fs::exists(gs)) return false;
  std::vector<std::string> args = {"gs",   "-q", "-dSAFER",    "-dBATCH",  "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=png16m",
                                   "-r72", "-o", out.string(), in.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, gs, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(KitHardcopy, EpsAndPdfRenderWithTheRedLineInPlace) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  e2e::TempFolder dir("kit-gs");
  for (const auto& [name, driver, option] : {std::tuple{"s.eps", 2, 22}, std::tuple{"s.pdf", 23, 0}}) {
    const fs::path p = write_sample(dir.path(), name, driver, option, 1);
    const fs::path png = dir.path() / (std::string(name) + ".png");
    ASSERT_TRUE(ghostscript_render(p, png)) << name;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << name;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // The red line crosses most of the page's width (a cropped EPS keeps
    // only the drawing's bounding box, so look for the row, not a place).
    int longest = 0;
    for (int y = 0; y < h; ++y) {
      int red = 0;
      for (int x = 0; x < w; ++x) {
        const Pixel px = png_pixel(s, x, y);
        if (px.r > 200 && px.g < 60 && px.b < 60) ++red;
      }
      longest = std::max(longest, red);
    }
    EXPECT_GT(longest, w / 2) << name;
    cairo_surface_destroy(s);
    // The rendering against the picture kept when a person looked at it.
    const long differing = differing_pixels(
        png, std::string(OSTREL_TEST_DATA "/../platform/data/kit_reference_") + (driver == 2 ? "eps" : "pdf") + ".png");
    EXPECT_GE(differing, 0) << name << ": the sizes differ";
    EXPECT_LT(differing, w * h / 200) << name << ": " << differing << " pixels differ";
  }
}

}  // namespace
}  // namespace ostrel::platform
