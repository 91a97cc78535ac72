/*
 * Makes a uniquely named temporary directory, fills it with empty files and symlinks on request,
 * and deletes the whole tree on destruction.
 */
#include "tests/support/dev_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

FakeDevRoot::FakeDevRoot() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  std::string templ = (base / "dev_root.XXXXXX").string();
  // mkdtemp fills in the Xs in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

FakeDevRoot::~FakeDevRoot() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string FakeDevRoot::Add(const std::string& name) {
  // An absolute name would replace path_ rather than extend it, so names must be relative.
  const fs::path file = fs::path(path_) / name;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return "";
  std::ofstream(file.string()).flush();
  return fs::exists(file, ec) ? file.string() : "";
}

std::string FakeDevRoot::Link(const std::string& name, const std::string& target) {
  const fs::path link = fs::path(path_) / name;
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return "";
  // The target need not exist.
  fs::create_symlink(target, link, ec);
  return ec ? "" : link.string();
}

bool FakeDevRoot::Remove(const std::string& name) {
  std::error_code ec;
  return fs::remove(fs::path(path_) / name, ec);
}
