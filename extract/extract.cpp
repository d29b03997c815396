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
#include <mutex>
#include <stdexcept>
#include <thread>

#include "converters/registry.h"
#include "core/input_file.h"
#include "core/toolbox.h"
#include "core/work_buffers.h"
#include "extract/frame_data.h"
#include "extract/gallery.h"
#include "frontend/output_tree.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "frontend/task_pool.h"
#include "image/bmp.h"
#include "image/png.h"

namespace vorkel::extract {
namespace {

constexpr const char* kVersion = VORKEL_VERSION;
// A file hands at most this many pictures to the workers before it helps
// encode them itself; it bounds the pictures held in memory per file.
constexpr int kPicturesInFlight = 32;
// Sprite sheets larger than this many pixels are not made (only a crafted
// archive has a segment of that many frames).
constexpr std::size_t kMaxSheetPixels = std::size_t{64} << 20;

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted = true; }

struct Interrupted {};

// A path for a line of standard output: control characters (a name on a
// disc may hold a line feed or a tab) are shown as \xNN, so each path stays
// one line and one field.
std::string one_line(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::shared_ptr<OwnedPicture> own(const Picture& picture) {
    return std::make_shared<OwnedPicture>(OwnedPicture::copy_of(picture));
}

struct Totals {
    std::atomic<std::size_t> files_done{0};
    std::atomic<std::size_t> pictures{0};  // written (or, listing, counted)
    std::atomic<std::size_t> failed_files{0};
    std::atomic<std::size_t> left_alone{0};
};

struct Shared {
    const Options& options;
    Messages& messages;
    Totals totals;
    ConstByteSpan bank;
    const Source* source;
    std::unique_ptr<OutputTree> tree;  // none when listing or in a dry run
    std::unique_ptr<TaskPool> pool;
};

// The sink of one file: records the frame data, and hands each picture on
// to be encoded and written (or, listing or in a dry run, only counts and
// names it).
class FileJob : public PictureSink {
public:
    FileJob(Shared& shared, const SourceFile& file) : s_(shared), file_(file) {
        folder_ = file.kind->own_folder;
        out_rel_ = picture_directory(file);
        extension_ = s_.options.format == Format::Png ? ".png" : ".BMP";
        sheets_ = s_.options.sheets && file.kind->frames;
    }

    std::vector<std::string> lines;  // for standard output, in order
    std::size_t pictures = 0;

    bool prepare() {
        if (!s_.tree) return true;
        std::string error;
        dir_ = s_.tree->directory(out_rel_, error);
        if (dir_ < 0) return fail(Msg::WriteFailed, join_path(s_.options.outdir, out_rel_), error);
        return true;
    }

    void picture(const Picture& picture) override {
        if (g_interrupted) throw Interrupted{};
        ++pictures;
        const std::string name = picture_stem(picture) + extension_;
        if ((folder_ || s_.options.gallery) && !s_.options.list) records_.push_back(frame_record(picture, name));
        if (sheets_) add_to_sheet(picture, name);
        if (s_.options.list) return;
        if (s_.options.dry_run) {
            lines.push_back(output_path(name));
            return;
        }
        submit(name, own(picture));
    }

    // After the converter: the last sheet, the pictures still being
    // written, the frame data.
    void finish() {
        flush_sheet();
        wait_written(0);
        if (!folder_ || s_.options.list) return;
        const std::string json_name = file_.name + ".json";
        const SheetInfo one{"", records_.empty() ? 0 : records_.front().width,
                            records_.empty() ? 0 : records_.front().height};
        write_text(json_name, frame_data_json(records_, one, s_.options.frame_duration, kVersion));
    }

    // One line per input for the outputs it left alone.
    void report_left_alone() {
        if (left_alone_ > 0) s_.messages.say(Msg::LeftAlone, {file_.relative, std::to_string(left_alone_.load())});
    }

    bool failed() const { return failed_; }
    bool fail(Msg id, const std::string& path, const std::string& reason) {
        s_.messages.say(id, {path, reason});
        note_failure(s_.messages.text(id, {path, reason}));
        return false;
    }
    void note_failure(const std::string& why) {
        const std::lock_guard lock(failure_mutex_);
        if (failure_.empty()) failure_ = why;
        failed_ = true;
    }

    // What the gallery shows of this input, once it is done; takes the
    // frame records.
    GalleryInput take_gallery_input() {
        return GalleryInput{file_.relative,         file_.name,
                            file_.kind->kind,       out_rel_,
                            std::move(records_),    folder_ ? file_.name + ".json" : "",
                            failed_ ? failure_ : ""};
    }
    void wait_written(int at_most) {
        if (in_flight_ <= at_most) return;
        s_.pool->help_until([&] { return in_flight_.load() <= at_most; });
    }

private:
    std::string output_path(const std::string& name) const {
        return join_path(join_path(s_.options.outdir, out_rel_), name);
    }

    // Counts and reports a write's outcome; called from any worker.
    void outcome(WriteResult r, const std::string& name, const std::string& error, bool picture = true) {
        switch (r) {
            case WriteResult::Written: s_.totals.pictures += picture ? 1 : 0; break;
            case WriteResult::Skipped: break;
            case WriteResult::LeftAlone:
                ++s_.totals.left_alone;
                ++left_alone_;
                break;
            case WriteResult::Failed: fail(Msg::WriteFailed, output_path(name), error); break;
        }
    }

    void submit(const std::string& name, std::shared_ptr<OwnedPicture> owned) {
        if (failed_) return;
        // Nothing to encode when the file is there to stay.
        if (s_.tree->existing() != Existing::Overwrite && s_.tree->exists(dir_, name)) {
            outcome(s_.tree->existing() == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone, name, "");
            return;
        }
        ++in_flight_;
        const Format format = s_.options.format;
        s_.pool->add_picture([this, name, owned, format] {
            std::string error;
            WriteResult r = WriteResult::Failed;
            if (g_interrupted) {
                error = "interrupted";
            } else {
                try {
                    const Picture view = owned->view();
                    const std::vector<std::uint8_t> bytes =
                        format == Format::Png ? encode_png(view, owned->frame) : encode_bmp(view);
                    r = s_.tree->write(dir_, name, bytes, error);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            if (!(g_interrupted && r == WriteResult::Failed)) outcome(r, name, error);
            --in_flight_;
        });
        wait_written(kPicturesInFlight);
    }

    void write_text(const std::string& name, const std::string& text) {
        if (s_.options.dry_run) {
            lines.push_back(output_path(name));
            return;
        }
        if (failed_) return;
        std::string error;
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        outcome(s_.tree->write(dir_, name, bytes, error), name, error, false);
    }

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
        sheet_.push_back(own(picture));
        sheet_records_.push_back(frame_record(picture, name));
    }

    void flush_sheet() {
        if (!sheets_) return;
        const std::string stem =
            file_.kind->sheet_per_part ? file_.name + "_s" + two_digits(sheet_segment_) : file_.name + "_sheet";
        if (sheet_too_large_) {
            s_.messages.say(Msg::SheetTooLarge, {output_path(stem + extension_)});
            note_failure(s_.messages.text(Msg::SheetTooLarge, {output_path(stem + extension_)}));
        }
        sheet_too_large_ = false;
        if (sheet_.empty() || s_.options.list) {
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
        if (s_.options.dry_run) {
            lines.push_back(output_path(image));
            lines.push_back(output_path(stem + ".json"));
            return;
        }
        submit(image, std::move(sheet));
        write_text(stem + ".json", json);
    }

    static std::string two_digits(int v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d", v);
        return buf;
    }

    Shared& s_;
    const SourceFile& file_;
    bool folder_ = false;
    bool sheets_ = false;
    std::string out_rel_;
    std::string extension_;
    int dir_ = -1;
    std::vector<FrameRecord> records_;
    std::atomic<int> in_flight_{0};
    std::atomic<bool> failed_{false};
    std::mutex failure_mutex_;
    std::string failure_;  // the first reason
    std::atomic<std::size_t> left_alone_{0};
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
        job.fail(Msg::CannotReadInput, file.relative, error);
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
        job.wait_written(0);
        return;
    } catch (const std::exception& e) {
        // Out of memory, or libpng giving up: this file fails, the others go on.
        job.wait_written(0);
        job.fail(Msg::CannotReadInput, file.relative, e.what());
        return;
    }
    if (input.failed()) job.fail(Msg::ReadError, file.relative, "");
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
// input is done (in a dry run, their paths). False when one could not be
// written.
bool write_gallery(Shared& s, const std::vector<std::unique_ptr<FileJob>>& jobs, std::vector<std::string> problems) {
    GalleryRun run;
    run.source = s.options.source;
    run.extracted = gallery_timestamp();
    run.version = kVersion;
    run.duration_ms = s.options.frame_duration;
    run.left_alone = s.totals.left_alone;
    run.problems = std::move(problems);
    for (const auto& job : jobs) run.inputs.push_back(job->take_gallery_input());
    bool ok = true;
    std::size_t left_alone = 0;
    for (const GalleryFile& file : gallery_files(run)) {
        const std::string path = join_path(s.options.outdir, file.name);
        if (s.options.dry_run) {
            std::printf("%s\n", path.c_str());
            continue;
        }
        std::string error;
        const int dir = s.tree->directory("", error);
        const std::vector<std::uint8_t> bytes(file.text.begin(), file.text.end());
        const WriteResult r = dir < 0 ? WriteResult::Failed : s.tree->write(dir, file.name, bytes, error);
        if (r == WriteResult::Failed) {
            s.messages.say(Msg::WriteFailed, {path, error});
            ok = false;
        } else if (r == WriteResult::LeftAlone) {
            ++left_alone;
            ++s.totals.left_alone;
        }
    }
    if (left_alone > 0) s.messages.say(Msg::LeftAlone, {"--gallery", std::to_string(left_alone)});
    std::fflush(stdout);
    return ok;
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

// Every file on the worker pool, with the status line drawn meanwhile.
std::vector<std::unique_ptr<FileJob>> convert_files(Shared& s, const std::vector<SourceFile>& files, bool progress) {
    std::vector<std::unique_ptr<FileJob>> jobs;
    jobs.reserve(files.size());
    for (const SourceFile& f : files) jobs.push_back(std::make_unique<FileJob>(s, f));
    s.pool = std::make_unique<TaskPool>(s.options.jobs);
    for (std::size_t k = 0; k < files.size(); ++k) {
        s.pool->add_file([&s, &files, &jobs, k] {
            convert_file(s, files[k], *jobs[k]);
            jobs[k]->report_left_alone();
            if (jobs[k]->failed()) ++s.totals.failed_files;
            ++s.totals.files_done;
            s.pool->notify();
        });
    }

    std::atomic<bool> finished{false};
    std::thread drawer;
    if (progress && !s.options.list && !s.options.dry_run) {
        drawer = std::thread([&] {
            while (!finished) {
                s.messages.status(status_line(s.totals, files.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    s.pool->wait_all();
    s.pool.reset();
    finished = true;
    if (drawer.joinable()) {
        drawer.join();
        s.messages.status("");
    }
    return jobs;
}

// Standard output: --list's lines, or the paths a dry run would write.
void print_lines(const Options& o, const std::vector<SourceFile>& files,
                 const std::vector<std::unique_ptr<FileJob>>& jobs) {
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (o.list) {
            std::printf("%s\t%.*s\t%zu\n", one_line(files[k].relative).c_str(),
                        static_cast<int>(files[k].kind->name.size()), files[k].kind->name.data(), jobs[k]->pictures);
        }
        for (const std::string& line : jobs[k]->lines) std::printf("%s\n", one_line(line).c_str());
    }
    std::fflush(stdout);
}

Existing existing_rule(const Options& o) {
    return o.overwrite ? Existing::Overwrite : o.skip_existing ? Existing::Skip : Existing::LeaveAlone;
}

}  // namespace

int run_extract(const Options& o, Messages& messages, bool progress) {
    try {
        const Session session({o.source, o.palettes, o.include, o.exclude});
        std::vector<std::string> problems;  // for the gallery
        bool trouble = report_source_problems(session, messages, problems);

        Shared s{o, messages, {}, session.bank(), &session.source(), nullptr, nullptr};
        if (!o.list && !o.dry_run) s.tree = Session::open_output(o.outdir, existing_rule(o));

        std::vector<std::unique_ptr<FileJob>> jobs;
        {
            const InterruptGuard guard;
            jobs = convert_files(s, session.files(), progress);
        }
        print_lines(o, session.files(), jobs);
        if (g_interrupted) {
            messages.say(Msg::Interrupted);
            return kSomeFailed;
        }
        if (o.gallery && !o.list && !write_gallery(s, jobs, std::move(problems))) trouble = true;
        if (!o.quiet && !o.list && !o.dry_run) {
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
