#pragma once
#include <string>
#include <vector>

#include "source/source_reader.h"
#include "tools/process_runner.h"

namespace vantrel {

// Asks the reader child (which parses the untrusted bytes, so that a crash costs only the names)
// for the names carved files' content gives: "2024-05-09 14.33.02 Canon EOS 80D" from a photo's
// EXIF, "Artist - Title" from a song's ID3 tag, a PDF's or an Office document's title. One name
// per inode ("carved:…"), empty where the content gives none. `container` is the source's
// container kind. A child that crashes costs the name it was working on; where no child can open
// the source, or a stop ends it, the names not given are empty. Throws the
// runner's error when the child cannot be started, and the missing reader's.
std::vector<std::string> NameCarvedFiles(TTSKRunner& runner, TContainerKind container,
                                          const std::string& sourcePath, const std::vector<std::string>& inodes);

// A name from the child as a file name's stem: control characters, '/' and '\' left out, blanks
// trimmed, at most 120 bytes; empty when nothing is left.
std::string SafeNameStem(const std::string& name);

}  // namespace vantrel
