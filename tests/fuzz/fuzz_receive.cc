// Feeds arbitrary chunk sequences to the line assembly and checks, after every
// chunk, what must always hold: the latest line is empty or in cleaned form,
// the pending text stays within its bound, and the state is the same as when
// the same bytes arrive one at a time.
//
// Input: a sequence of records, each a length byte L and then L bytes of
// chunk; L = 255 means "the port was opened again" (Reset) instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acquisition/line_receiver.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool IsCleaned(const std::string& linea) {
  if (linea.empty()) return true;
  if (linea.back() != '|') return false;
  for (char c : linea) {
    if (c == '\t' || c == ' ' || static_cast<unsigned char>(c) <= 27) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  LineReceiver receiver;
  LineReceiver byte_by_byte;
  std::string linea;
  std::string reference_linea;
  std::size_t at = 0;
  while (at < input.size()) {
    const unsigned length = static_cast<unsigned char>(input[at++]);
    if (length == 255) {
      receiver.Reset();
      byte_by_byte.Reset();
      continue;
    }
    const std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    receiver.Feed(chunk, &linea);
    for (char c : chunk) byte_by_byte.Feed(std::string_view(&c, 1), &reference_linea);

    Check(IsCleaned(linea), "the latest line is not in cleaned form");
    Check(receiver.pending_bytes() <= kMaxPendingBytes, "pending text beyond its bound");
    Check(linea == reference_linea, "the latest line depends on where chunks were cut");
    Check(receiver.pending_bytes() == byte_by_byte.pending_bytes(),
          "the pending text depends on where chunks were cut");
  }
  return 0;
}
