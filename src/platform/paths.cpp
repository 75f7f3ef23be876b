/*
 * Small file-system helpers on plain POSIX calls: finding the program and temporary folders,
 * making GUID text, testing paths and reading short files. Lookup failures come back as a fallback
 * folder, false or an empty string.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace vantrel {

std::string ProgramDir() {
  char buffer[4096];
  // One byte is held back, and n gives the length because readlink writes no terminator.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A program directly under the root gives "/" rather than an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string TempDir() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0' && DirectoryExists(env)) {
    // Trailing slashes are dropped, but a lone "/" is kept.
    std::string dir(env);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  return "/tmp";
}

std::string NewGuidText() {
  unsigned char bytes[16];
  bool filled = false;
  if (FILE* f = std::fopen("/dev/urandom", "rb")) {
    filled = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    std::fclose(f);
  }
  // When /dev/urandom cannot be opened or gives fewer than 16 bytes, random_device fills all 16.
  if (!filled) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  // The masks set the version nibble to 4 and the top variant bits to 10. A byte 6 of 0xAB becomes
  // 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02X}", b);
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks; a path that cannot be stat'ed counts as neither file nor folder.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string ReadSmallTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives nothing to copy, so an empty string comes back.
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantrel
