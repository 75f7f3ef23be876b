#pragma once
#include <string>

namespace vantrel {

// The user's own folder for the program's temporary files, which no other user can enter:
// $XDG_RUNTIME_DIR when it is such a folder, else TempDir() + "/vantrel-<uid>" (made with mode 0700).
// A name that is taken by anything else (another user's folder, a symlink, a file, a folder others
// can enter) is never used: a fresh TempDir() + "/vantrel-<uid>-XXXXXX" takes its place, so such a
// name never blocks a start. Throws TVantrelError when no folder can be had.
std::string PrivateTempDir();

// Whether the open folder `fd` belongs to this user and is closed to group and others.
bool IsPrivateFolder(int fd);

}  // namespace vantrel
