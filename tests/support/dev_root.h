// A folder standing in for /dev, for the code that looks for serial ports:
// device nodes are plain files, and the serial/by-id names are relative
// links to them, as udev makes them.
#pragma once

#include <string>

class FakeDevRoot {
 public:
  // Made under the system's temporary folder; path() is empty when that
  // failed.
  FakeDevRoot();
  // Removes the folder and everything in it.
  ~FakeDevRoot();
  FakeDevRoot(const FakeDevRoot&) = delete;
  FakeDevRoot& operator=(const FakeDevRoot&) = delete;

  const std::string& path() const { return path_; }
  // Makes `name` (folders included, as in "serial/by-id/x") an empty file;
  // returns its full path, or "" on failure.
  std::string Add(const std::string& name);
  // Makes `name` a link to `target`, which is relative to the link's folder;
  // returns the link's full path, or "" on failure.
  std::string Link(const std::string& name, const std::string& target);
  // Removes `name`, as unplugging a board does; false when it was not there.
  bool Remove(const std::string& name);

 private:
  std::string path_;
};
