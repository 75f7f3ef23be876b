#include "cli/cli_view.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace vantrel {
namespace {

// The line after an error comes from its cause alone, never from its text.
TEST(CliView, ErrorAdviceComesFromTheCause) {
  const std::string root = "Run vantrel-cli as root, e.g. with sudo.";
  const struct {
    std::error_code Cause;
    bool RunningAsRoot;
    std::string Advice;
  } cases[] = {
      {{EACCES, SourceErrorCategory()}, false, root},
      {{EPERM, SourceErrorCategory()}, false, root},
      {{EACCES, SourceErrorCategory()}, true, ""},
      {{EACCES, std::generic_category()}, false, ""},  // an output folder, not the source
      {{ENOENT, SourceErrorCategory()}, false, ""},
      {{}, false, ""},
      {ekWholeDisk, false, "Scan one of them with --partition N."},
      {ekNoFileSystem, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCliView::ErrorAdvice(c.Cause, c.RunningAsRoot), c.Advice) << c.Cause.message();
}

}  // namespace
}  // namespace vantrel
