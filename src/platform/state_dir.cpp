/*
 * Finds and makes the per-user folder for lasting state, under XDG_STATE_HOME or the home folder.
 * The folder is accepted only after it is opened without following a final symlink and
 * IsPrivateFolder approves the open descriptor.
 */
#include "platform/state_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/private_temp.h"

namespace vantrel {

namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  // A relative HOME is ignored and the password database is asked instead. The result is empty
  // when neither gives a folder.
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

// mkdir -p with mode 0700 for every folder it makes; existing ones are left as they are.
void MakeFolders(const std::string& path) {
  // The search starts at index 1 so that a leading "/" yields no empty prefix. mkdir errors such
  // as EEXIST are ignored, and the check in StateDir decides.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), S_IRWXU);
  mkdir(path.c_str(), S_IRWXU);
}

}  // namespace

std::string StateDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = HomeDir();
    if (home.empty()) return {};
    base = JoinPath(home, ".local/state");
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = JoinPath(base, "vantrel");
  MakeFolders(dir);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  const bool ok = IsPrivateFolder(fd);
  close(fd);
  return ok ? dir : std::string();
}

}  // namespace vantrel
