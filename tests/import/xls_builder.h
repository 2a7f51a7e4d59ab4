// A compound file around one stream, written the way the format lays it
// out: 512-byte sectors, the stream in regular sectors, the directory, the
// FAT sectors and, past 109 FAT sectors, the DIFAT chain.  Used by the
// Excel reader tests and the import fuzz target.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel::q7s::testing {

// A compound file over one stream, 512-byte sectors, with the DIFAT chain
// that more than 109 FAT sectors need.
inline std::vector<unsigned char> container(const std::vector<unsigned char>& stream, const char* name) {
  const std::size_t S = 512;
  const std::size_t ns = (stream.size() + S - 1) / S;
  std::size_t nfat = 1, ndif = 0;
  for (;;) {
    const std::size_t total = ns + 1 + nfat + ndif;
    const std::size_t f = (total + 127) / 128;
    const std::size_t d = f > 109 ? (f - 109 + 126) / 127 : 0;
    if (f == nfat && d == ndif) break;
    nfat = f;
    ndif = d;
  }
  std::vector<uint32_t> fat(nfat * 128, 0xFFFFFFFF);
  for (std::size_t i = 0; i < ns; ++i) fat[i] = i + 1 < ns ? static_cast<uint32_t>(i + 1) : 0xFFFFFFFE;
  const std::size_t dir = ns, fat0 = ns + 1, dif0 = ns + 1 + nfat;
  fat[dir] = 0xFFFFFFFE;
  for (std::size_t i = 0; i < nfat; ++i) fat[fat0 + i] = 0xFFFFFFFD;
  for (std::size_t i = 0; i < ndif; ++i) fat[dif0 + i] = 0xFFFFFFFC;
  std::vector<unsigned char> out((1 + ns + 1 + nfat + ndif) * S, 0);
  const auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  const auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  put16(0x18, 0x3E);
  put16(0x1A, 3);
  put16(0x1C, 0xFFFE);
  put16(0x1E, 9);
  put16(0x20, 6);
  put32(0x2C, static_cast<uint32_t>(nfat));
  put32(0x30, static_cast<uint32_t>(dir));
  put32(0x38, 4096);
  put32(0x3C, 0xFFFFFFFE);
  put32(0x44, ndif ? static_cast<uint32_t>(dif0) : 0xFFFFFFFE);
  put32(0x48, static_cast<uint32_t>(ndif));
  for (std::size_t i = 0; i < 109; ++i) put32(0x4C + 4 * i, i < nfat ? static_cast<uint32_t>(fat0 + i) : 0xFFFFFFFF);
  std::memcpy(&out[S], stream.data(), stream.size());
  const auto sector = [&](std::size_t s) { return (s + 1) * S; };
  // Directory: the root and the stream.
  const auto entry = [&](std::size_t at, const char* n, uint8_t type, uint32_t start, uint32_t size) {
    std::size_t k = 0;
    for (; n[k] != '\0'; ++k) out[at + 2 * k] = static_cast<unsigned char>(n[k]);
    put16(at + 0x40, static_cast<uint16_t>(2 * k + 2));
    out[at + 0x42] = type;
    put32(at + 0x44, 0xFFFFFFFF);
    put32(at + 0x48, 0xFFFFFFFF);
    put32(at + 0x4C, type == 5 ? 1 : 0xFFFFFFFF);
    put32(at + 0x74, start);
    put32(at + 0x78, size);
  };
  entry(sector(dir), "Root Entry", 5, 0xFFFFFFFE, 0);
  entry(sector(dir) + 128, name, 2, 0, static_cast<uint32_t>(stream.size()));
  for (std::size_t i = 0; i < fat.size(); ++i) put32(sector(fat0 + i / 128) + 4 * (i % 128), fat[i]);
  for (std::size_t i = 109; i < nfat; ++i) {
    const std::size_t d = (i - 109) / 127, k = (i - 109) % 127;
    put32(sector(dif0 + d) + 4 * k, static_cast<uint32_t>(fat0 + i));
  }
  for (std::size_t d = 0; d < ndif; ++d) {
    for (std::size_t k = 0; k < 127; ++k)
      if (109 + d * 127 + k >= nfat) put32(sector(dif0 + d) + 4 * k, 0xFFFFFFFF);
    put32(sector(dif0 + d) + 508, d + 1 < ndif ? static_cast<uint32_t>(dif0 + d + 1) : 0xFFFFFFFE);
  }
  return out;
}

}  // namespace ostrel::q7s::testing
