#include "extract/extract.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

#include "converters/registry.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "extract/animations.h"
#include "extract/gallery.h"
#include "extract/output.h"
#include "extract/sheet_builder.h"
#include "frontend/convert_file.h"
#include "frontend/extract_messages.h"
#include "frontend/frame_data.h"
#include "frontend/interrupt.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "frontend/task_pool.h"

namespace vorkel::extract {

using Msg = frontend::ExtractMsg;
using frontend::ConvertSettings;
using frontend::FileDestination;
using frontend::frame_record;
using frontend::FrameDataForm;
using frontend::FrameDataWriter;
using frontend::FrameRecord;
using frontend::interrupt_flag;
using frontend::interrupted;
using frontend::InterruptGuard;
using frontend::LeftOut;
using frontend::Messages;
using frontend::picture_directory;
using frontend::Problem;
using frontend::Session;
using frontend::SetupError;
using frontend::SheetInfo;
using frontend::Source;
using frontend::SourceFile;
using frontend::tag_name;
using frontend::TaskPool;

namespace {

constexpr const char* kVersion = VORKEL_VERSION;
// A file hands at most this many pictures to the workers before it helps
// encode them itself; it bounds the pictures held in memory per file.
constexpr int kPicturesInFlight = 32;
// The sheets' pixels the whole run holds at once (one sheet over it at
// most): far above what the sheets of real discs take side by side.
constexpr std::size_t kSheetBudget = kMaxSheetPixels;

struct Interrupted {};

struct Shared {
    const Options& options;
    Messages& messages;
    Totals totals;
    ConvertSettings settings;  // how each file is converted
    const Source* source;
    std::unique_ptr<Output> output;
    std::unique_ptr<TaskPool> pool;
    std::unique_ptr<GalleryStore> gallery;  // with --gallery, when files are written
    // The sheets' pixels of every file at once: many crafted archives
    // converted side by side would otherwise each hold a sheet near the cap.
    SheetBudget sheet_budget{kSheetBudget};
};

// Where the outputs of one file go: its pictures and frame data to the
// run's output, the gallery's share of each picture into the run's store,
// its frames into sheets and animations. What it keeps of a picture is
// bounded whatever the number of frames: the frame data goes straight into
// its file, the gallery's share into the store, and a sheet's frames only
// until that sheet is written.
class FileJob : public FileDestination {
public:
    FileJob(Shared& shared, const SourceFile& file, std::size_t index)
        : s_(shared),
          file_(file),
          index_(index),
          status_(shared.messages),
          directory_(picture_directory(file)),
          out_(shared.output->for_file(file, directory_, status_, *shared.pool)),
          describe_(!shared.output->counts_only()) {}

    void fail(Msg id, std::initializer_list<std::string_view> args) override { status_.fail(id, args); }

    bool open() override {
        // A name from the disc that cannot be a directory below OUTDIR: the
        // file fails before any path is made of it, in a dry run as in a
        // run, as a directory OUTDIR refuses fails.
        if (!file_.refused.empty() && !s_.output->counts_only()) {
            status_.fail(Msg::WriteFailed, {out_->path(""), file_.refused});
            return false;
        }
        if (!out_->open()) return false;
        if (s_.options.sheets && file_.kind->frames) sheets_.emplace(file_.name, file_.kind->sheet_per_part);
        if (s_.gallery) gallery_.emplace(*s_.gallery, index_);
        if (s_.options.animations.any() && file_.kind->frames && describe_)
            animations_.emplace(*out_, status_, file_.name, s_.options.animations, s_.options.frame_duration);
        return true;
    }

    void picture(const std::string& name, const Picture& picture, const FrameRecord* record) override {
        if (interrupted()) throw Interrupted{};
        if (record != nullptr) {
            if (gallery_) gallery_->add(gallery_picture(*record, directory_));
            if (animations_ && picture.is_frame()) animations_->add(picture, tag_name(directory_, *record));
        }
        if (sheets_) {
            if (std::optional<Sheet> done = sheets_->add(picture, name)) sheet_done(std::move(*done));
            s_.sheet_budget.hold(sheet_share_, sheets_->held());
        }
        out_->picture(name, picture);
        out_->wait(kPicturesInFlight);
    }

    void begin_text(const std::string& name) override { out_->begin_text(name); }
    void append_text(std::string_view piece) override { out_->append_text(piece); }
    void end_text() override { out_->end_text(); }

    // The last sheet, the pictures still being written, the last
    // animations, the gallery's share.
    void converted() override {
        if (sheets_) {
            sheet_done(sheets_->finish());
            s_.sheet_budget.hold(sheet_share_, 0);
        }
        out_->wait(0);
        if (animations_) {
            animations_->finish();
            animation_files_ = animations_->files();
        }
        if (gallery_) gallery_->flush();
    }

    void stopped() override { out_->wait(0); }

    // Once the file is done, converted or not: lets go of what it was being
    // made with.
    void done() {
        sheets_.reset();
        s_.sheet_budget.hold(sheet_share_, 0);
        gallery_.reset();
        animations_.reset();
    }

    FileStatus& status() { return status_; }
    FileOutput& output() { return *out_; }

    // What the gallery shows of this input, once it is done.
    GalleryInput gallery_input() const {
        return GalleryInput{file_.relative,
                            file_.name,
                            file_.kind,
                            directory_,
                            s_.gallery ? s_.gallery->pictures(index_) : 0,
                            file_.kind->own_folder ? frame_data_name(file_) : "",
                            status_.failure(),
                            sheets_written_,
                            animation_files_};
    }

private:
    // A sheet whose frames are all in: its picture and frame data, or why
    // there is none. The next sheet's frames are collected only once this
    // one is written, so a file holds one sheet's pixels at a time.
    void sheet_done(Sheet sheet) {
        const std::string image = sheet.stem + std::string(s_.settings.extension);
        if (sheet.too_large) status_.fail_output(Msg::SheetTooLarge, {out_->path(image)});
        if (sheet.frames.empty() || !describe_) return;
        const std::string json_name = sheet.stem + ".json";
        const std::string json = sheet.json(image, directory_, s_.options.frame_duration, kVersion);
        out_->picture(image, std::make_shared<const OwnedPicture>(sheet.take_picture()));
        sheet = {};
        out_->wait(0);
        out_->text(json_name, json);
        if (!status_.failed()) sheets_written_.push_back(image);
    }

    Shared& s_;
    const SourceFile& file_;
    const std::size_t index_;  // its place in the run, and in the gallery's store
    FileStatus status_;
    const std::string directory_;
    const std::unique_ptr<FileOutput> out_;
    const bool describe_;                          // frame data and sheets are made (not when listing)
    std::optional<GalleryStore::Writer> gallery_;  // with --gallery
    std::optional<SheetBuilder> sheets_;           // with --sheets, for frames
    std::optional<AnimationWriter> animations_;    // with --animations, for frames
    std::vector<std::string> animation_files_;     // the animations in place, for the gallery
    SheetBudget::Share sheet_share_;               // of the run's budget: the sheet gathered or being written
    std::vector<std::string> sheets_written_;      // the sheets' pictures, for the gallery
};

// Each worker converts in its own buffers, allocated once.
WorkBuffers& worker_buffers() {
    thread_local WorkBuffers buffers = WorkBuffers::allocated();
    return buffers;
}

std::string status_line(const Totals& t, std::size_t files) {
    struct winsize ws {};
    int columns = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
    char counts[96];
    std::snprintf(counts, sizeof counts, " %zu/%zu files, %zu pictures", t.files_done.load(), files, t.pictures.load());
    const int bar = std::max(0, std::min(columns - static_cast<int>(std::strlen(counts)) - 3, 50));
    const std::size_t filled = files == 0 ? 0 : t.files_done.load() * static_cast<std::size_t>(bar) / files;
    std::string line = "[";
    for (int k = 0; k < bar; ++k) line += static_cast<std::size_t>(k) < filled ? '#' : '.';
    return line + "]" + counts;
}

// --gallery: the page and its companions at the top of OUTDIR, once every
// input is done. False when one could not be written.
bool write_gallery(Shared& s, const std::vector<std::unique_ptr<FileJob>>& jobs, std::vector<std::string> problems) {
    GalleryRun run;
    run.source = s.options.source;
    run.extracted = gallery_timestamp();
    run.version = kVersion;
    run.duration_ms = s.options.frame_duration;
    run.left_alone = s.totals.left_alone;
    run.problems = std::move(problems);
    for (const auto& job : jobs) run.inputs.push_back(job->gallery_input());
    run.store = s.gallery.get();  // none in a dry run, which writes no page
    return s.output->gallery(gallery_files(run));
}

// One file, on a worker: converted, reported, counted. `in` is the file as
// the source handed it over; none when it could not be read, for `reason`.
void run_file(Shared& s, const SourceFile& file, FileJob& job, InputFile* in, const std::string& reason) {
    if (!interrupted()) {
        try {
            frontend::convert_file(file, in, reason, worker_buffers(), s.settings, job);
        } catch (const Interrupted&) {
            // Ended between two pictures: neither converted nor failed.
        }
    }
    job.done();
    job.output().close();
    if (job.status().failed()) ++s.totals.failed_files;
    ++s.totals.files_done;
    s.pool->notify();
}

// Every file as a task of its own on the pool, as the source reads it (in
// its own order) at most two files a worker ahead of the conversions, which
// bounds the input held in memory; returns when every file is done.
void add_files(Shared& s, const std::vector<SourceFile>& files, const std::vector<std::unique_ptr<FileJob>>& jobs) {
    std::counting_semaphore<> room(2 * std::max(1u, s.options.jobs));
    s.source->read_files(files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& reason) {
        room.acquire();
        const std::shared_ptr<InputFile> in = std::move(input);
        s.pool->add_file([&s, &files, &jobs, &room, k, in, reason] {
            run_file(s, files[k], *jobs[k], in.get(), reason);
            room.release();
        });
        return !interrupted();
    });
    s.pool->wait_all();
}

// Every file on the worker pool, with the status line drawn meanwhile. The
// pool ends with the last file (and the workers' buffers with it).
std::vector<std::unique_ptr<FileJob>> convert_files(Shared& s, const std::vector<SourceFile>& files, bool progress) {
    s.pool = std::make_unique<TaskPool>(s.options.jobs);
    std::vector<std::unique_ptr<FileJob>> jobs;
    jobs.reserve(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) jobs.push_back(std::make_unique<FileJob>(s, files[k], k));

    std::atomic<bool> finished{false};
    std::thread drawer;
    if (progress && s.output->writes()) {
        drawer = std::thread([&] {
            while (!finished) {
                s.messages.status(status_line(s.totals, files.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    add_files(s, files, jobs);
    s.pool.reset();
    finished = true;
    if (drawer.joinable()) {
        drawer.join();
        s.messages.status("");
    }
    return jobs;
}

// Standard output: --list's lines, or the paths a dry run would write.
void print_lines(const std::vector<std::unique_ptr<FileJob>>& jobs) {
    for (const auto& job : jobs) job->output().print();
    std::fflush(stdout);
}

}  // namespace

int run_extract(const Options& o, Messages& messages, bool progress) {
    try {
        const Session session({o.source, o.palettes, o.include, o.exclude});
        std::vector<std::string> problems;  // for the gallery
        bool trouble = say_source_problems<Msg>(session, messages, &problems);
        if (!o.list && !outdir_apart_from_source<Msg>(messages, o.outdir, o.source)) return kCannotStart;

        Shared s{o, messages, {}, {}, &session.source(), nullptr, nullptr, nullptr};
        s.output = make_output(o, session, messages, s.totals, interrupt_flag());
        if (o.gallery && s.output->writes()) s.gallery = std::make_unique<GalleryStore>(s.output->gallery_scratch());
        s.settings = {.bank = session.bank(),
                      .extension = o.format == Format::Png ? ".png" : ".BMP",
                      .frame_duration = o.frame_duration,
                      .max_frames = o.max_frames,
                      .frame_data = !s.output->counts_only(),  // --list counts pictures only
                      .every_record = s.gallery != nullptr,    // the gallery shows every picture
                      .version = kVersion};

        std::vector<std::unique_ptr<FileJob>> jobs;
        {
            // SIGINT and SIGTERM end the run between pictures.
            const InterruptGuard guard;
            jobs = convert_files(s, session.files(), progress);
        }
        print_lines(jobs);
        // What each input left alone, in the order of the inputs whatever
        // the order they were done in.
        for (const auto& job : jobs) job->output().report();
        if (interrupted()) {
            messages.say(Msg::Interrupted);
            return kSomeFailed;
        }
        if (o.gallery && !s.output->counts_only() && !write_gallery(s, jobs, std::move(problems))) trouble = true;
        if (!o.quiet && s.output->writes()) {
            messages.say(Msg::Summary, {std::to_string(s.totals.files_done),
                                        std::to_string(s.totals.files_done - s.totals.failed_files),
                                        std::to_string(s.totals.failed_files), std::to_string(s.totals.pictures),
                                        std::to_string(s.totals.left_alone)});
        }
        const bool any_failed = s.totals.failed_files > 0 || s.totals.left_alone > 0 || trouble;
        return any_failed ? kSomeFailed : kAllConverted;
    } catch (const SetupError& e) {
        say_setup_error<Msg>(messages, e);
        return kCannotStart;
    }
}

}  // namespace vorkel::extract
