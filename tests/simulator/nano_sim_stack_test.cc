// The stack watch fed as the run loop feeds it: each instruction's opcode
// with the stack pointer it left. The compiler's two-write moves of the
// stack pointer must not count their half-old, half-new value; the static
// data's end comes from the ELF's symbols; the report reads as written.

#include "simulator/nano_sim_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using nano_sim::ElfSymbol;
using nano_sim::StackWatch;

constexpr std::uint16_t kRamEnd = 0x08FF;

// Opcodes as avr-gcc emits them around a change of frame.
constexpr std::uint16_t kInR0Sreg = 0xB60F;   // in r0, SREG
constexpr std::uint16_t kCli = 0x94F8;        // cli
constexpr std::uint16_t kOutSphR29 = 0xBFDE;  // out SPH, r29
constexpr std::uint16_t kOutSregR0 = 0xBE0F;  // out SREG, r0
constexpr std::uint16_t kOutSplR28 = 0xBFCD;  // out SPL, r28
constexpr std::uint16_t kPushR28 = 0x93CF;    // push r28
constexpr std::uint16_t kNop = 0x0000;

struct Step {
  std::uint16_t opcode, sp;
};

std::uint16_t LowestAfter(const std::vector<Step>& steps) {
  StackWatch watch(kRamEnd);
  for (const Step& s : steps) watch.Step(s.opcode, s.sp);
  return watch.lowest();
}

TEST(StackWatch, OnlyOutToTheStackPointersHalvesCounts) {
  const struct {
    std::uint16_t opcode;
    bool spl, sph;
  } cases[] = {
      {kOutSplR28, true, false},   // the low half
      {kOutSphR29, false, true},   // the high half
      {0xBE1E, false, true},       // out SPH, r1
      {kOutSregR0, false, false},  // the status register
      {0xB7CD, false, false},      // in r28, SPL: a read
      {0xBBDE, false, false},      // out 0x1e, r29: another register
      {kPushR28, false, false},    // moves SP, writes no half
      {kNop, false, false},        // nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StackWatch::IsOutTo(c.opcode, StackWatch::kSpl), c.spl) << std::hex << c.opcode;
    EXPECT_EQ(StackWatch::IsOutTo(c.opcode, StackWatch::kSph), c.sph) << std::hex << c.opcode;
  }
}

TEST(StackWatch, KeepsTheLowestStackPointerOfPushesCallsAndInterrupts) {
  EXPECT_EQ(LowestAfter({}), kRamEnd);
  StackWatch watch(kRamEnd);
  watch.Step(kPushR28, 0x08FE);
  watch.Step(kNop, 0x08F0);  // an interrupt's entry
  watch.Step(kNop, 0x08F8);
  EXPECT_EQ(watch.lowest(), 0x08F0);
  EXPECT_EQ(watch.deepest(), 15);
}

// A frame of 0x20 bytes set up from 0x0805: after SPH is written the
// stack pointer reads 0x0705 for two instructions, 224 bytes below the
// frame's real bottom at 0x07E5. Going back up passes 0x08E5 on the way.
TEST(StackWatch, AFrameThatCrossesAPageCountsOnlyItsRealBottom) {
  EXPECT_EQ(LowestAfter({{kPushR28, 0x0805},
                         {kInR0Sreg, 0x0805},
                         {kCli, 0x0805},
                         {kOutSphR29, 0x0705},
                         {kOutSregR0, 0x0705},
                         {kOutSplR28, 0x07E5},
                         {kNop, 0x07E5},
                         {kInR0Sreg, 0x07E5},
                         {kCli, 0x07E5},
                         {kOutSphR29, 0x08E5},
                         {kOutSregR0, 0x08E5},
                         {kOutSplR28, 0x0805}}),
            0x07E5);
}

// A program that writes SPH alone (its SPL already right) is not ignored
// for ever: its stack counts again three instructions on.
TEST(StackWatch, AWriteOfSphAloneIsIgnoredOnlyForAFewInstructions) {
  EXPECT_EQ(LowestAfter({{kOutSphR29, 0x07F0}, {kNop, 0x07F0}, {kNop, 0x07F0}, {kNop, 0x07F0}}),
            kRamEnd);
  EXPECT_EQ(
      LowestAfter(
          {{kOutSphR29, 0x07F0}, {kNop, 0x07F0}, {kNop, 0x07F0}, {kNop, 0x07F0}, {kNop, 0x07F0}}),
      0x07F0);
}

TEST(StackWatch, StaticDataEndsAtTheLinkersSymbolOrAfterDataAndBss) {
  const struct {
    std::vector<ElfSymbol> symbols;
    std::uint32_t end;
  } cases[] = {
      {{{"__bss_end", 0x8004D1}, {"_end", 0x8004E0}, {"__heap_start", 0x8004F0}}, 0x4F0},
      {{{"__bss_end", 0x8004D1}, {"_end", 0x8004E0}}, 0x4E0},
      {{{"main", 0x1234}, {"__bss_end", 0x8004D1}}, 0x4D1},
      {{{"_end", 0x4E0}}, 0x100 + 0x44 + 0x38D},  // not a data address
      {{}, 0x100 + 0x44 + 0x38D},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nano_sim::StaticDataEnd(c.symbols, 0x44, 0x38D), c.end) << c.symbols.size();
}

TEST(StackWatch, TheReportGivesTheDeepestStackAndTheRamLeft) {
  StackWatch watch(kRamEnd);
  watch.Step(kNop, 0x07E0);
  EXPECT_EQ(nano_sim::StackReport(watch, 0x4D1),
            "lowest stack pointer: 0x07e0\n"
            "deepest stack: 287 bytes (RAMEND 0x08ff)\n"
            "end of static data: 0x04d1\n"
            "free between them: 784 bytes\n");
  EXPECT_EQ(nano_sim::StackReport(watch, 0),
            "lowest stack pointer: 0x07e0\n"
            "deepest stack: 287 bytes (RAMEND 0x08ff)\n"
            "end of static data: unknown (no firmware file)\n");
  // A stack grown into the static data leaves less than nothing.
  watch.Step(kNop, 0x04C0);
  EXPECT_NE(nano_sim::StackReport(watch, 0x4D1).find("free between them: -16 bytes\n"),
            std::string::npos);
}

}  // namespace
