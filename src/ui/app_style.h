#pragma once

class QApplication;

namespace vantrel {

// The Fusion style with the program's own calm palette: light greys with a slate-blue accent.
void ApplyVantrelStyle(QApplication& app);

}  // namespace vantrel
