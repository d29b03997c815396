// Builders of TIBI files for the sample disc, the tests and the fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "tools/sample_disc.h"

namespace vorkel::sample {

// Writes the sample disc's TIBI files into `dir` and appends their names.
void write_tibi_samples(const std::string& dir, std::vector<std::string>& names);

}  // namespace vorkel::sample
