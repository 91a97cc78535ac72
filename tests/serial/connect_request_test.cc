// What "Conectar" is asked to open, from the fields' texts as a user may
// leave them: a table of fields and the request they make, and the first
// field that is no integer stopping it with its message.
#include "serial/connect_request.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A baseline in which each text is acceptable, so a row that fails points at the field it edited.
// The two flow flags are not set here: rows expecting false rely on the struct's own initial
// values.
ConnectionFields Defaults() {
  ConnectionFields fields;
  fields.port = "/dev/ttyUSB0";
  fields.speed = "115200";
  fields.data_bits = "8";
  fields.parity = "N - None";
  fields.stop_bits = "1";
  return fields;
}

TEST(RequestFromFieldsTest, EachFieldReachesTheRequest) {
  struct Row {
    const char* name;
    // A plain function pointer, so a row's lambda can capture nothing and works only on the fields
    // passed to it.
    void (*edit)(ConnectionFields*);
    std::string path;
    // The hex row gives the same speed as the default: $1C200 is 65536 + 49152 + 512 = 115200.
    int32_t baud;
    // Only the low 8 bits are kept: 263 is 256 + 7, so 7 is expected.
    int data_bits;
    char parity;
    // A code, not a count: "1" gives 0, "1.5" gives 1, "2" gives 2, and an unknown text such as
    // "3" falls back to 0.
    int stop_bits_code;
    bool software_flow, hardware_flow;
  } rows[] = {
      {"the defaults", [](ConnectionFields*) {}, "/dev/ttyUSB0", 115200, 8, 'N', 0, false, false},
      {"a port with blanks around it", [](ConnectionFields* f) { f->port = " \t/dev/ttyACM0\n"; },
       "/dev/ttyACM0", 115200, 8, 'N', 0, false, false},
      {"a speed in hex", [](ConnectionFields* f) { f->speed = "$1C200"; }, "/dev/ttyUSB0", 115200,
       8, 'N', 0, false, false},
      {"the low 8 bits of the data bits", [](ConnectionFields* f) { f->data_bits = "263"; },
       "/dev/ttyUSB0", 115200, 7, 'N', 0, false, false},
      {"parity by its first letter", [](ConnectionFields* f) { f->parity = "E - Even"; },
       "/dev/ttyUSB0", 115200, 8, 'E', 0, false, false},
      {"no parity text", [](ConnectionFields* f) { f->parity = ""; }, "/dev/ttyUSB0", 115200, 8,
       '\0', 0, false, false},
      {"one and a half stop bits", [](ConnectionFields* f) { f->stop_bits = "1.5"; },
       "/dev/ttyUSB0", 115200, 8, 'N', 1, false, false},
      {"two stop bits", [](ConnectionFields* f) { f->stop_bits = "2"; }, "/dev/ttyUSB0", 115200, 8,
       'N', 2, false, false},
      {"a stop-bits text that is none", [](ConnectionFields* f) { f->stop_bits = "3"; },
       "/dev/ttyUSB0", 115200, 8, 'N', 0, false, false},
      {"both flows", [](ConnectionFields* f) { f->software_flow = f->hardware_flow = true; },
       "/dev/ttyUSB0", 115200, 8, 'N', 0, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built afresh for each row, so one row's edit can't leak into the next.
    ConnectionFields fields = Defaults();
    row.edit(&fields);
    const ConnectRequest request = RequestFromFields(fields);
    EXPECT_EQ(request.path, row.path);
    EXPECT_EQ(request.settings.baud, row.baud);
    EXPECT_EQ(request.settings.data_bits, row.data_bits);
    EXPECT_EQ(request.settings.parity, row.parity);
    EXPECT_EQ(request.settings.stop_bits_code, row.stop_bits_code);
    EXPECT_EQ(request.settings.software_flow, row.software_flow);
    EXPECT_EQ(request.settings.hardware_flow, row.hardware_flow);
  }
}

TEST(RequestFromFieldsTest, TheFirstFieldThatIsNoIntegerStopsIt) {
  struct Row {
    const char* speed;
    const char* data_bits;
    // The last row has both fields wrong; its message quotes the empty speed, which shows that
    // speed is converted before data bits. The "8 " row shows that, unlike the port, data bits are
    // not trimmed.
    const char* message;
  } rows[] = {
      {"fast", "8", "\"fast\" is an invalid integer"},
      {"115200", "8 ", "\"8 \" is an invalid integer"},
      {"", "ocho", "\"\" is an invalid integer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ConnectionFields fields = Defaults();
    fields.speed = row.speed;
    fields.data_bits = row.data_bits;
    try {
      RequestFromFields(fields);
      // Reached only if nothing was thrown; it is non-fatal, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

}  // namespace
