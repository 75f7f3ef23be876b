#pragma once
// The container libraries (libewf, libvmdk, libvhdi, libqcow) share one shape: a handle that is
// opened read-only, read at offsets and closed, and errors that are chains of messages. One
// reader serves them all; each container's file supplies its library's functions.
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include <fmt/printf.h>

#include "source/source_reader.h"

namespace vantrel {

template <typename THandle, typename TError>
struct TLibyalApi {
  ssize_t (*ReadAt)(THandle*, void*, size_t, off64_t, TError**);
  int (*Close)(THandle*, TError**);
  int (*Free)(THandle**, TError**);
  int (*ErrorBacktraceSprint)(TError*, char*, size_t);
  void (*ErrorFree)(TError**);

  // The first line of the error chain, which names the cause (the lines after it only say who
  // passed it on); frees the error.
  std::string TakeError(TError*& error) const {
    if (error == nullptr) return {};
    std::array<char, 4096> text{};
    std::string message;
    if (ErrorBacktraceSprint(error, text.data(), text.size()) > 0) message = text.data();
    ErrorFree(&error);
    message = message.substr(0, message.find_first_of("\r\n"));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
  }

  // Closes and frees a handle whose open may have failed half way.
  void Release(THandle*& handle) const {
    if (handle == nullptr) return;
    Close(handle, nullptr);
    Free(&handle, nullptr);
  }
};

template <typename THandle, typename TError>
class TLibyalReader : public TSourceReader {
 public:
  TLibyalReader(const TLibyalApi<THandle, TError>& api, THandle* handle, TContainerKind kind, uint64_t size,
                std::vector<std::string> segments)
      : TSourceReader(kind, size, std::move(segments)), FApi(api), FHandle(handle) {}
  ~TLibyalReader() override { FApi.Release(FHandle); }

  // The reader of an opened handle; a media of 0 bytes means tables that did not say what they hold.
  static std::unique_ptr<TSourceReader> Make(const TLibyalApi<THandle, TError>& api, THandle* handle,
                                             TContainerKind kind, const std::string& path, uint64_t size,
                                             std::vector<std::string> segments) {
    if (size == 0) {
      api.Release(handle);
      throw ContainerOpenError(kind, path, "it gives a media size of 0 bytes; its tables are damaged");
    }
    return std::make_unique<TLibyalReader>(api, handle, kind, size, std::move(segments));
  }

  int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= MediaSize()) return 0;
    if (count > MediaSize() - offset) count = static_cast<size_t>(MediaSize() - offset);
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count) {
      TError* error = nullptr;
      const ssize_t n = FApi.ReadAt(FHandle, out + done, count - done, static_cast<off64_t>(offset + done), &error);
      if (n < 0) {
        FApi.TakeError(error);
        return -1;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

 private:
  const TLibyalApi<THandle, TError>& FApi;
  THandle* FHandle;
};

}  // namespace vantrel
