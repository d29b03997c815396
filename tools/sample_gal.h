// Builders of GAL files for the sample disc, the tests and the fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "tools/sample_disc.h"

namespace vorkel::sample {

// Writes the sample disc's GAL files into `dir` and appends their names.
void write_gal_samples(const std::string& dir, std::vector<std::string>& names);

}  // namespace vorkel::sample
