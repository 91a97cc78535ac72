/*
 * Moves whole files through stdio in binary mode, so CR LF pairs and zero bytes pass unchanged.
 */
#include "tests/support/files.h"

#include <cstdio>

std::string FileContents(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose() writes out what is still buffered, so a full disk may show up here first; it also
  // runs after a short write.
  return std::fclose(f) == 0 && ok;
}
