// A pseudo-terminal standing in for the sensor board: the test writes to the
// master side, the program opens the slave path. Closing the master is how a
// test unplugs the board.
#pragma once

#include <string>
#include <string_view>

class PtyPair {
 public:
  // Opens a pair; the slave side stays open too, so that its settings can be
  // read back and the master never sees a hang-up before the port opens.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

  // Writes all of `bytes` to the master side (the board sending).
  bool Write(std::string_view bytes);

  // Unplugs the board.
  void CloseMaster();

  // Lets go of the slave side, for a program that will not open a port
  // another process holds (the settings stay with the pty while the master
  // is open). The master then reads nothing until the port is opened.
  void CloseSlave();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};
