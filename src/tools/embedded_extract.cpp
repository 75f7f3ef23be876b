#include "tools/embedded_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "scan/text.h"
#include "tools/raw_resources.h"

namespace vantrel {

namespace {

const TEmbeddedTool kEmbeddedTools[] = {
    {"Resource_1", kFlsFileName, false},
    {"Resource_2", kIcatFileName, false},
    {"Resource_3", VANTREL_LIBTSK_FILE_NAME, false},
    {"Resource_4", kIlsFileName, true},
    {"Resource_5", kReaderFileName, false},
};

constexpr size_t kWritePieceSize = 1048576;

const TRawResource* FindRawResource(const std::string& name) {
  for (const TRawResource& resource : RawResources()) {
    if (EqualsIgnoreAsciiCase(resource.Name, name)) return &resource;
  }
  return nullptr;
}


bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes everything below `folder` removable and removes it bottom-up, ignoring every error.
void DeleteDirTreeFallback(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> dirs;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    const fs::directory_entry& entry = *it;
    if (entry.is_directory(entryEc) && !entry.is_symlink(entryEc)) {
      chmod(entry.path().c_str(), S_IRWXU);
      dirs.push_back(entry.path());
    }
  }
  ec.clear();
  for (fs::recursive_directory_iterator files(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && files != fs::recursive_directory_iterator(); files.increment(ec)) {
    std::error_code entryEc;
    if (files->is_directory(entryEc) && !files->is_symlink(entryEc)) continue;
    fs::remove(files->path(), entryEc);
  }
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& dir : dirs) rmdir(dir.c_str());
  rmdir(folder.c_str());
}

// The tools folders of this process, each with the descriptor that holds its lock: a run's lock
// lives as long as its folder, and ends with the process whatever way it ends.
std::map<std::string, int>& HeldLocks() {
  static std::map<std::string, int> locks;
  return locks;
}

std::mutex& HeldLocksMutex() {
  static std::mutex mutex;
  return mutex;
}

void ReleaseToolsDirLock(const std::string& toolsDir) {
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  auto it = HeldLocks().find(toolsDir);
  if (it == HeldLocks().end()) return;
  close(it->second);
  HeldLocks().erase(it);
}

bool IsGuidFolderName(const char* name) {
  size_t length = std::strlen(name);
  return length == 38 && name[0] == '{' && name[37] == '}';
}

// Removes the tools folders of runs that are no longer alive: a folder whose lock can be taken has no
// run holding it. A folder that is locked, not ours, or not a folder is left as it is.
void SweepStaleToolsDirs(int baseFd, const std::string& base) {
  int listFd = openat(baseFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    if (IsGuidFolderName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    TUniqueFd fd(openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid()) continue;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    DeleteDirTree(JoinPath(base, name));
  }
}

}  // namespace

const std::span<const TEmbeddedTool> EmbeddedTools(kEmbeddedTools);

std::string CreateUniqueToolsDir(const std::string& name) {
  std::string base = JoinPath(PrivateTempDir(), name);
  if (mkdir(base.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw TVantrelError(fmt::sprintf("Cannot create folder \"%s\". %s", base, ErrnoText(errno)));
  }
  // Opened without following a symlink and checked to be our own folder, so that nothing planted at
  // this name is ever written into.
  TUniqueFd baseFd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (baseFd.Get() < 0 || fstat(baseFd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    throw TVantrelError(fmt::sprintf("Cannot use folder \"%s\": it is not a folder of this user.", base));
  }
  SweepStaleToolsDirs(baseFd.Get(), base);
  // Made under a name the sweep passes over and locked before it gets its own name, so that a start
  // running at the same moment never takes it for a folder left behind.
  std::string guid = NewGuidText();
  std::string building = "." + guid;
  if (mkdirat(baseFd.Get(), building.c_str(), S_IRWXU) != 0) {
    throw TVantrelError(fmt::sprintf("Cannot create folder \"%s\". %s", JoinPath(base, guid), ErrnoText(errno)));
  }
  TUniqueFd lock(openat(baseFd.Get(), building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.Get() < 0 || flock(lock.Get(), LOCK_EX | LOCK_NB) != 0 ||
      renameat(baseFd.Get(), building.c_str(), baseFd.Get(), guid.c_str()) != 0) {
    int code = errno;
    unlinkat(baseFd.Get(), building.c_str(), AT_REMOVEDIR);
    throw TVantrelError(fmt::sprintf("Cannot create folder \"%s\". %s", JoinPath(base, guid), ErrnoText(code)));
  }
  std::string dir = JoinPath(base, guid);
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  HeldLocks()[dir] = lock.Release();
  return dir;
}

void ExtractResourceToFile(const std::string& resourceName, const std::string& filePath) {
  const TRawResource* resource = FindRawResource(resourceName);
  if (resource == nullptr) throw TVantrelError(fmt::sprintf("Resource %s not found", resourceName));
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(filePath).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  TUniqueFd fd(open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
  if (fd.Get() < 0) throw TVantrelError(fmt::sprintf("Cannot create file \"%s\". %s", filePath, ErrnoText(errno)));
  // An existing file keeps its old mode through O_TRUNC.
  fchmod(fd.Get(), S_IRWXU);
  // Written straight from the embedded bytes, a piece at a time: they are already in memory.
  uint64_t done = 0;
  while (done < resource->Size) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(kWritePieceSize, resource->Size - done));
    if (!WriteAll(fd.Get(), resource->Data + done, chunk)) throw TVantrelError("Stream write error");
    done += chunk;
  }
  if (close(fd.Release()) != 0) throw TVantrelError("Stream write error");
}

void ExtractEmbeddedTools(std::string& toolsDir, std::vector<TExtractedBinary>& extracted,
                          std::span<const TEmbeddedTool> table) {
  toolsDir.clear();
  extracted.clear();
  toolsDir = CreateUniqueToolsDir("recovery_embedded");
  extracted.assign(table.size(), TExtractedBinary{});
  for (size_t i = 0; i < table.size(); ++i) {
    const TEmbeddedTool& row = table[i];
    try {
      std::string fileName = row.FileName;
      if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        throw TVantrelError(fmt::sprintf("Invalid file name \"%s\"", fileName));
      }
      std::string fullPath = JoinPath(toolsDir, fileName);
      try {
        ExtractResourceToFile(row.ResourceName, fullPath);
        extracted[i] = {row.ResourceName, fileName, fullPath};
      } catch (const std::exception&) {
        if (!row.Optional) throw;
        extracted[i] = {row.ResourceName, fileName, ""};
      }
    } catch (...) {
      // The file that failed midway is not in the records yet; record it so it goes too.
      if (extracted[i].FullPath.empty()) {
        extracted[i] = {row.ResourceName, row.FileName, JoinPath(toolsDir, row.FileName)};
      }
      CleanupEmbeddedTools(toolsDir, extracted);
      throw;
    }
  }
}

void ExtractEmbeddedTools(std::string& toolsDir, std::vector<TExtractedBinary>& extracted) {
  ExtractEmbeddedTools(toolsDir, extracted, EmbeddedTools);
}

void CleanupEmbeddedTools(const std::string& toolsDir, const std::vector<TExtractedBinary>& extracted) {
  for (const TExtractedBinary& record : extracted) {
    if (record.FullPath.empty()) continue;
    struct stat st;
    if (lstat(record.FullPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) chmod(record.FullPath.c_str(), S_IRUSR | S_IWUSR);
    unlink(record.FullPath.c_str());
  }
  DeleteDirTree(toolsDir);
  ReleaseToolsDirLock(toolsDir);
  // A fresh stand-in for the per-user folder is ours alone: it goes when nothing is left in it.
  std::filesystem::path shared = std::filesystem::path(toolsDir).parent_path();
  if (IsFreshPrivateTempDir(shared.parent_path().string()) && rmdir(shared.c_str()) == 0) {
    rmdir(shared.parent_path().c_str());
  }
}

void DeleteDirTree(const std::string& folder) {
  if (!IsRealDirectory(folder)) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec || IsRealDirectory(folder)) DeleteDirTreeFallback(folder);
}

std::string ResolveToolPath(const std::string& toolsDir, const std::string& fileName) {
  if (!toolsDir.empty()) {
    std::string inTools = JoinPath(toolsDir, fileName);
    if (FileExists(inTools)) return inTools;
  }
  std::string beside = JoinPath(ProgramDir(), fileName);
  if (FileExists(beside)) return beside;
  throw TVantrelError(fmt::sprintf("Required engine file not found: %s", fileName));
}

bool ToolsFolderExists(const std::string& toolsDir) { return !toolsDir.empty() && DirectoryExists(toolsDir); }

}  // namespace vantrel
