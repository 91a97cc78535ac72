// The deepest the chip's stack goes over a run: the stack pointer looked at
// after every instruction, its lowest value kept, and a report of it beside
// the end of the firmware's static data (.data and .bss), so the RAM left
// between them can be read. Pure: fed with opcodes and stack pointers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nano_sim {

// Keeps the lowest stack pointer seen. The compiler moves the stack
// pointer in two writes, high byte first (OUT SPH; OUT SREG; OUT SPL), so
// between them it holds half of the new value and half of the old, which
// can lie up to 255 bytes below either: from a write of SPH until the write
// of SPL (or a few instructions, for a program that never writes SPL) the
// values seen are not kept.
class StackWatch {
 public:
  // `ramend`: the last address of RAM, where an empty stack points.
  explicit StackWatch(std::uint16_t ramend) : ramend_(ramend), lowest_(ramend) {}

  // After each instruction: the `opcode` just run and the stack pointer
  // `sp` it left.
  void Step(std::uint16_t opcode, std::uint16_t sp) {
    if (IsOutTo(opcode, kSph)) {
      hold_ = kHoldSteps;
      return;
    }
    if (IsOutTo(opcode, kSpl)) hold_ = 0;
    if (hold_ > 0) {
      --hold_;
      return;
    }
    if (sp < lowest_) lowest_ = sp;
  }

  std::uint16_t ramend() const { return ramend_; }
  // The lowest stack pointer kept (RAMEND before any).
  std::uint16_t lowest() const { return lowest_; }
  // Bytes of stack at the deepest: RAMEND minus the lowest stack pointer.
  int deepest() const { return ramend_ - lowest_; }

  // Whether `opcode` is an OUT to the I/O register `io` (its I/O address).
  static bool IsOutTo(std::uint16_t opcode, unsigned io) {
    // OUT A, Rr: 1011 1AAr rrrr AAAA.
    if ((opcode & 0xF800) != 0xB800) return false;
    return (((opcode >> 5) & 0x30) | (opcode & 0x0F)) == io;
  }
  // The stack pointer's halves, as I/O addresses.
  static constexpr unsigned kSpl = 0x3D, kSph = 0x3E;

 private:
  // Instructions after a write of SPH whose stack pointer is not kept,
  // unless SPL is written first: the compiler puts one between its writes.
  static constexpr int kHoldSteps = 3;

  std::uint16_t ramend_;
  std::uint16_t lowest_;
  int hold_ = 0;
};

// A symbol of the firmware's ELF: its name and address (data addresses
// carry the ELF's 0x800000 offset).
using ElfSymbol = std::pair<std::string, std::uint32_t>;

// The first RAM address after the firmware's static data, where its heap
// would start: the linker's __heap_start, _end or __bss_end (in that order
// of preference), or else 0x100 plus the sizes of .data and .bss.
std::uint32_t StaticDataEnd(const std::vector<ElfSymbol>& symbols, std::uint32_t data_size,
                            std::uint32_t bss_size);

// The report: the lowest stack pointer, the deepest stack, and when
// `static_end` is known (not 0) the end of static data and the bytes free
// between it and the deepest stack (negative when the stack ran into it).
std::string StackReport(const StackWatch& watch, std::uint32_t static_end);

}  // namespace nano_sim
