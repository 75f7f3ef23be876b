#pragma once
#include <string>

namespace vantrel {

// The program's folder for state that outlives a run (the debug log): $XDG_STATE_HOME/vantrel when
// XDG_STATE_HOME is an absolute path, else $HOME/.local/state/vantrel. Missing folders on the way
// are made with mode 0700. The last folder is used only when it is this user's own, reached without
// following a symlink at its name, and closed to others; empty when there is no such folder.
std::string StateDir();

}  // namespace vantrel
