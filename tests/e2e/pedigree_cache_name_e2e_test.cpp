// The inverse cache of a pedigree job is one of the job's own output
// files: named after the job, beside its report, and read back by the
// next run of the job; nothing named "ainverse.bin" is left in the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PedigreeCacheNameE2E, CacheIsNamedAfterTheJobAndReused) {
  TempFolder folder("ped-cache-name");
  write_file(folder.path() / "ped.txt", "s1 0 0\nd2 0 0\nk7 s1 d2\nk8 s1 d2\nk9 k7 d2\n");
  write_file(folder.path() / "data.txt", "animal y\nk7 11.0\nk8 10.1\nk9 12.3\nd2 9.5\nk7 10.6\nk9 11.7\n");
  write_file(folder.path() / "herd.os",
             "Cache name\n animal !P\n y\nped.txt !ALPHA\ndata.txt !SKIP 1\ny ~ mu !r nrm(animal)\nresidual units\n");
  const std::string retrieved = " A-inverse retrieved from herd_ainverse.bin";
  // The older route (!OLD) keeps the same cache.
  for (const char* route : {"", " !OLD"}) {
    SCOPED_TRACE(route);
    if (*route != '\0')
      write_file(folder.path() / "herd.os",
                 "Cache name\n animal !P\n y\nped.txt !ALPHA !OLD\ndata.txt !SKIP 1\n"
                 "y ~ mu !r nrm(animal)\nresidual units\n");
    std::filesystem::remove(folder.path() / "herd_ainverse.bin");
    const ProgramRun first = run_ostrel({"-X", "herd.os"}, folder.path());
    const std::string report = read_file(folder.path() / "herd.osr");
    ASSERT_EQ(first.exit_status, 0) << report;
    EXPECT_FALSE(has(report, retrieved)) << report;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "herd_ainverse.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ainverse.bin"));
    const ProgramRun second = run_ostrel({"-X", "herd.os"}, folder.path());
    ASSERT_EQ(second.exit_status, 0) << read_file(folder.path() / "herd.osr");
    EXPECT_TRUE(has(read_file(folder.path() / "herd.osr"), retrieved)) << read_file(folder.path() / "herd.osr");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ainverse.bin"));
  }
}

}  // namespace
}  // namespace ostrel::e2e
