// The benchmark's figures as Markdown tables, the form bench/RESULTS.md keeps.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace bench {

void printTables(const nlohmann::json& results, std::ostream& out);

}  // namespace bench
