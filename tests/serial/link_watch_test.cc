// Finding a lost board again: the name a device comes back under, and the
// watch that lets go of a lost port and opens it again, on real ptys.
#include "serial/link_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "tests/support/link_dir.h"
#include "tests/support/pty_pair.h"

namespace {

TEST(StableDevicePathTest, PrefersTheLinkNamedAfterTheAdapter) {
  PtyPair board, other;
  ASSERT_TRUE(board.ok() && other.ok());
  LinkDir by_id("giroscopio_by_id", "usb-FTDI_FT232R_USB_UART_A10KZ8QX-if00-port0");
  LinkDir typed("giroscopio_typed", "nano");
  ASSERT_FALSE(by_id.path().empty() || typed.path().empty());
  ASSERT_EQ(symlink(board.slave_path().c_str(), by_id.link().c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (by_id.path() + "/usb-other").c_str()), 0);
  ASSERT_EQ(symlink(board.slave_path().c_str(), typed.link().c_str()), 0);

  struct Row {
    const char* name;
    std::string path, dir, expected;
  } rows[] = {
      {"the device itself", board.slave_path(), by_id.path(), by_id.link()},
      {"another link to it", typed.link(), by_id.path(), by_id.link()},
      {"the link itself", by_id.link(), by_id.path(), by_id.link()},
      {"a device without a link", other.slave_path(), by_id.path(), other.slave_path()},
      {"a missing device", "/dev/ttyUSB_not_here", by_id.path(), "/dev/ttyUSB_not_here"},
      {"no such folder", board.slave_path(), by_id.path() + "/none", board.slave_path()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StableDevicePath(row.path, row.dir), row.expected);
  }
}

// The watch, driven by a clock of the test's own: a board unplugged, looked
// for every 200 ms, and plugged in again behind the same link.
TEST(LinkWatchTest, LetsGoOfALostPortAndOpensItAgainWhenTheDeviceIsBack) {
  using std::chrono::milliseconds;
  LinkDir dir("giroscopio_watch", "placa");
  ASSERT_FALSE(dir.path().empty());
  auto first = std::make_unique<PtyPair>();
  ASSERT_EQ(symlink(first->slave_path().c_str(), dir.link().c_str()), 0);

  LineSettings settings;
  settings.baud = 9600;
  settings.stop_bits_code = 2;
  SerialPort port;
  ASSERT_TRUE(port.Open(dir.link()));
  ASSERT_TRUE(port.Configure(settings));
  LinkWatch watch;
  const LinkWatch::Clock::time_point t0{};
  EXPECT_EQ(watch.Check(port, t0), LinkWatch::Event::kNone) << "not watching yet";
  watch.Start({dir.link()}, settings, milliseconds(200));
  EXPECT_EQ(watch.Check(port, t0), LinkWatch::Event::kNone);
  EXPECT_EQ(port.WaitingCount(), 0);
  EXPECT_EQ(watch.Check(port, t0), LinkWatch::Event::kNone) << "nothing waiting is no loss";

  // Unplugged: the link goes and the line hangs up.
  ASSERT_EQ(unlink(dir.link().c_str()), 0);
  first->CloseMaster();
  EXPECT_EQ(port.WaitingCount(), 0);
  EXPECT_EQ(watch.Check(port, t0), LinkWatch::Event::kLost);
  EXPECT_FALSE(port.IsOpen()) << "the lost port is still held";
  EXPECT_TRUE(watch.waiting());
  EXPECT_EQ(watch.Check(port, t0 + milliseconds(300)), LinkWatch::Event::kNone) << "not back";

  // Back behind the same name: opened at the next try, not before.
  PtyPair second;
  ASSERT_EQ(symlink(second.slave_path().c_str(), dir.link().c_str()), 0);
  EXPECT_EQ(watch.Check(port, t0 + milliseconds(400)), LinkWatch::Event::kNone);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(watch.Check(port, t0 + milliseconds(500)), LinkWatch::Event::kBack);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(watch.waiting());
  termios tio{};
  ASSERT_EQ(tcgetattr(second.slave(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_lflag & ECHO, 0u);

  // Stopped, a lost port is left as it is.
  watch.Stop();
  second.CloseMaster();
  EXPECT_EQ(port.WaitingCount(), 0);
  EXPECT_EQ(watch.Check(port, t0 + milliseconds(600)), LinkWatch::Event::kNone);
  EXPECT_TRUE(port.IsOpen());
}

// An adapter that comes back under another link of its own (one without a
// serial number, plugged into another socket) is found under the name typed.
TEST(LinkWatchTest, FindsTheBoardUnderTheTypedNameWhenItsOwnLinkDoesNotComeBack) {
  using std::chrono::milliseconds;
  LinkDir by_id("giroscopio_by_id", "usb-1a86_USB_Serial-0000:00:14.0-1-if00-port0");
  LinkDir typed("giroscopio_typed", "ttyUSB0");
  ASSERT_FALSE(by_id.path().empty() || typed.path().empty());
  auto first = std::make_unique<PtyPair>();
  ASSERT_EQ(symlink(first->slave_path().c_str(), by_id.link().c_str()), 0);
  ASSERT_EQ(symlink(first->slave_path().c_str(), typed.link().c_str()), 0);

  SerialPort port;
  ASSERT_TRUE(port.Open(typed.link()));
  LinkWatch watch;
  const LinkWatch::Clock::time_point t0{};
  watch.Start({by_id.link(), typed.link()}, LineSettings(), milliseconds(200));
  EXPECT_EQ(watch.path(), by_id.link());
  ASSERT_EQ(unlink(by_id.link().c_str()), 0);
  ASSERT_EQ(unlink(typed.link().c_str()), 0);
  first->CloseMaster();
  EXPECT_EQ(port.WaitingCount(), 0);
  ASSERT_EQ(watch.Check(port, t0), LinkWatch::Event::kLost);

  PtyPair second;
  ASSERT_EQ(symlink(second.slave_path().c_str(), typed.link().c_str()), 0);
  EXPECT_EQ(watch.Check(port, t0 + milliseconds(200)), LinkWatch::Event::kBack);
  EXPECT_TRUE(port.IsOpen());
}

}  // namespace
