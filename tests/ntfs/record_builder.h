#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Builds MFT FILE records byte by byte for tests: a header with an update sequence array at 48,
// attributes from 56, and the end marker.
namespace vantrel::test {

inline void PutLE(std::vector<uint8_t>& b, size_t pos, uint64_t value, int width) {
  if (b.size() < pos + width) b.resize(pos + width);
  for (int i = 0; i < width; ++i) b[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> Utf16(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

class TRecordBuilder {
 public:
  static constexpr size_t kFirstAttribute = 56;

  explicit TRecordBuilder(uint16_t flags = 0x0001, size_t size = 1024) : FSize(size) {
    FHeader.assign(kFirstAttribute, 0);
    std::memcpy(FHeader.data(), "FILE", 4);
    PutLE(FHeader, 4, 48, 2);
    PutLE(FHeader, 6, static_cast<uint16_t>(size / 512 + 1), 2);
    PutLE(FHeader, 20, kFirstAttribute, 2);
    PutLE(FHeader, 22, flags, 2);
  }

  // A resident attribute with `value`, named when `name` is not empty.
  TRecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"") {
    const size_t nameOffset = 24;
    const size_t valueOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    std::vector<uint8_t> a(valueOffset + value.size());
    PutLE(a, 0, type, 4);
    PutLE(a, 8, 0, 1);
    PutLE(a, 9, name.size(), 1);
    PutLE(a, 10, nameOffset, 2);
    PutLE(a, 16, value.size(), 4);
    PutLE(a, 20, valueOffset, 2);
    const auto n = Utf16(name);
    std::copy(n.begin(), n.end(), a.begin() + nameOffset);
    std::copy(value.begin(), value.end(), a.begin() + valueOffset);
    return Append(a);
  }

  // A non-resident attribute with a data size and raw run-list bytes; an extent after the first
  // gives its lowest VCN.
  TRecordBuilder& NonResident(uint32_t type, uint64_t dataSize, const std::vector<uint8_t>& runs,
                              const std::u16string& name = u"", uint64_t lowestVcn = 0) {
    const size_t nameOffset = 64;
    const size_t runOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    std::vector<uint8_t> a(runOffset + runs.size());
    PutLE(a, 0, type, 4);
    PutLE(a, 8, 1, 1);
    PutLE(a, 9, name.size(), 1);
    PutLE(a, 10, nameOffset, 2);
    PutLE(a, 16, lowestVcn, 8);
    PutLE(a, 32, runOffset, 2);
    PutLE(a, 40, dataSize, 8);
    PutLE(a, 48, dataSize, 8);
    PutLE(a, 56, dataSize, 8);
    const auto n = Utf16(name);
    std::copy(n.begin(), n.end(), a.begin() + nameOffset);
    std::copy(runs.begin(), runs.end(), a.begin() + runOffset);
    return Append(a);
  }

  TRecordBuilder& FileName(uint64_t parent, const std::u16string& name, uint8_t ns) {
    std::vector<uint8_t> v(66);
    PutLE(v, 0, parent | (uint64_t{7} << 48), 8);  // a sequence number in the top bits
    v[64] = static_cast<uint8_t>(name.size());
    v[65] = ns;
    const auto n = Utf16(name);
    v.insert(v.end(), n.begin(), n.end());
    return Resident(0x30, v);
  }

  TRecordBuilder& StandardInformation(uint64_t modified) {
    std::vector<uint8_t> v(48);
    PutLE(v, 8, modified, 8);
    return Resident(0x10, v);
  }

  TRecordBuilder& Raw(const std::vector<uint8_t>& attribute) { return Append(attribute); }

  // The record as it lies on disk: sector ends replaced by the update sequence number.
  std::vector<uint8_t> Build(bool protect = true) const {
    std::vector<uint8_t> r = FHeader;
    r.insert(r.end(), FBody.begin(), FBody.end());
    PutLE(r, r.size(), 0xFFFFFFFF, 4);
    PutLE(r, r.size(), 0, 4);
    r.resize(FSize, 0);
    PutLE(r, 24, r.size(), 4);
    if (protect) {
      const uint16_t usn = 0x0A0B;
      PutLE(r, 48, usn, 2);
      for (size_t i = 1; i <= FSize / 512; ++i) {
        const size_t end = i * 512 - 2;
        r[48 + 2 * i] = r[end];
        r[48 + 2 * i + 1] = r[end + 1];
        PutLE(r, end, usn, 2);
      }
    }
    return r;
  }

 private:
  TRecordBuilder& Append(std::vector<uint8_t> a) {
    a.resize((a.size() + 7) / 8 * 8, 0);
    PutLE(a, 4, a.size(), 4);
    FBody.insert(FBody.end(), a.begin(), a.end());
    return *this;
  }

  size_t FSize;
  std::vector<uint8_t> FHeader;
  std::vector<uint8_t> FBody;
};

}  // namespace vantrel::test
