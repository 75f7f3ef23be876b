/*
 * Maps image container kinds to their texts and readers: DetectContainer picks a kind from a
 * file's content, OpenContainer opens the matching reader, and ContainerOpenError builds the error
 * that every reader throws on a failed open. Kinds whose library is not compiled in are never
 * detected and are refused when opened.
 */
#include "source/container.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/printf.h>

#include "source/qcow_reader.h"
#include "source/split_raw_reader.h"
#ifdef VANTREL_HAVE_LIBEWF
#include "source/ewf_reader.h"
#endif
#ifdef VANTREL_HAVE_LIBVMDK
#include "source/vmdk_reader.h"
#endif
#ifdef VANTREL_HAVE_LIBVHDI
#include "source/vhdi_reader.h"
#endif

namespace vantrel {

namespace {

}  // namespace

// ckRaw, and any value without a case of its own, reads "raw".
std::string ContainerKindText(TContainerKind kind) {
  switch (kind) {
    case ckSplitRaw:
      return "split raw";
    case ckEwf:
      return "E01";
    case ckVmdk:
      return "VMDK";
    case ckVhd:
      return "VHD";
    case ckVhdx:
      return "VHDX";
    case ckQcow:
      return "qcow2";
    default:
      return "raw";
  }
}

TSourceOpenError ContainerOpenError(TContainerKind kind, const std::string& path, const std::string& cause) {
  std::string message = fmt::sprintf("Cannot read the %s image \"%s\"", ContainerKindText(kind), path);
  // Example: kind qcow2, path "a.img", cause "the header is cut short" gives: Cannot read the
  // qcow2 image "a.img": the header is cut short.
  message += cause.empty() ? std::string(": its tables are damaged or of an unsupported kind") : ": " + cause;
  // Adds a final period unless the cause already ends with one.
  if (message.back() != '.') message += '.';
  return TSourceOpenError(message, false, EIO);
}

TContainerKind DetectContainer(const std::string& path) {
  struct stat st;
  // A path that cannot be stat'ed, or that is a device or any other non-regular file, is raw
  // without reading its content.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ckRaw;
#ifdef VANTREL_HAVE_LIBEWF
  if (IsEwfImage(path)) return ckEwf;
#endif
#ifdef VANTREL_HAVE_LIBVMDK
  if (IsVmdkImage(path)) return ckVmdk;
#endif
#ifdef VANTREL_HAVE_LIBVHDI
  if (const TContainerKind vhdi = VhdiImageKind(path); vhdi != ckRaw) return vhdi;
#endif
  if (IsQcowImage(path)) return ckQcow;
  // The first check that matches decides the kind; the split raw set, looked up last, is tried
  // only when no signature matched.
  if (!FindSplitRawSet(path).Segments.empty()) return ckSplitRaw;
  return ckRaw;
}

std::unique_ptr<TSourceReader> OpenContainer(const std::string& path, TContainerKind kind) {
  switch (kind) {
#ifdef VANTREL_HAVE_LIBEWF
    case ckEwf:
      return OpenEwfReader(path);
#endif
#ifdef VANTREL_HAVE_LIBVMDK
    case ckVmdk:
      return OpenVmdkReader(path);
#endif
#ifdef VANTREL_HAVE_LIBVHDI
    case ckVhd:
    case ckVhdx:
      return OpenVhdiReader(path);
#endif
    case ckQcow:
      return OpenQcowReader(path);
    case ckSplitRaw: {
      TSplitRawSet set = FindSplitRawSet(path);
      // When no set is found, for a kind not chosen by DetectContainer, the file alone is read as
      // a set of one segment.
      if (set.Segments.empty()) set.Segments.push_back(path);
      return OpenSplitRawReader(set);
    }
    // Reached for ckRaw and for any kind whose library this build lacks.
    default:
      throw TSourceOpenError("Cannot read \"" + path + "\": this build does not read " + ContainerKindText(kind) +
                                 " images.",
                             false, ENOTSUP);
  }
}

std::string ContainerTypeWord(TContainerKind kind) {
  switch (kind) {
    case ckSplitRaw:
      return "raw";
    case ckEwf:
      return "ewf";
    case ckVmdk:
      return "vmdk";
    case ckVhd:
    // VHD and VHDX share one type word.
    case ckVhdx:
      return "vhd";
    case ckQcow:
      return "qcow";
    default:
      return "";
  }
}

}  // namespace vantrel
