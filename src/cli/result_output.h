#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

enum TOutputFormat { ofTable, ofCsv, ofJson };

// Writes the results in list order, as the window would show them.
void WriteResults(std::ostream& out, const std::vector<TFoundFile>& found, TOutputFormat format);

}  // namespace vantrel
