/*
 * Supports the Recycle Bin tests on the fixture volume. The image is hashed before and after every
 * test, so a test that writes to it fails. The JSON manifest is read once and shared, and
 * deleted-file entries are built from it in manifest order.
 */
#include "recovery/recycle_fixture.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

namespace vantrel::test {

namespace {

// Streams the image through the hash in large blocks; the byte-by-byte reader of the common support
// is slow on an 8 MiB image in a sanitizer build.
std::string HashImage(const std::string& path) {
  // Streaming SHA-256 over 1 MiB reads; the loop ends when fread returns 0.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    crypto_hash_sha256_update(&state, buffer.data(), got);
  std::fclose(file);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  // Each byte becomes two lowercase hex digits, so the result is 64 characters long.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

void RecycleImageTest::SetUp() { FImageHash = HashImage(ImagePath()); }

void RecycleImageTest::TearDown() { EXPECT_EQ(HashImage(ImagePath()), FImageHash) << "the source image changed"; }

const nlohmann::json& RecycleImageTest::Manifest() {
  // A function-local static, parsed on the first call and then shared by every test.
  static const nlohmann::json manifest = ReadJsonFile(FixtureSourcePath("recycle/manifest.json"));
  return manifest;
}

TScanTarget RecycleImageTest::RecycleTarget() {
  return {.SourcePath = ImagePath(), .FileSystem = fsNtfs, .Where = swRecycleBin, .FolderPath = "/$Recycle.Bin"};
}

TFoundFile RecycleImageTest::Entry(const std::string& path, int mft) {
  TFoundFile f;
  f.Inode = std::to_string(mft);
  f.FullPath = path;
  f.IsDeleted = true;
  f.FileType = "-/rrwxrwxrwx";
  // Every entry is a deleted regular file rated Excellent, 100; only the path and the MFT number
  // vary.
  f.DamageText = "Excellent";
  f.DamageScore = 100;
  return f;
}

std::vector<TFoundFile> RecycleImageTest::DeletedFiles() {
  std::vector<TFoundFile> out;
  for (const auto& e : Manifest()["deleted_entries"])
    if (!e["is_dir"].get<bool>()) out.push_back(Entry(e["path"].get<std::string>(), e["mft"].get<int>()));
  return out;
}

}  // namespace vantrel::test
