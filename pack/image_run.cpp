/*
 * Gathers rebuilt files and places them together in a volume image, or reports what that would do.
 * The constructor opens the source as an ImagePatch, take() queues the files, and finish() plans
 * them all at once, reports each placement and only then writes. A refused plan or a dry run ends
 * before anything is written.
 */
#include "pack/image_run.h"

#include <stdexcept>

#include "frontend/session.h"

namespace vorkel::pack {
namespace {

using frontend::MessageText;

// The image run's own lines.
enum class ImageMsg {
    InPlace,       // {image} {file} {first} {last} {pictures}
    Moved,         // {image} {file} {sector before} {first} {last} {pictures}
    WouldInPlace,  // {image} {file} {first} {last} {pictures}
    WouldMove,     // {image} {file} {sector before} {first} {last} {pictures}
    Grows,         // {image} {sectors before} {sectors}
    Refused,       // {image} {file} {reason}
    NotWritten,    // {image} {reason}
    Written,       // {image}
};

constexpr int id(ImageMsg m) { return static_cast<int>(m); }

// Each {} takes the next value in the order listed at ImageMsg, so both languages have to name the
// values in that same order.
constexpr MessageText kTexts[] = {
    {id(ImageMsg::InPlace), "{}: {}: rebuilt in place, sectors {} to {}; changed: {}",
     "{}: {}: 元の場所 (セクタ {} から {}) に作り直しました。変更: {}"},
    {id(ImageMsg::Moved), "{}: {}: rebuilt and moved from sector {} to sectors {} to {}; changed: {}",
     "{}: {}: 作り直し、セクタ {} からセクタ {} から {} へ移しました。変更: {}"},
    {id(ImageMsg::WouldInPlace), "{}: {}: would be rebuilt in place, sectors {} to {}; changed: {}",
     "{}: {}: 元の場所 (セクタ {} から {}) に作り直されます。変更: {}"},
    {id(ImageMsg::WouldMove), "{}: {}: would be rebuilt and moved from sector {} to sectors {} to {}; changed: {}",
     "{}: {}: 作り直され、セクタ {} からセクタ {} から {} へ移されます。変更: {}"},
    {id(ImageMsg::Grows), "{}: the volume grows from {} to {} sectors", "{}: ボリュームが {} から {} セクタに増えます"},
    {id(ImageMsg::Refused), "{}: not written: {}: {}", "{}: 書きませんでした: {}: {}"},
    {id(ImageMsg::NotWritten), "{}: not written: {}", "{}: 書きませんでした: {}"},
    {id(ImageMsg::Written), "{}: written", "{}: 書きました"},
};

}  // namespace

ImageRun::ImageRun(const Options& options, Messages& messages, KeptOutputs* keep)
    : options_(options), messages_(messages), keep_(keep) {
    // Whatever the source image throws becomes a SetupError carrying its path and the reason, so
    // no ImageRun exists without a patch.
    try {
        patch_ = std::make_unique<frontend::ImagePatch>(options.source);
    } catch (const std::exception& e) {
        throw frontend::SetupError(frontend::SetupStep::ReadSource, {options.source, e.what()});
    }
}

// Both lists grow together, so an index means the same file in either; finish() depends on that.
void ImageRun::take(const std::string& stored, std::vector<std::uint8_t> bytes, const std::string& pictures) {
    files_.push_back({stored, std::move(bytes)});
    pictures_.push_back(pictures);
}

bool ImageRun::finish(bool dry_run, const std::function<bool()>& stop) {
    Messages lines(kTexts, messages_);
    const std::string image = patch_->outputs(options_.image).front();
    const frontend::ImagePlan plan = patch_->plan(files_);
    // An empty refused_path means the refusal concerns the image as a whole, so the message names
    // no file.
    if (!plan.refused.empty()) {
        if (plan.refused_path.empty())
            lines.say(id(ImageMsg::NotWritten), {image, plan.refused});
        else
            lines.say(id(ImageMsg::Refused), {image, plan.refused_path, plan.refused});
        return false;
    }
    // pictures_[k] is read for placed[k], which holds only while the plan lists the files in the
    // order take() got them.
    for (std::size_t k = 0; k < plan.placed.size(); ++k) {
        const frontend::PlacedFile& p = plan.placed[k];
        // The last sector is inclusive: an extent of 100 with 5 sectors runs from 100 to 104.
        const std::string first = std::to_string(p.extent), last = std::to_string(p.extent + p.sectors - 1);
        const std::string text =
            p.moved() ? lines.local_text(dry_run ? ImageMsg::WouldMove : ImageMsg::Moved,
                                         {image, p.path, std::to_string(p.extent_before), first, last, pictures_[k]})
                      : lines.local_text(dry_run ? ImageMsg::WouldInPlace : ImageMsg::InPlace,
                                         {image, p.path, first, last, pictures_[k]});
        lines.out(text);
    }
    if (plan.volume_sectors != plan.volume_sectors_before) {
        lines.out(lines.local_text(
            ImageMsg::Grows, {image, std::to_string(plan.volume_sectors_before), std::to_string(plan.volume_sectors)}));
    }
    // The dry run leaves only after the plan and its report, so it meets the same refusals of the
    // plan as a real run.
    if (dry_run) return true;
    // With keep_ the result goes into the caller's KeptOutputs, along with the patch's inputs;
    // otherwise it goes to options_.image, and only there does the overwrite option play a part.
    if (keep_ != nullptr) keep_->image_inputs = patch_->inputs();
    const std::string why = keep_ != nullptr ? patch_->pieces(plan, files_, options_.image, keep_->image, stop)
                                             : patch_->write(plan, files_, options_.image, options_.overwrite, stop);
    // An empty string is success. On a failure the placement lines are already out, and this
    // message follows them to say that they did not take effect.
    if (!why.empty()) {
        lines.say(id(ImageMsg::NotWritten), {image, why});
        return false;
    }
    lines.out(lines.local_text(ImageMsg::Written, {image}));
    return true;
}

}  // namespace vorkel::pack
