// Writes a 1 KiB EEPROM image for the simulated Nano holding the
// calibration of the typical module (nano_sim --sensor typical): its
// offsets, scales and cross-axis as the sensor model gives them, in the
// record the firmware reads at power-up. For the benches that want a board
// with a calibration stored without calibrating it in real time.
//
// Usage: calibration_image FILE
#include <cstdio>

#include "firmware/giroscopio/calibration.h"
#include "tests/support/calibration_records.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: calibration_image FILE\n");
    return 2;
  }
  uint8_t image[1024];
  for (uint8_t& b : image) b = 0xFF;
  EncodeCalibration(TypicalCalibration(), 1, image + kSlotAddress[0]);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(image, sizeof image, 1, f) != 1 || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
