#include "frontend/convert_file.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "converters/registry.h"

namespace vorkel::frontend {
namespace {

using Msg = ExtractMsg;

// The converter's sink: names each picture, adds it to the frame data and
// hands both on.
class Driver : public PictureSink {
public:
    Driver(const SourceFile& file, const ConvertSettings& settings, FileDestination& to)
        : file_(file), settings_(settings), to_(to) {}

    // Once the destination is open.
    void begin() {
        if (!settings_.frame_data || !file_.kind->own_folder) return;
        to_.begin_text(frame_data_name(file_));
        frame_data_.emplace(FrameDataForm::Frames, settings_.frame_duration, picture_directory(file_),
                            [this](std::string_view piece) { to_.append_text(piece); });
    }

    void picture(const Picture& picture) override {
        const std::string name = picture_stem(picture) + std::string(settings_.extension);
        if (!frame_data_ && !settings_.every_record) {
            to_.picture(name, picture, nullptr);
            return;
        }
        const FrameRecord record = frame_record(picture, name);
        if (frame_data_) {
            if (frame_data_->frames() == 0) first_size_ = {record.width, record.height};
            frame_data_->add(record);
        }
        to_.picture(name, picture, &record);
    }

    // Once the converter is done: the end of the frame data, sized by the
    // first frame.
    void finish() {
        to_.converted();
        if (!frame_data_) return;
        frame_data_->finish(SheetInfo{"", first_size_.first, first_size_.second}, std::string(settings_.version));
        to_.end_text();
    }

private:
    const SourceFile& file_;
    const ConvertSettings& settings_;
    FileDestination& to_;
    std::optional<FrameDataWriter> frame_data_;
    std::pair<int, int> first_size_{0, 0};
};

// Counted before anything of the file is made, so that a file over the
// limit leaves nothing behind; the input is then at its start again. False
// when the file fails.
bool within_frame_limit(const SourceFile& file, InputFile& input, WorkBuffers& b, std::int64_t max_frames,
                        FileDestination& to) {
    if (file.kind->count_frames == nullptr) return true;
    b.reset();
    std::int64_t frames = 0;
    try {
        frames = file.kind->count_frames(b, input, max_frames);
    } catch (const std::exception& e) {
        to.fail(Msg::CannotReadInput, {file.relative, e.what()});
        return false;
    }
    if (frames > max_frames) {
        to.fail(Msg::TooManyFrames, {file.relative, std::to_string(frames), std::to_string(max_frames)});
        return false;
    }
    input.seek(0);
    return true;
}

}  // namespace

std::string frame_data_name(const SourceFile& file) { return file.name + ".json"; }

void convert_file(const SourceFile& file, InputFile* input, const std::string& reason, WorkBuffers& b,
                  const ConvertSettings& settings, FileDestination& to) {
    if (input == nullptr) {
        to.fail(Msg::CannotReadInput, {file.relative, reason});
        return;
    }
    if (!within_frame_limit(file, *input, b, settings.max_frames, to) || !to.open()) return;
    b.reset();
    std::copy(settings.bank.begin(), settings.bank.end(), b.palette_bank.begin());
    Driver driver(file, settings, to);
    try {
        driver.begin();
        file.kind->convert(b, *input, file.name, driver);
        driver.finish();
    } catch (const std::exception& e) {
        // Out of memory, or the PNG writer giving up: this file fails.
        to.stopped();
        to.fail(Msg::CannotReadInput, {file.relative, e.what()});
        return;
    } catch (...) {
        to.stopped();
        throw;
    }
    if (input->failed()) to.fail(Msg::ReadError, {file.relative});
}

}  // namespace vorkel::frontend
