/*
 * Helpers shared by tests: fixture paths built from two compile-time folder macros, whole-file
 * byte and JSON reads that throw std::runtime_error on failure, and SHA-256 hex digests through
 * libsodium. TreeHashes maps every file to its hash, keyed by path relative to the root, so two
 * output folders can be compared as maps. TTempDir gives a temporary folder that removes itself.
 */
#include "common/test_support.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace vantrel::test {

std::string FixturePath(const std::string& name) { return std::string(VANTREL_FIXTURE_DIR) + "/" + name; }

std::string FixtureSourcePath(const std::string& relative) {
  return std::string(VANTREL_FIXTURE_SRC_DIR) + "/" + relative;
}

nlohmann::json ReadJsonFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return nlohmann::json::parse(in);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // The file is opened at its end so that tellg gives its size for the buffer; it is then rewound
  // and read whole.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read leaves the stream failed, so the function throws instead of returning a buffer
  // that is partly zeros.
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Sha256OfBytes(const std::vector<uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  std::string hex;
  // Each byte becomes two lowercase hex digits, so the 32-byte digest gives 64 characters.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string Sha256OfFile(const std::string& path) { return Sha256OfBytes(ReadFileBytes(path)); }

std::map<std::string, std::string> TreeHashes(const std::string& root) {
  std::map<std::string, std::string> hashes;
  // A missing root gives an empty map instead of letting the directory iterator throw.
  if (!std::filesystem::exists(root)) return hashes;
  for (const auto& p : std::filesystem::recursive_directory_iterator(root))
    if (p.is_regular_file()) hashes[std::filesystem::relative(p.path(), root).string()] = Sha256OfFile(p.path().string());
  return hashes;
}

std::map<std::string, std::string> RecoveredFileHashes(const std::string& root) {
  std::map<std::string, std::string> hashes = TreeHashes(root);
  // Only the manifest at the top level is removed. A file with that name in a subfolder has a
  // different relative key and stays in the map.
  hashes.erase("recovery-manifest.csv");
  return hashes;
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with access for its owner only, so
  // pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload stops a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(FPath, ec);
}

std::vector<std::string> TRecordingView::MemoMessages() const {
  std::vector<std::string> out;
  // The first ten characters, a time stamp and two spaces, are removed. A line shorter than ten
  // characters is kept whole.
  for (const std::string& line : Memo) out.push_back(line.size() >= 10 ? line.substr(10) : line);
  return out;
}

}  // namespace vantrel::test
