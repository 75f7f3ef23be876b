#pragma once
#include <cstdint>

#include "scan/byte_reader.h"

namespace vantrel {

// The record number of a file reference: its low 48 bits (the sequence number is dropped).
inline uint64_t RecordNumberOfRef(uint64_t ref) { return ref & 0xFFFFFFFFFFFFull; }

}  // namespace vantrel
