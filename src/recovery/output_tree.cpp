#include "recovery/output_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "recovery/output_name.h"

namespace vantrel {

namespace {

// How many numbered names are tried before a name counts as impossible to create.
constexpr int kMaxNumberedNames = 10000;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` below `parent`, created when missing; -1 with errno when `name` is something
// other than a real folder or cannot be made.
int OpenOrMakeFolder(int parent, const std::string& name) {
  int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return openat(parent, name.c_str(), kFolderFlags);
}

bool NameTaken(int error) { return error == EEXIST || error == ENOTDIR || error == ELOOP; }

// `path` below `root`, resolved by the kernel without following any link and without leaving
// `root`; -1 when it cannot be (also on kernels without openat2).
int OpenBeneath(int root, const std::string& path, uint64_t flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
#else
  (void)root, (void)path, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// Folder parts the walk below would take as they stand: none empty, "." or "..".
bool PlainFolderPath(std::string_view folder) {
  for (size_t start = 0;;) {
    const size_t slash = folder.find('/', start);
    const std::string_view segment = folder.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

TOutputTree::TOutputTree(const std::string& folder) : FFolderPath(folder) {
  while (FFolderPath.size() > 1 && FFolderPath.back() == '/') FFolderPath.pop_back();
  std::error_code error;
  std::filesystem::create_directories(FFolderPath, error);
  // The chosen folder itself may be reached through links: the user picked it.
  FFolder.Reset(open(FFolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!FFolder.Valid()) RaiseLastOSError(errno);
}

bool TOutputTree::CreateInExistingFolder(const std::string& relative, TOutputFile& out) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string::npos || slash + 1 == relative.size()) return false;
  const std::string folderPath = relative.substr(0, slash);
  const std::string name = relative.substr(slash + 1);
  if (!PlainFolderPath(folderPath)) return false;
  TUniqueFd folder(OpenBeneath(FFolder.Get(), folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return false;
  const int fd = openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  out.File.Reset(fd);
  out.Folder = std::move(folder);
  out.Name = name;
  out.RelativePath = relative;
  return true;
}

TOutputFile TOutputTree::CreateNew(const std::string& relative) {
  TOutputFile out;
  // Most files go into a folder an earlier file made: two opens instead of one per level. Anything
  // else (a missing folder, a taken name, a link on the way) takes the walk, which handles it.
  if (CreateInExistingFolder(relative, out)) return out;
  // The folder reached so far; the output folder itself is only borrowed.
  TUniqueFd folder;
  const auto current = [&] { return folder.Valid() ? folder.Get() : FFolder.Get(); };
  std::string made;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const std::string segment = relative.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty()) {
      if (slash == std::string::npos) break;
      continue;
    }
    const bool last = slash == std::string::npos;
    std::string name;
    int fd = -1;
    int error = 0;
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
      name = NumberedName(segment, number);
      fd = last ? openat(current(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                : OpenOrMakeFolder(current(), name);
      if (fd >= 0) break;
      error = errno;
      if (!NameTaken(error)) break;
    }
    if (fd < 0) RaiseLastOSError(error);
    made += (made.empty() ? "" : "/") + name;
    if (last) {
      out.File.Reset(fd);
      out.Name = name;
      break;
    }
    folder.Reset(fd);
  }
  if (!out.File.Valid()) throw TVantrelError(fmt::sprintf("Invalid output path: %s", relative));
  if (!folder.Valid()) {
    folder.Reset(dup(FFolder.Get()));
    if (!folder.Valid()) {
      const int error = errno;
      unlinkat(FFolder.Get(), out.Name.c_str(), 0);
      RaiseLastOSError(error);
    }
  }
  out.Folder = std::move(folder);
  out.RelativePath = made;
  return out;
}

void TOutputTree::Remove(TOutputFile& file) {
  file.File.Reset();
  if (file.Folder.Valid() && !file.Name.empty()) unlinkat(file.Folder.Get(), file.Name.c_str(), 0);
}

void TOutputTree::Rename(TOutputFile& file, const std::string& suffix) {
  // The new name is first created empty, so the rename replaces only what this run just made.
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    const std::string name = NumberedName(FitNameComponent(file.Name + suffix), number);
    const int fd = openat(file.Folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (NameTaken(errno)) continue;
      RaiseLastOSError(errno);
    }
    close(fd);
    if (renameat(file.Folder.Get(), file.Name.c_str(), file.Folder.Get(), name.c_str()) != 0) {
      const int error = errno;
      unlinkat(file.Folder.Get(), name.c_str(), 0);
      RaiseLastOSError(error);
    }
    const size_t slash = file.RelativePath.rfind('/');
    file.RelativePath = (slash == std::string::npos ? "" : file.RelativePath.substr(0, slash + 1)) + name;
    file.Name = name;
    return;
  }
  RaiseLastOSError(EEXIST);
}

}  // namespace vantrel
