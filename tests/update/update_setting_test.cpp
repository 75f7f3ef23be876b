// The start-up check follows the user's settings file, else the system-wide one the package ships.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QSettings>

#include "common/test_support.h"
#include "update/update_setting.h"

namespace vantrel::update {
namespace {

// Writes check under [update] in folder/vantrel/vantrel.conf. With no value no file is written, so
// that scope has no setting.
void WriteSettings(const std::string& folder, const std::optional<std::string>& check) {
  if (!check) return;
  std::filesystem::create_directories(folder + "/vantrel");
  std::ofstream(folder + "/vantrel/vantrel.conf") << "[update]\ncheck=" << *check << "\n";
}

TEST(UpdateSetting, UserFileThenSystemFileDecideTheStartupCheck) {
  struct TCase {
    std::optional<std::string> User, System;
    bool Wanted;
  };
  // With no files the check is wanted, and a user value overrides the system one. "False " still
  // reads as false, while "garbage" from the user gives true even over a system false.
  const TCase cases[] = {
      {std::nullopt, std::nullopt, true}, {"false", std::nullopt, false}, {"true", std::nullopt, true},
      {std::nullopt, "false", false},     {"true", "false", true},        {"False ", std::nullopt, false},
      {"garbage", "false", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User.value_or("-") + " / " + c.System.value_or("-"));
    test::TTempDir user, system;
    WriteSettings(user.Path(), c.User);
    WriteSettings(system.Path(), c.System);
    // Both scopes point at new temporary folders for each case, so only the files written here are
    // read.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(user.Path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, QString::fromStdString(system.Path()));
    EXPECT_EQ(StartupUpdateCheckWanted(), c.Wanted);
  }
}

}  // namespace
}  // namespace vantrel::update
