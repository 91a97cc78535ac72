/*
 * Decodes Intel HEX text into a flat memory image indexed by address. Each line is trimmed, turned
 * into bytes, checked for length and checksum, and then handled by record type. Address records
 * set a base that holds for the data records after them until the next one replaces it. Only an
 * end record gives success; on failure the image keeps what earlier records put in it.
 */
#include "simulator/nano_sim_hex.h"

#include <cctype>

namespace nano_sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of one record's hex digits (after the ':'); false if any pair
// is not hex.
bool Bytes(const std::string& digits, std::vector<std::uint8_t>* out) {
  // An even count also keeps `digits[i + 1]` below in range.
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

bool ParseIntelHex(const std::string& text, std::vector<std::uint8_t>* image, std::string* err) {
  enum { kData = 0, kEnd = 1, kSegment = 2, kStartSegment = 3, kLinear = 4, kStartLinear = 5 };
  std::uint32_t base = 0;
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) continue;
    std::vector<std::uint8_t> r;
    auto fail = [&](const char* why) {
      *err = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    // Five bytes frame the data: count, two of offset, type and checksum. So ":00000001FF" has
    // exactly 5 with a count of 0. The size is tested before `r[0]` is read.
    if (line[0] != ':' || !Bytes(line.substr(1), &r) || r.size() < 5 || r.size() != 5u + r[0])
      return fail("not a HEX record");
    std::uint8_t sum = 0;
    for (std::uint8_t b : r) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum byte brings the sum to 0 modulo 256: 00 + 00 + 00 + 01 + FF = 0x100, which
    // wraps to 0.
    if (sum != 0) return fail("bad checksum");
    const std::uint32_t offset = static_cast<std::uint32_t>(r[1] << 8 | r[2]);
    const std::uint8_t* data = r.data() + 4;
    switch (r[3]) {
      case kData: {
        const std::uint32_t addr = base + offset;
        // Only ever grows, so records may come in any order; where two overlap, the later one
        // wins.
        if (image->size() < addr + r[0]) image->resize(addr + r[0], 0xFF);
        for (int i = 0; i < r[0]; ++i) (*image)[addr + i] = data[i];
        break;
      }
      case kEnd:
        return true;
      case kSegment:
        if (r[0] != 2) return fail("bad address record");
        // A segment counts in 16-byte steps: 0x1000 gives base 0x10000, the same as a linear
        // record holding 0x0001.
        base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4;
        break;
      case kLinear:
        if (r[0] != 2) return fail("bad address record");
        base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16;
        break;
      case kStartSegment:
      case kStartLinear:
        break;
      default:
        return fail("unknown record type");
    }
  }
  *err = "no end-of-file record";
  return false;
}

}  // namespace nano_sim
