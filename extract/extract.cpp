#include "extract/extract.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "converters/registry.h"
#include "core/input_file.h"
#include "core/toolbox.h"
#include "core/work_buffers.h"
#include "extract/frame_data.h"
#include "extract/gallery.h"
#include "extract/output.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "frontend/task_pool.h"

namespace vorkel::extract {
namespace {

constexpr const char* kVersion = "0.1.0";
// A file hands at most this many pictures to the workers before it helps
// encode them itself; it bounds the pictures held in memory per file.
constexpr int kPicturesInFlight = 32;
// Sprite sheets larger than this many pixels are not made (only a crafted
// archive has a segment of that many frames).
constexpr std::size_t kMaxSheetPixels = std::size_t{64} << 20;

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted = true; }

struct Interrupted {};

struct Shared {
    const Options& options;
    Messages& messages;
    Totals totals;
    ConstByteSpan bank;
    const Source* source;
    std::unique_ptr<Output> output;
    std::unique_ptr<TaskPool> pool;
};

// The sink of one file: names each picture, keeps its frame data, and hands
// it on to the run's output.
class FileJob : public PictureSink {
public:
    FileJob(Shared& shared, const SourceFile& file)
        : s_(shared),
          file_(file),
          status_(shared.messages),
          directory_(picture_directory(file)),
          extension_(shared.options.format == Format::Png ? ".png" : ".BMP"),
          out_(shared.output->for_file(file, directory_, status_, *shared.pool)),
          describe_(!shared.output->counts_only()) {
        folder_ = file.kind->own_folder;
        sheets_ = s_.options.sheets && file.kind->frames;
    }

    bool prepare() { return out_->open(); }

    void picture(const Picture& picture) override {
        if (g_interrupted) throw Interrupted{};
        const std::string name = picture_stem(picture) + extension_;
        if ((folder_ || s_.options.gallery) && describe_) records_.push_back(frame_record(picture, name));
        if (sheets_) add_to_sheet(picture, name);
        out_->picture(name, picture);
        out_->wait(kPicturesInFlight);
    }

    // After the converter: the last sheet, the pictures still being
    // written, the frame data.
    void finish() {
        flush_sheet();
        out_->wait(0);
        if (!folder_ || !describe_) return;
        const std::string json_name = file_.name + ".json";
        const SheetInfo one{"", records_.empty() ? 0 : records_.front().width,
                            records_.empty() ? 0 : records_.front().height};
        out_->text(json_name, frame_data_json(records_, one, s_.options.frame_duration, kVersion));
    }

    FileStatus& status() { return status_; }
    FileOutput& output() { return *out_; }

    // What the gallery shows of this input, once it is done; takes the
    // frame records.
    GalleryInput take_gallery_input() {
        return GalleryInput{file_.relative,   file_.name,          file_.kind->kind,
                            directory_,       std::move(records_), folder_ ? file_.name + ".json" : "",
                            status_.failure()};
    }

private:
    // Sprite sheets: one per GAL segment, one for a whole TIBI archive.
    void add_to_sheet(const Picture& picture, const std::string& name) {
        if (file_.kind->sheet_per_part && !sheet_.empty() && picture.segment != sheet_segment_) flush_sheet();
        sheet_segment_ = picture.segment;
        const std::size_t cell = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
        if (sheet_too_large_ || (sheet_.size() + 1) * cell > kMaxSheetPixels) {
            sheet_too_large_ = true;
            sheet_.clear();
            sheet_records_.clear();
            return;
        }
        sheet_.push_back(std::make_shared<OwnedPicture>(OwnedPicture::copy_of(picture)));
        sheet_records_.push_back(frame_record(picture, name));
    }

    void flush_sheet() {
        if (!sheets_) return;
        const std::string stem =
            file_.kind->sheet_per_part ? file_.name + "_s" + two_digits(sheet_segment_) : file_.name + "_sheet";
        if (sheet_too_large_) status_.fail(Msg::SheetTooLarge, {out_->path(stem + extension_)});
        sheet_too_large_ = false;
        if (sheet_.empty() || !describe_) {
            sheet_.clear();
            sheet_records_.clear();
            return;
        }
        const int cw = sheet_.front()->width, ch = sheet_.front()->height;
        const auto [columns, rows] = sheet_grid(sheet_.size());
        auto sheet = std::make_shared<OwnedPicture>();
        sheet->width = columns * cw;
        sheet->height = rows * ch;
        sheet->palette = sheet_.front()->palette;
        sheet->frame = true;
        sheet->pixels.assign(static_cast<std::size_t>(sheet->width) * static_cast<std::size_t>(sheet->height), 0);
        for (std::size_t k = 0; k < sheet_.size(); ++k) {
            const int x0 = static_cast<int>(k % static_cast<std::size_t>(columns)) * cw;
            const int y0 = static_cast<int>(k / static_cast<std::size_t>(columns)) * ch;
            sheet_records_[k].sheet_x = x0;
            sheet_records_[k].sheet_y = y0;
            for (int y = 0; y < ch; ++y) {
                std::copy_n(sheet_[k]->pixels.begin() + static_cast<std::ptrdiff_t>(y) * cw, cw,
                            sheet->pixels.begin() + static_cast<std::ptrdiff_t>(y0 + y) * sheet->width + x0);
            }
        }
        const std::string image = stem + extension_;
        const SheetInfo info{image, sheet->width, sheet->height};
        const std::string json = frame_data_json(sheet_records_, info, s_.options.frame_duration, kVersion);
        sheet_.clear();
        sheet_records_.clear();
        out_->picture(image, std::move(sheet));
        out_->wait(kPicturesInFlight);
        out_->text(stem + ".json", json);
    }

    static std::string two_digits(int v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d", v);
        return buf;
    }

    Shared& s_;
    const SourceFile& file_;
    FileStatus status_;
    const std::string directory_;
    const std::string extension_;
    const std::unique_ptr<FileOutput> out_;
    const bool describe_;  // frame data and sheets are made (not when listing)
    bool folder_ = false;
    bool sheets_ = false;
    std::vector<FrameRecord> records_;
    std::vector<std::shared_ptr<OwnedPicture>> sheet_;
    std::vector<FrameRecord> sheet_records_;
    int sheet_segment_ = -1;
    bool sheet_too_large_ = false;
};

// Each worker converts in its own buffers, allocated once.
WorkBuffers& worker_buffers() {
    thread_local WorkBuffers buffers = WorkBuffers::allocated();
    return buffers;
}

void convert_file(Shared& s, const SourceFile& file, FileJob& job) {
    if (g_interrupted) return;
    InputFile input;
    std::string error;
    if (!s.source->open(file.relative, input, error)) {
        job.status().fail(Msg::CannotReadInput, {file.relative, error});
        return;
    }
    if (!job.prepare()) return;
    WorkBuffers& b = worker_buffers();
    b.reset();
    std::copy(s.bank.begin(), s.bank.end(), b.palette_bank.begin());
    try {
        file.kind->convert(b, input, file.name, job);
        job.finish();
    } catch (const Interrupted&) {
        job.output().wait(0);
        return;
    } catch (const std::exception& e) {
        // Out of memory, or libpng giving up: this file fails, the others go on.
        job.output().wait(0);
        job.status().fail(Msg::CannotReadInput, {file.relative, e.what()});
        return;
    }
    if (input.failed()) job.status().fail(Msg::ReadError, {file.relative, ""});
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
    for (const auto& job : jobs) run.inputs.push_back(job->take_gallery_input());
    return s.output->gallery(gallery_files(run));
}

// The set-up errors, in vorkel-extract's words.
void say_setup_error(Messages& messages, const SetupError& e) {
    const Problem& p = e.problem;
    switch (e.step) {
        case SetupStep::ReadSource: messages.say(Msg::CannotReadSource, {p.path, p.reason}); break;
        case SetupStep::FindPalettes: messages.say(Msg::NoPalettes, {p.path}); break;
        case SetupStep::UseOutdir: messages.say(Msg::CannotMakeOutdir, {p.path, p.reason}); break;
    }
}

// What is wrong with the source as a whole: said now, and kept for the
// gallery. True when there is anything.
bool report_source_problems(const Session& session, Messages& messages, std::vector<std::string>& problems) {
    for (const Problem& u : session.unreadable()) {
        messages.say(Msg::CannotListDir, {u.path, u.reason});
        problems.push_back(messages.text(Msg::CannotListDir, {u.path, u.reason}));
    }
    for (const LeftOut& l : session.left_out()) {
        messages.say(Msg::SameOutputs, {l.relative, l.kept});
        problems.push_back(messages.text(Msg::SameOutputs, {l.relative, l.kept}));
    }
    return !session.unreadable().empty() || !session.left_out().empty();
}

// SIGINT and SIGTERM end the run between pictures while this lives.
class InterruptGuard {
public:
    InterruptGuard() {
        g_interrupted = false;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        ::sigaction(SIGINT, &sa, &old_int_);
        ::sigaction(SIGTERM, &sa, &old_term_);
    }
    ~InterruptGuard() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The worker pool, kept until the run ends: the files' outputs encode on it.
// Then every file on it, with the status line drawn meanwhile.
std::vector<std::unique_ptr<FileJob>> convert_files(Shared& s, const std::vector<SourceFile>& files, bool progress) {
    s.pool = std::make_unique<TaskPool>(s.options.jobs);
    std::vector<std::unique_ptr<FileJob>> jobs;
    jobs.reserve(files.size());
    for (const SourceFile& f : files) jobs.push_back(std::make_unique<FileJob>(s, f));
    for (std::size_t k = 0; k < files.size(); ++k) {
        s.pool->add_file([&s, &files, &jobs, k] {
            convert_file(s, files[k], *jobs[k]);
            jobs[k]->output().report();
            if (jobs[k]->status().failed()) ++s.totals.failed_files;
            ++s.totals.files_done;
            s.pool->notify();
        });
    }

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
    s.pool->wait_all();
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
        bool trouble = report_source_problems(session, messages, problems);

        Shared s{o, messages, {}, session.bank(), &session.source(), nullptr, nullptr};
        s.output = make_output(o, messages, s.totals, g_interrupted);

        std::vector<std::unique_ptr<FileJob>> jobs;
        {
            const InterruptGuard guard;
            jobs = convert_files(s, session.files(), progress);
        }
        print_lines(jobs);
        if (g_interrupted) {
            messages.say(Msg::Interrupted);
            return kSomeFailed;
        }
        if (o.gallery && !s.output->counts_only() && !write_gallery(s, jobs, std::move(problems))) trouble = true;
        if (!o.quiet && s.output->writes()) {
            messages.say(Msg::Summary, {std::to_string(s.totals.files_done - s.totals.failed_files),
                                        std::to_string(s.totals.pictures), std::to_string(s.totals.failed_files),
                                        std::to_string(s.totals.left_alone)});
        }
        const bool any_failed = s.totals.failed_files > 0 || s.totals.left_alone > 0 || trouble;
        return any_failed ? kSomeFailed : kAllConverted;
    } catch (const SetupError& e) {
        say_setup_error(messages, e);
        return kCannotStart;
    }
}

}  // namespace vorkel::extract
