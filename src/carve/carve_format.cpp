/*
 * Holds the ordered table of carved formats and looks a format up either by the bytes at a
 * candidate's start or by a file extension. Signature lookup tries each format's Matches in table
 * order and returns the first hit, so a format's place in kFormats decides which wins when two
 * signatures could match. Extension lookup finds the extension's Type in kExtensions, compared
 * without regard to case, then returns the kFormats entry with that Type.
 */
#include "carve/carve_format.h"

#include <array>
#include <cctype>

#include "carve/bmp.h"
#include "carve/flac.h"
#include "carve/gif.h"
#include "carve/gzip.h"
#include "carve/iso_media.h"
#include "carve/jpeg.h"
#include "carve/mp3.h"
#include "carve/ogg.h"
#include "carve/pdf.h"
#include "carve/png.h"
#include "carve/rar.h"
#include "carve/riff.h"
#include "carve/seven_zip.h"
#include "carve/sqlite.h"
#include "carve/text.h"
#include "carve/tiff.h"
#include "carve/zip.h"

namespace vantrel {

namespace {

// Formats with the most specific signatures first; plain text, which has none, last.
const std::array kFormats{
    TCarveFormat{"JPEG", MatchesJpeg, WalkJpeg},
    TCarveFormat{"PNG", MatchesPng, WalkPng},
    TCarveFormat{"ZIP", MatchesZip, WalkZip},
    TCarveFormat{"PDF", MatchesPdf, WalkPdf},
    TCarveFormat{"Video", MatchesIsoMedia, WalkIsoMedia},
    TCarveFormat{"HEIF", MatchesHeif, WalkIsoMedia},
    TCarveFormat{"TIFF", MatchesTiff, WalkTiff},
    TCarveFormat{"GIF", MatchesGif, WalkGif},
    TCarveFormat{"RIFF", MatchesRiff, WalkRiff},
    TCarveFormat{"SQLite", MatchesSqlite, WalkSqlite},
    TCarveFormat{"gzip", MatchesGzip, WalkGzip},
    TCarveFormat{"FLAC", MatchesFlac, WalkFlac},
    TCarveFormat{"Ogg", MatchesOgg, WalkOgg},
    TCarveFormat{"7z", MatchesSevenZip, WalkSevenZip},
    TCarveFormat{"RAR", MatchesRar, WalkRar},
    // Weak signatures: a chance match is likeliest here, so they come after every other format.
    TCarveFormat{"BMP", MatchesBmp, WalkBmp},
    TCarveFormat{"MP3", MatchesMp3, WalkMp3},
    TCarveFormat{"Text", MatchesText, WalkText},
};

// Extensions of the files each format's walker checks, by the format's Type.
struct TExtensionOfType {
  std::string_view Extension;
  std::string_view Type;
};
// Several extensions share one Type; "heic" and "mp4" reach the same walker but resolve to
// different entries, HEIF and Video, and so to different Type folders.
constexpr TExtensionOfType kExtensions[] = {
    {"jpg", "JPEG"},   {"jpeg", "JPEG"},  {"jpe", "JPEG"},   {"jfif", "JPEG"},  {"png", "PNG"},
    {"zip", "ZIP"},    {"docx", "ZIP"},   {"xlsx", "ZIP"},   {"pptx", "ZIP"},   {"odt", "ZIP"},
    {"ods", "ZIP"},    {"odp", "ZIP"},    {"epub", "ZIP"},   {"jar", "ZIP"},    {"apk", "ZIP"},
    {"pdf", "PDF"},    {"mp4", "Video"},  {"m4v", "Video"},  {"mov", "Video"},  {"3gp", "Video"},
    {"m4a", "Video"},  {"heic", "HEIF"},  {"heif", "HEIF"},  {"avif", "HEIF"},  {"tif", "TIFF"},
    {"tiff", "TIFF"},  {"cr2", "TIFF"},   {"nef", "TIFF"},   {"arw", "TIFF"},   {"dng", "TIFF"},
    {"gif", "GIF"},    {"webp", "RIFF"},  {"avi", "RIFF"},   {"wav", "RIFF"},   {"sqlite", "SQLite"},
    {"db", "SQLite"},  {"gz", "gzip"},    {"flac", "FLAC"},  {"ogg", "Ogg"},    {"opus", "Ogg"},
    {"7z", "7z"},      {"rar", "RAR"},    {"bmp", "BMP"},    {"mp3", "MP3"},    {"txt", "Text"},
    {"csv", "Text"},   {"html", "Text"},  {"htm", "Text"},   {"xml", "Text"},   {"svg", "Text"},
};

// Lowers each byte through unsigned char, since std::tolower is undefined for negative char
// values; strings of different length fail at once.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const TCarveFormat> CarveFormats() { return kFormats; }

const TCarveFormat* FindCarveFormat(TBytes head) {
  for (const TCarveFormat& format : kFormats) {
    // The first format whose test passes is returned, even if a later one would also match.
    if (format.Matches(head)) return &format;
  }
  return nullptr;
}

const TCarveFormat* FindCarveFormatByExtension(std::string_view extension) {
  for (const TExtensionOfType& known : kExtensions) {
    // An empty or unknown extension matches no entry, and the function falls through to nullptr.
    if (!SameIgnoringCase(known.Extension, extension)) continue;
    for (const TCarveFormat& format : kFormats) {
      // Type is a const char*, so this compares it as a string_view by content, not by pointer.
      if (format.Type == known.Type) return &format;
    }
  }
  return nullptr;
}

}  // namespace vantrel
