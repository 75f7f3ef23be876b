/*
 * Computes SHA-256 through an OpenSSL digest context. It hashes either directly in Add or on a
 * worker thread that takes blocks one at a time from the single slot FBlock. Add waits until the
 * slot is empty, so at most one block is pending and the block before it is already hashed. Wait
 * and HexDigest wait the same way before the context is read.
 */
#include "recovery/sha256_hasher.h"

#include <new>

#include <fmt/format.h>

namespace vantrel {

TSha256Hasher::TSha256Hasher() : FContext(EVP_MD_CTX_new()) {
  // A missing context or a failed init is reported as std::bad_alloc.
  if (FContext == nullptr || EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

TSha256Hasher::~TSha256Hasher() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // FQuit is set under the lock so the worker cannot miss it between checking its predicate and
    // going to sleep.
    FQuit = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TSha256Hasher::RunInBackground() {
  if (!FThread.joinable()) FThread = std::thread([this] { HashBlocks(); });
}

void TSha256Hasher::Add(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (!FThread.joinable()) {
    // With no worker, each block is hashed before Add returns, so the caller may reuse it at once.
    EVP_DigestUpdate(FContext.get(), data, size);
    return;
  }
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return FBlock == nullptr; });
  FBlock = data;
  FBlockSize = size;
  lock.unlock();
  FChanged.notify_all();
}

void TSha256Hasher::Wait() {
  if (!FThread.joinable()) return;
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return FBlock == nullptr; });
}

std::string TSha256Hasher::HexDigest() {
  Wait();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(FContext.get(), digest, &length);
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void TSha256Hasher::HashBlocks() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FBlock != nullptr || FQuit; });
    // The worker returns only when the slot is empty, so a block still pending at destruction is
    // hashed first.
    if (FBlock == nullptr) return;
    const uint8_t* block = FBlock;
    const size_t size = FBlockSize;
    // The lock is released while hashing, so Add and Wait can take it and sleep on FChanged.
    lock.unlock();
    EVP_DigestUpdate(FContext.get(), block, size);
    lock.lock();
    FBlock = nullptr;
    FChanged.notify_all();
  }
}

}  // namespace vantrel
