#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scan/byte_reader.h"

namespace vantrel {

// Random access to the bytes of one candidate file, counted from its first byte. A carved file's
// extent is found by reading only the structures it needs; nothing is buffered whole.
class TCarveInput {
 public:
  virtual ~TCarveInput() = default;
  // Bytes available from the candidate's start to the end of the area searched.
  virtual uint64_t Size() const = 0;
  // Copies up to out.size() bytes from `offset`; returns how many (fewer only past Size()).
  virtual size_t Read(uint64_t offset, std::span<uint8_t> out) = 0;
};

enum class TCarveVerdict : uint8_t {
  NotThisType,  // the signature matched by chance; nothing is listed
  Whole,        // every structure the format can check is there and consistent
  Damaged,      // a start that is this type, cut or broken later; Length is the useful part
};

struct TCarveResult {
  TCarveVerdict Verdict = TCarveVerdict::NotThisType;
  uint64_t Length = 0;    // bytes from the start that belong to the file
  std::string Extension;  // the file's kind as its structure tells: "jpg", "cr2", "docx", "mp4"
};

// One format the deep scan carves: the folder results go under ("Carved/<Type>/"), a test of the
// bytes at a candidate's start, and the walker that follows the structure to its end.
struct TCarveFormat {
  const char* Type;
  // `head` holds at least 512 bytes from the candidate's start (fewer only at the source's end).
  bool (*Matches)(TBytes head);
  TCarveResult (*Walk)(TCarveInput& input);
};

// Every carved format, in the order their signatures are tried.
std::span<const TCarveFormat> CarveFormats();

// The first format whose signature matches `head`, or nullptr.
const TCarveFormat* FindCarveFormat(TBytes head);

// The format whose walker checks files with this extension ("jpg", "DOCX", "nef"; no dot), or
// nullptr when no walker knows it.
const TCarveFormat* FindCarveFormatByExtension(std::string_view extension);

}  // namespace vantrel
