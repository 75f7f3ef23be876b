#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace vantrel {

namespace {

std::string UserFolderName() { return "vantrel-" + std::to_string(geteuid()); }

// Opens `path` as a folder without following a symlink at its last part; true when it is private.
bool OpensAsPrivateFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = IsPrivateFolder(fd);
  close(fd);
  return ok;
}

}  // namespace

bool IsPrivateFolder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string PrivateTempDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && OpensAsPrivateFolder(runtime)) {
    std::string dir(runtime);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  const std::string base = TempDir();
  const std::string own = JoinPath(base, UserFolderName());
  // mkdir never follows a symlink at the name; an existing name is then checked through its own fd.
  if (mkdir(own.c_str(), S_IRWXU) == 0 || errno == EEXIST) {
    if (OpensAsPrivateFolder(own)) return own;
  }
  std::string pattern = own + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    const int error = errno;
    throw TVantrelError(fmt::sprintf("Cannot create folder \"%s\". %s", pattern, ErrnoText(error)),
                        std::error_code(error, std::generic_category()));
  }
  return buffer.data();
}

}  // namespace vantrel
