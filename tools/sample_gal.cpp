#include "tools/sample_gal.h"

namespace vorkel::sample {

void write_gal_samples(const std::string& /*dir*/, std::vector<std::string>& /*names*/) {}

}  // namespace vorkel::sample
