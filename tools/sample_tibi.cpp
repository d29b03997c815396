#include "tools/sample_tibi.h"

namespace vorkel::sample {

void write_tibi_samples(const std::string& /*dir*/, std::vector<std::string>& /*names*/) {}

}  // namespace vorkel::sample
