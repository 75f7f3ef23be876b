#include "recovery/output_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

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

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The error of an output folder that cannot be used, named as the user chose it.
[[noreturn]] void RaiseFolderError(const std::string& folder, const char* what, int error) {
  const std::error_code cause(error, std::generic_category());
  if (error == EROFS) throw TVantrelError(fmt::sprintf("The output folder %s is read-only.", folder), cause);
  throw TVantrelError(fmt::sprintf("The output folder %s %s: %s", folder, what, ErrnoText(error)), cause);
}

// Renames `from` to `to` in `folder` unless `to` exists; false with errno EEXIST when it does. File
// systems that cannot refuse to replace (some FUSE ones) get a placeholder made new at `to` first,
// so that the rename replaces only what this run just made.
bool RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  const int placeholder = openat(folder, to.c_str(), kNewFileFlags, 0600);
  if (placeholder < 0) return false;
  close(placeholder);
  if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) return true;
  const int error = errno;
  unlinkat(folder, to.c_str(), 0);
  errno = error;
  return false;
}

}  // namespace

bool IsPartName(std::string_view name) {
  return name.size() > kPartSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kPartSuffix.size()) == kPartSuffix;
}

TOutputTree::TOutputTree(const std::string& folder) : FFolderPath(folder) {
  while (FFolderPath.size() > 1 && FFolderPath.back() == '/') FFolderPath.pop_back();
  std::error_code error;
  std::filesystem::create_directories(FFolderPath, error);
  // The chosen folder itself may be reached through links: the user picked it.
  TUniqueFd opened(open(FFolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.Valid()) {
    FFolder = std::make_shared<const TUniqueFd>(std::move(opened));
    return;
  }
  if (error) RaiseFolderError(FFolderPath, "cannot be created", error.value());
  RaiseFolderError(FFolderPath, "cannot be opened", errno);
}

void TOutputTree::CheckWritable() {
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    const std::string name = NumberedName(fmt::sprintf(".vantrel-probe-%d", static_cast<int>(getpid())), number);
    const int fd = openat(FFolder->Get(), name.c_str(), kNewFileFlags, 0600);
    if (fd >= 0) {
      close(fd);
      unlinkat(FFolder->Get(), name.c_str(), 0);
      return;
    }
    if (errno != EEXIST) RaiseFolderError(FFolderPath, "cannot be written", errno);
  }
  RaiseFolderError(FFolderPath, "cannot be written", EEXIST);
}

std::shared_ptr<const TUniqueFd> TOutputTree::ReachFolder(const std::string& relative, std::string& made,
                                                           std::string& name) {
  const size_t slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty())
    throw TVantrelError(fmt::sprintf("Invalid output path: %s", relative),
                        std::make_error_code(std::errc::invalid_argument));
  made.clear();
  if (slash == std::string::npos) return FFolder;
  const std::string folderPath = relative.substr(0, slash);
  TOpenFolder& known = FOpenFolders[folderPath];
  // A folder removed since it was opened is made again.
  struct stat info {};
  if (std::shared_ptr<const TUniqueFd> open = known.Fd.lock(); open && fstat(open->Get(), &info) == 0 && info.st_nlink > 0) {
    made = known.Made;
    return open;
  }
  auto folder = std::make_shared<const TUniqueFd>(OpenFolder(folderPath, made));
  known = {made, folder};
  if (FOpenFolders.size() >= FPruneAt) {
    std::erase_if(FOpenFolders, [](const auto& item) { return item.second.Fd.expired(); });
    FPruneAt = std::max<size_t>(64, 2 * FOpenFolders.size());
  }
  return folder;
}

TUniqueFd TOutputTree::OpenFolder(const std::string& folderPath, std::string& made) {
  // Most files go into a folder an earlier file made: one open instead of one per level. Anything
  // else (a missing folder, a taken name, a link on the way) takes the walk, which handles it.
  if (PlainFolderPath(folderPath)) {
    TUniqueFd folder(OpenBeneath(FFolder->Get(), folderPath, kFolderFlags));
    if (folder.Valid()) {
      made = folderPath;
      return folder;
    }
  }
  TUniqueFd folder(dup(FFolder->Get()));
  if (!folder.Valid()) RaiseLastOSError(errno);
  for (size_t start = 0; start <= folderPath.size();) {
    const size_t next = std::min(folderPath.find('/', start), folderPath.size());
    const std::string segment = folderPath.substr(start, next - start);
    start = next + 1;
    if (segment.empty()) continue;
    std::string level;
    int fd = -1;
    int error = 0;
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
      level = NumberedName(segment, number);
      fd = OpenOrMakeFolder(folder.Get(), level);
      if (fd >= 0) break;
      error = errno;
      if (!NameTaken(error)) break;
    }
    if (fd < 0) RaiseLastOSError(error);
    made += (made.empty() ? "" : "/") + level;
    folder.Reset(fd);
  }
  return folder;
}

TOutputFile TOutputTree::CreateNew(const std::string& relative) {
  TOutputFile out;
  std::string made, name;
  out.Folder = ReachFolder(relative, made, name);
  int error = EEXIST;
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    out.Name = NumberedName(name, number);
    out.File.Reset(openat(out.Folder->Get(), out.Name.c_str(), kNewFileFlags, 0666));
    if (out.File.Valid()) break;
    error = errno;
    if (!NameTaken(error)) break;
  }
  if (!out.File.Valid()) RaiseLastOSError(error);
  out.WantedName = out.Name;
  out.RelativePath = (made.empty() ? "" : made + "/") + out.Name;
  return out;
}

TOutputFile TOutputTree::CreatePart(const std::string& relative) {
  TOutputFile out;
  std::string made;
  out.Folder = ReachFolder(relative, made, out.WantedName);
  NoteLeftovers(out.Folder->Get(), made);
  const std::string partName = FitNameComponent("." + out.WantedName + std::string(kPartSuffix));
  int error = EEXIST;
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    out.Name = NumberedName(partName, number);
    out.File.Reset(openat(out.Folder->Get(), out.Name.c_str(), kNewFileFlags, 0666));
    if (out.File.Valid()) break;
    error = errno;
    if (!NameTaken(error)) break;
  }
  if (!out.File.Valid()) RaiseLastOSError(error);
  out.RelativePath = (made.empty() ? "" : made + "/") + out.Name;
  return out;
}

void TOutputTree::NoteLeftovers(int folder, const std::string& made) {
  if (!FSearchedFolders.insert(made).second) return;
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* item = readdir(listing))
    if (IsPartName(item->d_name)) FLeftovers.push_back((made.empty() ? "" : made + "/") + item->d_name);
  closedir(listing);
}

std::vector<std::string> TOutputTree::TakeLeftovers() { return std::exchange(FLeftovers, {}); }

void TOutputTree::Remove(TOutputFile& file) {
  file.File.Reset();
  if (file.Folder && !file.Name.empty()) unlinkat(file.Folder->Get(), file.Name.c_str(), 0);
}

void TOutputTree::Publish(TOutputFile& file, const std::string& suffix) {
  const std::string wanted = FitNameComponent(file.WantedName + suffix);
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    const std::string name = NumberedName(wanted, number);
    if (!RenameNoReplace(file.Folder->Get(), file.Name, name)) {
      // Another process may take a name between two tries: the next number is tried then.
      if (NameTaken(errno)) continue;
      RaiseLastOSError(errno);
    }
    const size_t slash = file.RelativePath.rfind('/');
    file.RelativePath = (slash == std::string::npos ? "" : file.RelativePath.substr(0, slash + 1)) + name;
    file.Name = name;
    return;
  }
  RaiseLastOSError(EEXIST);
}

}  // namespace vantrel
