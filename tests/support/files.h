// Whole files read and written in one call, for tests that hand a simulator
// a script or an EEPROM image and read back what it left.
#pragma once

#include <string>

// What `path` holds; empty when it cannot be read.
std::string FileContents(const std::string& path);

// Replaces `path` with `bytes`; false when any step fails.
bool WriteFile(const std::string& path, const std::string& bytes);
