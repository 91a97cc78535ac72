// The serial ports offered to the user: which entries of a device folder
// count, in what order, and that a link whose device is gone does not.
#include "serial/port_list.h"

#include <gtest/gtest.h>

#include "tests/support/dev_root.h"

namespace {

using Ports = std::vector<std::string>;

TEST(SerialPortsPresent, StableNamesFirstThenAdaptersThenNativeUsbInNumberOrder) {
  FakeDevRoot dev;
  ASSERT_FALSE(dev.path().empty());
  for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM1", "ttyACM0",
                           // not USB serial ports: the console, virtual terminals, the
                           // on-board UART, a pseudo-terminal folder, a near miss
                           "console", "tty1", "ttyS0", "ptmx", "pts/0", "usbmon0"}) {
    ASSERT_NE(dev.Add(node), "") << node;
  }
  const std::string by_id = "serial/by-id/";
  ASSERT_NE(dev.Link(by_id + "usb-1a86_USB_Serial-if00-port0", "../../ttyUSB2"), "");
  ASSERT_NE(dev.Link(by_id + "usb-Arduino__www.arduino.cc__0043-if00", "../../ttyACM0"), "");
  // udev removes it a moment after its device: meanwhile it leads nowhere.
  ASSERT_NE(dev.Link(by_id + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB7"), "");
  // A folder is never a port, whatever its name.
  ASSERT_NE(dev.Add("ttyUSB9/x"), "");

  const std::string d = dev.path() + "/";
  EXPECT_EQ(SerialPortsPresent(dev.path()),
            (Ports{d + by_id + "usb-1a86_USB_Serial-if00-port0",
                   d + by_id + "usb-Arduino__www.arduino.cc__0043-if00", d + "ttyUSB0",
                   d + "ttyUSB2", d + "ttyUSB10", d + "ttyACM0", d + "ttyACM1"}));
}

TEST(SerialPortsPresent, FollowsPlugsAndUnplugs) {
  FakeDevRoot dev;
  ASSERT_FALSE(dev.path().empty());
  EXPECT_EQ(SerialPortsPresent(dev.path()), Ports{});
  ASSERT_NE(dev.Add("ttyUSB0"), "");
  EXPECT_EQ(SerialPortsPresent(dev.path()), Ports{dev.path() + "/ttyUSB0"});
  ASSERT_TRUE(dev.Remove("ttyUSB0"));
  EXPECT_EQ(SerialPortsPresent(dev.path()), Ports{});
}

TEST(SerialPortsPresent, AFolderThatCannotBeReadHasNone) {
  FakeDevRoot dev;
  ASSERT_FALSE(dev.path().empty());
  EXPECT_EQ(SerialPortsPresent(dev.path() + "/missing"), Ports{});
  ASSERT_NE(dev.Add("file"), "");
  EXPECT_EQ(SerialPortsPresent(dev.path() + "/file"), Ports{});
}

}  // namespace
