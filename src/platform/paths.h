#pragma once
#include <string>

namespace vantrel {

// Folder of the running program file (from /proc/self/exe), without a trailing "/".
std::string ProgramDir();

// The user's temporary folder: $TMPDIR when set and a folder, else "/tmp"; no trailing "/".
std::string TempDir();

// A new random GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string NewGuidText();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The whole content of a small file (a /proc or /sys entry); empty when it cannot be read.
std::string ReadSmallTextFile(const std::string& path);

// a + "/" + b, without doubling a "/" at the join.
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace vantrel
