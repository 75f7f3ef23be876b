#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/evp.h>

namespace vantrel {

// SHA-256 of a stream of blocks. Once RunInBackground is called, the hashing of each block moves to a
// thread of its own, so that a large file is hashed while the next block is read and written: Add
// then returns before the block is hashed, and the caller keeps the block unchanged until the next
// Add, Wait or HexDigest returns.
class TSha256Hasher {
 public:
  TSha256Hasher();
  ~TSha256Hasher();
  TSha256Hasher(const TSha256Hasher&) = delete;
  TSha256Hasher& operator=(const TSha256Hasher&) = delete;

  void RunInBackground();
  bool InBackground() const { return FThread.joinable(); }
  void Add(const uint8_t* data, size_t size);
  // Returns once every block added so far is hashed.
  void Wait();
  // Lower-case hex of the digest of everything added; ends the stream.
  std::string HexDigest();

 private:
  void HashBlocks();

  struct TFreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, TFreeContext> FContext;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  const uint8_t* FBlock = nullptr;  // under FLock: the block the thread is to hash, null when idle
  size_t FBlockSize = 0;
  bool FQuit = false;
};

}  // namespace vantrel
