#include "simulator/nano_sim_load.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avr_eeprom.h"
#include "sim_elf.h"
#include "simulator/nano_sim_board.h"
#include "simulator/nano_sim_chip.h"
#include "simulator/nano_sim_stack.h"

namespace nano_sim {

namespace {

// The ATmega328P's EEPROM, 1 KiB; erased bytes read 0xFF.
constexpr std::size_t kEepromSize = 1024;

// The simulated chip and the firmware's symbol table (which the chip may
// point into) live until the process ends: simavr has no call that frees all
// of them, and these pointers keep what they hold reachable.
avr_t* volatile g_chip = nullptr;
avr_symbol_t** volatile g_symbols = nullptr;

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Loads the ELF, and sets `static_end` to where its static data ends.
// simavr prints what it finds on stdout, whose first line belongs to the
// pty's path: that chatter goes to /dev/null.
bool LoadFirmware(avr_t* avr, const std::string& path, std::uint32_t* static_end) {
  elf_firmware_t f;
  std::memset(&f, 0, sizeof f);
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0) {
    std::fprintf(stderr, "nano_sim: %s\n", std::strerror(errno));
    return false;
  }
  dup2(null, 1);
  close(null);
  int r = elf_read_firmware(path.c_str(), &f);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (r != 0 || f.flashsize == 0) {
    std::fprintf(stderr, "nano_sim: cannot load %s\n", path.c_str());
    return false;
  }
  // An Arduino ELF names neither the chip nor its clock.
  std::strcpy(f.mmcu, "atmega328p");
  f.frequency = kFrequency;
  avr_load_firmware(avr, &f);
  avr->frequency = kFrequency;
  std::vector<ElfSymbol> symbols;
  for (std::uint32_t i = 0; i < f.symbolcount; ++i)
    symbols.emplace_back(f.symbol[i]->symbol, f.symbol[i]->addr);
  *static_end = StaticDataEnd(symbols, f.datasize, f.bsssize);
  g_symbols = f.symbol;
  // The chip has its own copies now.
  std::free(f.flash);
  std::free(f.eeprom);
  return true;
}

bool LoadEeprom(avr_t* avr, const std::string& path) {
  std::string bytes;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !ReadFile(path, &bytes)) {
    std::fprintf(stderr, "nano_sim: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<std::uint8_t> ee(kEepromSize, 0xFF);
  std::memcpy(ee.data(), bytes.data(), std::min(bytes.size(), ee.size()));
  // simavr 1.6's EEPROM ioctls do their copy but answer -1 all the same,
  // so their answer says nothing.
  avr_eeprom_desc_t d{ee.data(), 0, static_cast<std::uint32_t>(ee.size())};
  avr_ioctl(avr, AVR_IOCTL_EEPROM_SET, &d);
  return true;
}

// Burns the bootloader into the boot section.
bool LoadBootloaderOf(avr_t* avr, const Bootloader& bootloader) {
  std::string err;
  const std::string hex = std::strcmp(bootloader.name, "optiboot") == 0
                              ? NANO_SIM_OPTIBOOT_HEX
                              : NANO_SIM_OLD_BOOTLOADER_HEX;
  if (hex.empty()) {
    std::fprintf(stderr, "nano_sim: optiboot was not built (needs the Arduino core)\n");
    return false;
  }
  if (!LoadBootloader(avr, hex, bootloader.start, &err)) {
    std::fprintf(stderr, "nano_sim: %s\n", err.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool MakeMotion(const Options& o, Motion* motion) {
  if (o.script.empty()) {
    *motion = o.sine ? Motion::Sine(o.amplitude, o.period) : Motion::Fixed(o.pitch, o.roll);
    return true;
  }
  std::string text, error;
  if (!ReadFile(o.script, &text)) {
    std::fprintf(stderr, "nano_sim: cannot read %s\n", o.script.c_str());
    return false;
  }
  if (!Motion::ParseScript(text, motion, &error)) {
    std::fprintf(stderr, "nano_sim: %s: %s\n", o.script.c_str(), error.c_str());
    return false;
  }
  return true;
}

avr_t* MakeChip(const Options& o, std::uint32_t* static_end) {
  *static_end = 0;
  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  g_chip = avr;
  if (avr == nullptr || avr_init(avr) != 0) {
    std::fprintf(stderr, "nano_sim: simavr has no ATmega328P\n");
    return nullptr;
  }
  avr->log = LOG_ERROR;
  avr->frequency = kFrequency;
  // The bootloader first, as it is burnt before a firmware is written.
  if (o.bootloader != nullptr && !LoadBootloaderOf(avr, *o.bootloader)) return nullptr;
  if (!o.blank && !LoadFirmware(avr, o.elf, static_end)) return nullptr;
  if (o.bootloader != nullptr) BootFrom(avr, o.bootloader->start);
  if (!o.eeprom.empty() && !LoadEeprom(avr, o.eeprom)) return nullptr;
  if (!PaceSelfProgramming(avr)) {
    std::fprintf(stderr, "nano_sim: simavr's ATmega328P cannot write its flash\n");
    return nullptr;
  }
  return avr;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "nano_sim: cannot write %s\n", path.c_str());
  return ok;
}

bool SaveEeprom(avr_t* avr, const std::string& path) {
  std::string ee(kEepromSize, '\xFF');
  avr_eeprom_desc_t d{reinterpret_cast<std::uint8_t*>(&ee[0]), 0,
                      static_cast<std::uint32_t>(ee.size())};
  avr_ioctl(avr, AVR_IOCTL_EEPROM_GET, &d);
  return WriteWhole(path, ee);
}

}  // namespace nano_sim
