#include "tools/sample_tiles.h"

namespace vorkel::sample {

void write_tiles_samples(const std::string& /*dir*/, std::vector<std::string>& /*names*/) {}

}  // namespace vorkel::sample
