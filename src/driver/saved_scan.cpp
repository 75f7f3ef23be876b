/*
 * Saves scan results as a JSON document and reads them back, checking every value on the way in.
 * WriteSavedScan streams the header, source identity, scan settings, deep-scan volumes and one
 * object per result to a sink in pieces. WriteSavedScanFile writes those pieces to a temporary
 * file that is synced and then renamed over the target. ParseSavedScan reverses this through
 * TFields, which turns any missing, mistyped or out-of-range member into a TVantrelError saying
 * where it sits. ReadSavedScanFile loads the whole file before parsing; format versions 1 and 2
 * are read, only 2 is written.
 */
#include "driver/saved_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fd_io.h"
#include "platform/os_error.h"

namespace vantrel {

namespace {

using nlohmann::json;

// The "format" member must equal this text exactly, or ParseSavedScan refuses the document before
// reading its version.
constexpr const char* kFormatName = "vantrel saved scan";
// 2: "modified" counts 100 ns ticks since 1601-01-01 00:00; 1 held a day count since 1899-12-30.
constexpr int kFormatVersion = 2;
// Texts shared by many results (a type, a condition) are kept for the life of the process; a
// crafted file must not fill memory with them.
constexpr size_t kSharedTextLimit = 256;

// ParseResult maps the word at index i here to the value at the same index of kFoundByValues, so
// the two lists must stay in step.
constexpr const char* kFoundByWords[] = {"mft", "leftover-record", "directory", "carved", "tool"};
constexpr TFoundBy kFoundByValues[] = {TFoundBy::Mft, TFoundBy::LeftoverRecord, TFoundBy::Directory,
                                       TFoundBy::Carved, TFoundBy::Tool};

// Every parse failure goes through here with ekBadSavedScan; ReadSavedScanFile later adds the path
// to the message.
[[noreturn]] void Bad(const std::string& what) { throw TVantrelError(what, ekBadSavedScan); }

// Two lowercase digits per byte, high nibble first: {0x1f, 0xa0} becomes "1fa0".
std::string HexText(TBytes bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts either letter case; an odd length or any non-hex character returns false, and callers
// then reject the whole value rather than use what is in `out`.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// The members of a saved document, read with a message that says where a bad value sits.
class TFields {
 public:
  // Holds a reference to `object`, so the json must outlive the TFields. Refusing a non-object
  // here lets every accessor assume an object.
  TFields(const json& object, std::string where) : FObject(object), FWhere(std::move(where)) {
    if (!object.is_object()) Bad(FWhere + " is not an object");
  }

  // A missing key throws rather than giving a default; a null value is returned as is and left to
  // the caller, which ParseResult uses for "modified".
  const json& Member(const char* key) const {
    const auto found = FObject.find(key);
    if (found == FObject.end()) Bad(fmt::format("{} has no \"{}\"", FWhere, key));
    return *found;
  }
  // The limit counts bytes of the UTF-8 text; the default means no limit.
  std::string Text(const char* key, size_t limit = std::numeric_limits<size_t>::max()) const {
    const json& value = Member(key);
    if (!value.is_string()) Bad(fmt::format("{}: \"{}\" is not a text", FWhere, key));
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > limit) Bad(fmt::format("{}: \"{}\" is longer than {} bytes", FWhere, key, limit));
    return text;
  }
  // The library keeps non-negative integers as unsigned, so values above INT64_MAX are refused
  // before the cast. Floating-point numbers, even 3.0, are refused as not whole, and both bounds
  // are inclusive.
  int64_t Integer(const char* key, int64_t low, int64_t high) const {
    const json& value = Member(key);
    int64_t number = 0;
    if (value.is_number_unsigned()) {
      const uint64_t u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        Bad(fmt::format("{}: \"{}\" is out of range", FWhere, key));
      number = static_cast<int64_t>(u);
    } else if (value.is_number_integer()) {
      number = value.get<int64_t>();
    } else {
      Bad(fmt::format("{}: \"{}\" is not a whole number", FWhere, key));
    }
    if (number < low || number > high) Bad(fmt::format("{}: \"{}\" is out of range", FWhere, key));
    return number;
  }
  bool Flag(const char* key) const {
    const json& value = Member(key);
    if (!value.is_boolean()) Bad(fmt::format("{}: \"{}\" is not true or false", FWhere, key));
    return value.get<bool>();
  }
  // The index of the member's text in `words`.
  template <size_t N>
  size_t Word(const char* key, const char* const (&words)[N]) const {
    // Texts over 64 bytes are refused before any comparison. Bad never returns, so nothing follows
    // the loop.
    const std::string text = Text(key, 64);
    for (size_t i = 0; i < N; ++i)
      if (text == words[i]) return i;
    Bad(fmt::format("{}: \"{}\" is not one of the known values", FWhere, key));
  }
  const json& Array(const char* key) const {
    const json& value = Member(key);
    if (!value.is_array()) Bad(fmt::format("{}: \"{}\" is not a list", FWhere, key));
    return value;
  }
  const std::string& Where() const { return FWhere; }

 private:
  const json& FObject;
  std::string FWhere;
};

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

json IdentityJson(const TSourceIdentity& id) {
  return {{"path", id.Path},
          {"size", id.Size},
          {"partition_offset", id.Window.Offset},
          {"partition_length", id.Window.Length},
          {"sector_size", id.Window.SectorSize},
          {"file_system_serial", id.FileSystemSerial},
          {"sha256_first_mib", id.FirstMiBSha256}};
}

// Beyond types, it requires an absolute path, a power-of-two sector size from 512 to 65536, a
// partition offset that is a whole number of sectors, and a 64-character hex digest.
TSourceIdentity ParseIdentity(const json& value) {
  const TFields fields(value, "the source");
  TSourceIdentity id;
  id.Path = fields.Text("path", 4096);
  if (!id.Path.starts_with('/')) Bad("the source: \"path\" is not an absolute path");
  id.Size = static_cast<uint64_t>(fields.Integer("size", 0, kMaxInt64));
  // Read before the offset, whose check divides by it. x & (x - 1) is zero only for powers of two:
  // 4096 & 4095 is 0, 1000 & 999 is not.
  id.Window.SectorSize = static_cast<uint32_t>(fields.Integer("sector_size", 512, 65536));
  if ((id.Window.SectorSize & (id.Window.SectorSize - 1)) != 0) Bad("the source: \"sector_size\" is not a power of two");
  id.Window.Offset = static_cast<uint64_t>(fields.Integer("partition_offset", 0, kMaxInt64));
  id.Window.Length = static_cast<uint64_t>(fields.Integer("partition_length", 0, kMaxInt64));
  if (id.Window.Offset % id.Window.SectorSize != 0)
    Bad("the source: \"partition_offset\" is not a whole number of sectors");
  id.FileSystemSerial = fields.Text("file_system_serial", 64);
  id.FirstMiBSha256 = fields.Text("sha256_first_mib", 64);
  std::vector<uint8_t> digest;
  if (id.FirstMiBSha256.size() != 64 || !ParseHex(id.FirstMiBSha256, digest))
    Bad("the source: \"sha256_first_mib\" is not a SHA-256 digest");
  return id;
}

// Only the raw boot sector is saved, not the parsed geometry. The label is saved on its own
// because Verify can take it from the NTFS $Volume record rather than from the sector.
json VolumeJson(const TFoundVolume& volume) {
  return {{"offset", volume.Offset},
          {"length", volume.Length},
          {"boot_sector", HexText(volume.BootSector)},
          {"boot_copy", volume.FoundBy == TBootCopy::Backup ? "backup" : "main"},
          {"label", volume.Boot.Label},
          {"partition", volume.PartitionNumber},
          {"source_has_table", volume.SourceHasTable},
          {"clipped", volume.Clipped}};
}

// The boot sector's hex text may be at most 8192 characters, so at most 4096 bytes, and must
// decode to at least 512 bytes that ParseBootSector accepts.
TFoundVolume ParseVolume(const json& value, size_t index) {
  const TFields fields(value, fmt::format("volume {}", index + 1));
  TFoundVolume volume;
  volume.Offset = static_cast<uint64_t>(fields.Integer("offset", 0, kMaxInt64));
  volume.Length = static_cast<uint64_t>(fields.Integer("length", 0, kMaxInt64));
  // The geometry is read again from the sector it came from, with every check of a scan.
  if (!ParseHex(fields.Text("boot_sector", 2 * 4096), volume.BootSector) || volume.BootSector.size() < 512 ||
      !ParseBootSector(volume.BootSector, volume.Boot))
    Bad(fields.Where() + ": \"boot_sector\" does not hold a boot sector this program reads");
  static const char* const kCopies[] = {"main", "backup"};
  volume.FoundBy = fields.Word("boot_copy", kCopies) == 0 ? TBootCopy::Main : TBootCopy::Backup;
  // Replaces whatever label ParseBootSector put in Boot with the one that was saved.
  volume.Boot.Label = fields.Text("label", 1024);
  volume.PartitionNumber = static_cast<int>(fields.Integer("partition", 0, 1 << 16));
  volume.SourceHasTable = fields.Flag("source_has_table");
  volume.Clipped = fields.Flag("clipped");
  return volume;
}

// A result without a modification time writes null, which ParseResult reads back as no date;
// otherwise the raw tick count is written.
json ResultJson(const TFoundFile& f) {
  return {{"inode", f.Inode},
          {"path", f.FullPath},
          {"type", f.FileType.str()},
          {"is_dir", f.IsDir},
          {"size", f.SizeBytes},
          {"modified", f.HasModDate ? json(f.ModDateUtc.time_since_epoch().count()) : json(nullptr)},
          {"condition", f.DamageText.str()},
          {"score", f.DamageScore},
          {"status", StatusText(f.IsDeleted)},
          {"found_by", FoundByText(f.FoundBy)},
          {"volume", f.Volume}};
}

// A "modified" value of the given format version; the years 1601 to 9999 are all any file system stores.
TTimestamp ParseModified(const json& modified, int64_t version, const std::string& where) {
  // `last` is the final tick before kPastLastDay, the top of the accepted range in both versions.
  // Version 2 takes whole ticks from 0 to `last`.
  const int64_t last = (kPastLastDay - TTicks{1}).time_since_epoch().count();
  if (version >= 2) {
    if (!modified.is_number_integer() || modified.get<int64_t>() < 0 || modified.get<int64_t>() > last)
      Bad(where + ": \"modified\" is not a time");
    return TTimestamp{TTicks{modified.get<int64_t>()}};
  }
  // Days since 1899-12-30, which held whole milliseconds.
  constexpr double kDaysFrom1601 = 109205.0;
  // Version 1 counts fractional days from 1899-12-30; adding kDaysFrom1601 counts them from 1601
  // instead. E.g. 0.5 becomes 109205.5 days, or 9435355200000 ms. The lower bound maps to tick 0,
  // and values that round past `last` are clamped by the min below.
  if (!modified.is_number() || !std::isfinite(modified.get<double>()) || modified.get<double>() < -kDaysFrom1601 ||
      modified.get<double>() > 2958466.0)
    Bad(where + ": \"modified\" is not a time");
  const int64_t ms = std::llround((modified.get<double>() + kDaysFrom1601) * 86400000.0);
  return TTimestamp{std::min(TTicks{std::chrono::milliseconds{ms}}, TTicks{last})};
}

TFoundFile ParseResult(const json& value, size_t index, size_t volumeCount, int64_t version) {
  const TFields fields(value, fmt::format("result {}", index + 1));
  TFoundFile f;
  f.Inode = fields.Text("inode", 4096);
  f.FullPath = fields.Text("path", 1 << 16);
  f.FileType = fields.Text("type", kSharedTextLimit);
  f.IsDir = fields.Flag("is_dir");
  f.SizeBytes = fields.Integer("size", 0, kMaxInt64);
  const json& modified = fields.Member("modified");
  if (!modified.is_null()) {
    f.ModDateUtc = ParseModified(modified, version, fields.Where());
    f.HasModDate = true;
  }
  f.DamageText = fields.Text("condition", kSharedTextLimit);
  f.DamageScore = static_cast<int32_t>(fields.Integer("score", std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
  static const char* const kStatus[] = {"Existing", "Deleted"};
  // Only "Deleted", index 1, sets IsDeleted.
  f.IsDeleted = fields.Word("status", kStatus) == 1;
  // Word's index always fits kFoundByValues, since both lists have five entries.
  f.FoundBy = kFoundByValues[fields.Word("found_by", kFoundByWords)];
  // The bounds are 0 through volumeCount inclusive: with two volumes, 0, 1 and 2 are accepted.
  f.Volume = static_cast<uint16_t>(fields.Integer("volume", 0, static_cast<int64_t>(volumeCount)));
  return f;
}

[[noreturn]] void FailToOpen(const std::string& path, const std::string& why, std::error_code cause) {
  throw TVantrelError(fmt::format("The saved scan {} cannot be opened: {}.", path, why), cause);
}

// Any other kind is saved as the empty text, index 0 of the list ParseSavedScan casts straight to
// TFileSystemKind.
std::string FileSystemWord(TFileSystemKind kind) { return kind == fsNtfs ? "ntfs" : kind == fsFat32 ? "fat32" : ""; }

// Indent -1 keeps each value on one line, and ensure_ascii false keeps non-ASCII text as UTF-8.
void AppendDump(std::string& out, const json& value) {
  // Names come from damaged volumes: a bad byte sequence must not stop the save.
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The JSON frame is written by hand around dumped members, so the text can go to the sink whenever
// the buffer passes kPiece (1 MiB) instead of holding one whole document. The sink may thus be
// called several times; the last call always carries the closing brackets.
void WriteSavedScan(const TSavedScanInfo& info, const std::vector<TFoundFile>& found,
                    const std::function<void(std::string_view)>& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string out = fmt::format("{{\n\"format\": \"{}\",\n\"version\": {},\n\"source\": ", kFormatName, kFormatVersion);
  AppendDump(out, IdentityJson(info.Source));
  out += ",\n\"scan\": ";
  // `at` throws for a Where outside kWhereWords; WriteSavedScanFile then removes its temporary
  // file.
  AppendDump(out, json{{"kind", info.Deep ? "deep" : "fast"},
                       {"stopped", info.Stopped},
                       {"where", kWhereWords.at(static_cast<size_t>(info.Where))},
                       {"folder", info.FolderPath},
                       {"masks", info.Masks},
                       {"file_system", FileSystemWord(info.FileSystem)}});
  out += ",\n\"volumes\": [";
  for (size_t i = 0; i < info.Volumes.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendDump(out, VolumeJson(info.Volumes[i]));
  }
  out += "],\n\"results\": [";
  for (size_t i = 0; i < found.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendDump(out, ResultJson(found[i]));
    if (out.size() >= kPiece) {
      sink(out);
      out.clear();
    }
  }
  out += "]\n}\n";
  sink(out);
}

// A parse error at or past the last byte is reported as a cut-short file, any other with the byte
// where it failed. An out_of_range from the parser is reported as a number too large.
TSavedScan ParseSavedScan(std::string_view text) {
  json document;
  try {
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    if (e.byte >= text.size()) Bad("it ends early (the file was cut short)");
    Bad(fmt::format("it is not a saved scan (not valid JSON at byte {})", e.byte));
  } catch (const json::out_of_range&) {
    Bad("it is not a saved scan (a number in it is too large)");
  }
  // Checked before TFields, so an unrelated JSON file gets one plain message rather than a
  // complaint about a member.
  if (!document.is_object() || !document.contains("format") || document["format"] != kFormatName)
    Bad("it is not a saved scan of this program");
  const TFields top(document, "the file");
  // The range refuses versions below 1; the check below refuses those newer than kFormatVersion.
  const int64_t version = top.Integer("version", 1, std::numeric_limits<int32_t>::max());
  if (version > kFormatVersion)
    Bad(fmt::format("it was saved in format {}, newer than this version reads ({})", version, kFormatVersion));

  TSavedScan scan;
  TSavedScanInfo& info = scan.Info;
  info.Source = ParseIdentity(top.Member("source"));

  const TFields settings(top.Member("scan"), "the scan");
  static const char* const kKinds[] = {"fast", "deep"};
  info.Deep = settings.Word("kind", kKinds) == 1;
  info.Stopped = settings.Flag("stopped");
  static const char* const kWhere[] = {"disk", "image", "folder", "recycle-bin"};
  // The index is cast straight to TScanWhere, so this list's order decides the mapping.
  info.Where = static_cast<TScanWhere>(settings.Word("where", kWhere));
  info.FolderPath = settings.Text("folder", 4096);
  for (const json& mask : settings.Array("masks")) {
    if (!mask.is_string()) Bad("the scan: a mask is not a text");
    info.Masks.push_back(mask.get<std::string>());
  }
  static const char* const kFileSystems[] = {"", "ntfs", "fat32"};
  info.FileSystem = static_cast<TFileSystemKind>(settings.Word("file_system", kFileSystems));

  const json& volumes = top.Array("volumes");
  // Only deep scans carry volumes. The cap keeps every volume count within the uint16_t a result
  // stores.
  if (!info.Deep && !volumes.empty()) Bad("the file: a fast scan lists no volumes");
  if (volumes.size() > std::numeric_limits<uint16_t>::max()) Bad("the file: too many volumes");
  for (size_t i = 0; i < volumes.size(); ++i) info.Volumes.push_back(ParseVolume(volumes[i], i));

  const json& results = top.Array("results");
  scan.Found.reserve(results.size());
  // Volumes are parsed first because each result's volume number is bounded by their count.
  for (size_t i = 0; i < results.size(); ++i)
    scan.Found.push_back(ParseResult(results[i], i, info.Volumes.size(), version));
  return scan;
}

// Writes to a unique temporary next to the target, where mkostemp replaces the six X's. Only after
// a complete write, fsync and close is it renamed over the target, so the target holds either the
// old file or the whole new one. The sink cannot throw: it keeps the first errno and skips later
// writes.
void WriteSavedScanFile(const std::string& path, const TSavedScanInfo& info, const std::vector<TFoundFile>& found) {
  auto fail = [&path](int code) {
    throw TVantrelError(fmt::format("The scan cannot be saved to {}: {}", path, ErrnoText(code)),
                        std::error_code(code, std::generic_category()));
  };
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) fail(errno);
  int error = 0;
  try {
    WriteSavedScan(info, found, [&](std::string_view piece) {
      if (error == 0 && WriteFull(fd, piece.data(), piece.size()) < piece.size()) error = errno;
    });
  } catch (...) {
    close(fd);
    unlink(temp.c_str());
    throw;
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  // close runs even after an earlier error, so the descriptor is released; its own error is kept
  // only when none came before.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    fail(error);
  }
}

// For a regular file the text is first reserved to the file's size. An empty file is refused
// before parsing. Any TVantrelError from ParseSavedScan is thrown again through FailToOpen with
// the path added and its cause kept.
TSavedScan ReadSavedScanFile(const std::string& path) {
  auto fail = [&path](const std::string& why, std::error_code cause) { FailToOpen(path, why, cause); };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    fail(ErrnoText(code), std::error_code(code, std::generic_category()));
  }
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ReadFull(fd, buffer, sizeof buffer);
    if (got < 0) {
      const int code = errno;
      close(fd);
      fail(ErrnoText(code), std::error_code(code, std::generic_category()));
    }
    text.append(buffer, static_cast<size_t>(got));
    // A read shorter than the buffer ends the loop as the end of the file.
    if (got < static_cast<ssize_t>(sizeof buffer)) break;
  }
  close(fd);
  if (text.empty()) fail("it is empty (0 bytes)", ekBadSavedScan);
  try {
    return ParseSavedScan(text);
  } catch (const TVantrelError& e) {
    FailToOpen(path, e.what(), e.Cause());
  }
}

}  // namespace vantrel
