#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// SQLite databases: page size × the page count in the header (when the header says the count is
// current), the first page a b-tree page.
bool MatchesSqlite(TBytes head);
TCarveResult WalkSqlite(TCarveInput& input);

}  // namespace vantrel
