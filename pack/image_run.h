// vorkel-pack --image: the rebuilt files put back into a copy of SOURCE's
// disc image instead of loose files (frontend/image_writer.h writes it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/image_writer.h"
#include "frontend/messages.h"
#include "frontend/source.h"
#include "pack/pack.h"

namespace vorkel::pack {

class ImageRun {
public:
    // SOURCE's image, ready to be patched. Throws frontend::SetupError
    // (reading SOURCE) when it is no disc image or its directories cannot
    // be walked.
    // With `keep`, nothing is written: finish hands the image over as its
    // pieces (ImagePatch::pieces) into `keep`.
    ImageRun(const Options& options, Messages& messages, KeptOutputs* keep = nullptr);

    // A rebuilt file of the image, by its path as the source stores it;
    // `pictures` are its changed pictures, for the line that says where it
    // went.
    void take(const std::string& stored, std::vector<std::uint8_t> bytes, const std::string& pictures);

    // The end of the run: where each file goes said on standard output
    // (in place, or moved where), then, but for a dry run, the image
    // written (or its pieces kept). False, said, when it is not (or would
    // not be) written.
    bool finish(bool dry_run, const std::function<bool()>& stop);

private:
    const Options& options_;
    Messages& messages_;
    KeptOutputs* keep_;
    std::unique_ptr<frontend::ImagePatch> patch_;
    std::vector<frontend::RebuiltFile> files_;
    std::vector<std::string> pictures_;
};

}  // namespace vorkel::pack
