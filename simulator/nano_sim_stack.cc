#include "simulator/nano_sim_stack.h"

#include <cstdio>

namespace nano_sim {

namespace {

// The ATmega's data addresses in an ELF, and where its SRAM starts.
constexpr std::uint32_t kElfDataOffset = 0x800000;
constexpr std::uint32_t kRamStart = 0x100;

}  // namespace

std::uint32_t StaticDataEnd(const std::vector<ElfSymbol>& symbols, std::uint32_t data_size,
                            std::uint32_t bss_size) {
  for (const char* name : {"__heap_start", "_end", "__bss_end"}) {
    for (const ElfSymbol& symbol : symbols) {
      if (symbol.first == name && symbol.second >= kElfDataOffset)
        return symbol.second - kElfDataOffset;
    }
  }
  return kRamStart + data_size + bss_size;
}

std::string StackReport(const StackWatch& watch, std::uint32_t static_end) {
  char text[256];
  int n = std::snprintf(text, sizeof text,
                        "lowest stack pointer: 0x%04x\n"
                        "deepest stack: %d bytes (RAMEND 0x%04x)\n",
                        watch.lowest(), watch.deepest(), watch.ramend());
  std::string report(text, static_cast<std::size_t>(n));
  if (static_end == 0) return report + "end of static data: unknown (no firmware file)\n";
  // The stack pointer points at the next free byte, so the lowest one is
  // still free.
  const long free = static_cast<long>(watch.lowest()) + 1 - static_cast<long>(static_end);
  n = std::snprintf(text, sizeof text,
                    "end of static data: 0x%04x\n"
                    "free between them: %ld bytes\n",
                    static_cast<unsigned>(static_end), free);
  return report + std::string(text, static_cast<std::size_t>(n));
}

}  // namespace nano_sim
