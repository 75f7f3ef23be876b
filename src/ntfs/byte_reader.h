#pragma once
#include <cstdint>

#include "scan/byte_reader.h"

namespace vantrel {

// The record number of a file reference: its low 48 bits (the sequence number is dropped).
inline uint64_t RecordNumberOfRef(uint64_t ref) { return ref & 0xFFFFFFFFFFFFull; }
// The sequence number of a file reference: its top 16 bits (0: not checked).
inline uint16_t SequenceOfRef(uint64_t ref) { return static_cast<uint16_t>(ref >> 48); }

}  // namespace vantrel
