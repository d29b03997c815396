// The kinds of graphics file, as their base names tell them apart.
#pragma once

namespace vorkel {

enum class InputKind { NotConvertible = -1, RawScreen = 0, Opening = 1, Title = 2, Gal = 3, Tibi = 4 };

}  // namespace vorkel
