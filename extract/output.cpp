#include "extract/output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "core/paths.h"
#include "core/utf8.h"
#include "frontend/output_tree.h"
#include "frontend/session.h"
#include "image/bmp.h"
#include "image/png.h"

namespace vorkel::extract {

using Msg = frontend::ExtractMsg;
using frontend::Existing;
using frontend::Messages;
using frontend::OutputTree;
using frontend::Session;
using frontend::SourceFile;
using frontend::TaskPool;
using frontend::WriteResult;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The rule for an existing output file that the options give.
Existing existing_rule(const Options& o) {
    return o.overwrite ? Existing::Overwrite : o.skip_existing ? Existing::Skip : Existing::LeaveAlone;
}

// What the writers of every file share.
struct TreeRun {
    const Options& options;
    Messages& messages;
    Totals& totals;
    const std::atomic<bool>& interrupted;
    std::unique_ptr<OutputTree> tree;
};

// Writing: every picture encoded on the pool, every file written into the
// output tree. Once the file has failed, nothing more of it is written.
class TreeFileOutput : public FileOutput {
public:
    TreeFileOutput(TreeRun& run, const SourceFile& file, const std::string& directory, FileStatus& status,
                   TaskPool& pool)
        : FileOutput(run.options.outdir, directory),
          run_(run),
          tree_(*run.tree),
          file_(file),
          directory_(directory),
          status_(status),
          pool_(pool) {}

    bool open() override {
        std::string error;
        dir_ = tree_.directory(directory_, error);
        made_ = dir_ >= 0 && tree_.made(directory_);
        if (dir_ >= 0) return true;
        status_.fail(Msg::WriteFailed, {directory_path_, error});
        return false;
    }

    void picture(const std::string& name, const Picture& picture) override {
        if (settled(name)) return;
        encode(name, std::make_shared<const OwnedPicture>(OwnedPicture::copy_of(picture)));
    }

    void picture(const std::string& name, std::shared_ptr<const OwnedPicture> picture) override {
        if (settled(name)) return;
        encode(name, std::move(picture));
    }

    void text(const std::string& name, const std::string& text) override {
        if (status_.stopped()) return;
        std::string error;
        outcome(tree_.write(dir_, name, bytes_of(text), error), name, error, false);
    }

    void begin_text(const std::string& name) override { begin(0, name); }
    void append_text(std::string_view text) override { append(0, text); }
    void end_text() override { end(0); }

    bool begin_bytes(int slot, const std::string& name) override { return begin(byte_slot(slot), name); }
    bool append_bytes(int slot, std::span<const std::uint8_t> bytes) override {
        return append(byte_slot(slot), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    bool end_bytes(int slot) override { return end(byte_slot(slot)); }
    void abandon_bytes(int slot) override { streams_[byte_slot(slot)].stream.abandon(); }

    void wait(int at_most) override {
        if (in_flight_ <= at_most) return;
        pool_.help_until([&] { return in_flight_.load() <= at_most; });
    }

    void run(std::function<void()> task) override { pool_.add_picture(std::move(task)); }
    void help_until(const std::function<bool()>& done) override { pool_.help_until(done); }

    void close() override {
        wait(0);
        for (Piecewise& p : streams_) p.stream.abandon();
        if (dir_ >= 0) tree_.release(directory_);
        dir_ = -1;
    }

    // One line per input for the outputs it left alone.
    void report() override {
        if (left_alone_ > 0) run_.messages.say(Msg::LeftAlone, {file_.relative, std::to_string(left_alone_.load())});
    }

private:
    // A file written piece by piece: the frame data (0), the byte files
    // (1 on).
    struct Piecewise {
        OutputTree::Stream stream;
        std::string name;
        WriteResult settled = WriteResult::Written;  // LeftAlone or Skipped: it stays as it is
    };

    static std::size_t byte_slot(int slot) { return 1 + static_cast<std::size_t>(std::clamp(slot, 0, kByteSlots - 1)); }

    // True when the stream is open for its pieces.
    bool begin(std::size_t i, const std::string& name) {
        Piecewise& p = streams_[i];
        p.stream.abandon();
        p.name = name;
        p.settled = WriteResult::Written;
        if (status_.stopped()) return false;
        std::string error;
        const WriteResult r = tree_.start(dir_, name, p.stream, error);
        if (r == WriteResult::Failed) {
            outcome(r, name, error, false);
        } else if (r != WriteResult::Written) {
            p.settled = r;  // said when the file would have been done
        }
        return p.stream.open();
    }

    bool append(std::size_t i, std::string_view piece) {
        Piecewise& p = streams_[i];
        if (!p.stream.open()) return false;
        if (status_.stopped()) {
            p.stream.abandon();
            return false;
        }
        std::string error;
        if (p.stream.append(piece, error)) return true;
        outcome(WriteResult::Failed, p.name, error, false);
        return false;
    }

    // True when the file is there: written, or left as it was.
    bool end(std::size_t i) {
        Piecewise& p = streams_[i];
        if (status_.stopped()) {
            p.stream.abandon();
            return false;
        }
        if (!p.stream.open()) {
            const WriteResult settled = p.settled;
            p.settled = WriteResult::Written;
            if (settled == WriteResult::Written) return false;  // it failed, and that was said
            outcome(settled, p.name, "", false);
            return true;
        }
        std::string error;
        const WriteResult r = p.stream.finish(error);
        outcome(r, p.name, error, false);
        return r == WriteResult::Written || r == WriteResult::LeftAlone || r == WriteResult::Skipped;
    }

    // True when a picture needs no encoding: the file failed already, or
    // the picture's file is there to stay. In a directory the run made, no
    // file is there before the run writes it, and one another program puts
    // there meanwhile is left alone as the output is put in place.
    bool settled(const std::string& name) {
        if (status_.stopped()) return true;
        if (tree_.existing() == Existing::Overwrite || made_ || !tree_.exists(dir_, name)) return false;
        outcome(tree_.existing() == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone, name, "");
        return true;
    }

    void encode(const std::string& name, std::shared_ptr<const OwnedPicture> owned) {
        ++in_flight_;
        pool_.add_picture([this, name, owned]() mutable {
            std::string error;
            WriteResult r = WriteResult::Failed;
            if (run_.interrupted) {
                error = "interrupted";
            } else {
                try {
                    const Picture view = owned->view();
                    const std::vector<std::uint8_t> bytes =
                        run_.options.format == Format::Png ? encode_png(view, owned->frame) : encode_bmp(view);
                    r = tree_.write(dir_, name, bytes, error);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            if (!(run_.interrupted && r == WriteResult::Failed)) outcome(r, name, error);
            // Let go of the pixels before the count goes down: once wait()
            // returns, the pictures it waited for hold no memory.
            owned.reset();
            --in_flight_;
        });
    }

    // Counts and reports a write's outcome; called from any worker.
    void outcome(WriteResult r, const std::string& name, const std::string& error, bool picture = true) {
        switch (r) {
            case WriteResult::Written: run_.totals.pictures += picture ? 1 : 0; break;
            case WriteResult::Skipped: break;
            case WriteResult::LeftAlone:
                ++run_.totals.left_alone;
                ++left_alone_;
                break;
            case WriteResult::Failed: status_.fail(Msg::WriteFailed, {path(name), error}); break;
            case WriteResult::ReadFrom: status_.fail(Msg::OutputIsReadFrom, {path(name)}); break;
        }
    }

    TreeRun& run_;
    OutputTree& tree_;
    const SourceFile& file_;
    const std::string directory_;
    FileStatus& status_;
    TaskPool& pool_;
    int dir_ = -1;
    bool made_ = false;  // the run made the directory
    std::array<Piecewise, 1 + kByteSlots> streams_;
    std::atomic<int> in_flight_{0};
    std::atomic<std::size_t> left_alone_{0};
};

class TreeOutput : public Output {
public:
    TreeOutput(const Options& options, const Session& session, Messages& messages, Totals& totals,
               const std::atomic<bool>& interrupted)
        : run_{options, messages, totals, interrupted, session.open_output(options.outdir, existing_rule(options))} {}

    bool writes() const override { return true; }

    std::unique_ptr<FileOutput> for_file(const SourceFile& file, const std::string& directory, FileStatus& status,
                                         TaskPool& pool) override {
        return std::make_unique<TreeFileOutput>(run_, file, directory, status, pool);
    }

    int gallery_scratch() override {
        std::string error;
        return run_.tree->unnamed_file(error);
    }

    // Each file tried whatever became of the others; one line for those
    // left alone.
    bool gallery(const std::vector<GalleryFile>& files) override {
        bool ok = true;
        std::size_t left_alone = 0;
        for (const GalleryFile& file : files) {
            std::string error;
            OutputTree::Stream stream;
            const int dir = run_.tree->directory("", error);
            WriteResult r = dir < 0 ? WriteResult::Failed : run_.tree->start(dir, file.name, stream, error);
            if (r == WriteResult::Written) {
                bool written = false;
                bool appended = true;
                try {
                    written = file.write([&](std::string_view piece) {
                        if (appended && !stream.append(piece, error)) appended = false;
                    });
                    written = written && appended;
                } catch (const std::exception& e) {
                    // Out of memory, or its data unreadable.
                    error = e.what();
                    written = false;
                }
                if (!written && error.empty()) error = "its data could not be read back";
                r = written ? stream.finish(error) : WriteResult::Failed;
            }
            if (r == WriteResult::Failed) {
                run_.messages.say(Msg::WriteFailed, {join_path(run_.options.outdir, file.name), error});
                ok = false;
            } else if (r == WriteResult::ReadFrom) {
                run_.messages.say(Msg::OutputIsReadFrom, {join_path(run_.options.outdir, file.name)});
                ok = false;
            } else if (r == WriteResult::LeftAlone) {
                ++left_alone;
                ++run_.totals.left_alone;
            }
        }
        if (left_alone > 0) run_.messages.say(Msg::LeftAlone, {"--gallery", std::to_string(left_alone)});
        return ok;
    }

private:
    TreeRun run_;
};

// A dry run: the path of every file a run would write, in its order, found
// as the run finds it: a tree that looks (TreeMode::Look) gives each
// directory and checks each file as a writing tree does before it writes
// (OutputTree::check). A file that would be left alone or skipped is not
// named (the first said as the run says it, in its own words); one that
// would fail fails the input as in the run, and nothing more of it is
// named.
class DryRunFileOutput : public FileOutput {
public:
    DryRunFileOutput(const std::string& outdir, OutputTree& tree, const SourceFile& file, const std::string& directory,
                     FileStatus& status, Messages& messages, Totals& totals)
        : FileOutput(outdir, directory),
          tree_(tree),
          file_(file),
          directory_(directory),
          status_(status),
          messages_(messages),
          totals_(totals) {}
    bool open() override {
        std::string error;
        dir_ = tree_.directory(directory_, error);
        if (dir_ >= 0) return true;
        status_.fail(Msg::WriteFailed, {directory_path_, error});
        return false;
    }
    void picture(const std::string& name, const Picture&) override { name_it(name); }
    void picture(const std::string& name, std::shared_ptr<const OwnedPicture>) override { name_it(name); }
    void text(const std::string& name, const std::string&) override { name_it(name); }
    // Named once it is complete, as a real run puts it in place then.
    void begin_text(const std::string& name) override { stream_name_ = name; }
    void append_text(std::string_view) override {}
    void end_text() override { name_it(stream_name_); }
    bool begin_bytes(int slot, const std::string& name) override {
        byte_names_.at(static_cast<std::size_t>(slot)) = name;
        return false;
    }
    bool end_bytes(int slot) override {
        std::string& name = byte_names_.at(static_cast<std::size_t>(slot));
        const bool there = !name.empty() && name_it(name);
        name.clear();
        return there;
    }
    void abandon_bytes(int slot) override { byte_names_.at(static_cast<std::size_t>(slot)).clear(); }
    void report() override {
        if (left_alone_ > 0) messages_.say(Msg::WouldLeaveAlone, {file_.relative, std::to_string(left_alone_)});
    }
    void close() override {
        if (dir_ >= 0) tree_.release(directory_);
        dir_ = -1;
    }
    void print() const override {
        for (const std::string& line : lines_) std::printf("%s\n", escape_for_terminal(line).c_str());
    }

private:
    // True when the file would be there after the run: written, or left
    // as it is.
    bool name_it(const std::string& name) {
        if (status_.stopped()) return false;
        std::string error;
        switch (tree_.check(dir_, name, error)) {
            case WriteResult::Written: lines_.push_back(path(name)); return true;
            case WriteResult::Skipped: return true;
            case WriteResult::LeftAlone:
                ++left_alone_;
                ++totals_.left_alone;
                return true;
            case WriteResult::Failed: status_.fail(Msg::WriteFailed, {path(name), error}); return false;
            case WriteResult::ReadFrom: status_.fail(Msg::OutputIsReadFrom, {path(name)}); return false;
        }
        return false;
    }
    OutputTree& tree_;
    const SourceFile& file_;
    const std::string directory_;
    FileStatus& status_;
    Messages& messages_;
    Totals& totals_;
    int dir_ = -1;
    std::size_t left_alone_ = 0;
    std::vector<std::string> lines_;
    std::string stream_name_;
    std::array<std::string, kByteSlots> byte_names_;  // the byte files begun and not yet ended
};

class DryRunOutput : public Output {
public:
    DryRunOutput(const Options& options, const Session& session, Messages& messages, Totals& totals)
        : outdir_(options.outdir),
          tree_(session.open_output(options.outdir, existing_rule(options), frontend::TreeMode::Look)),
          messages_(messages),
          totals_(totals) {}
    std::unique_ptr<FileOutput> for_file(const SourceFile& file, const std::string& directory, FileStatus& status,
                                         TaskPool&) override {
        return std::make_unique<DryRunFileOutput>(outdir_, *tree_, file, directory, status, messages_, totals_);
    }
    // As TreeOutput::gallery: each file looked at whatever became of the
    // others; one line for those that would be left alone.
    bool gallery(const std::vector<GalleryFile>& files) override {
        bool ok = true;
        std::size_t left_alone = 0;
        for (const GalleryFile& file : files) {
            const std::string path = join_path(outdir_, file.name);
            std::string error;
            const int dir = tree_->directory("", error);
            switch (dir < 0 ? WriteResult::Failed : tree_->check(dir, file.name, error)) {
                case WriteResult::Written: std::printf("%s\n", escape_for_terminal(path).c_str()); break;
                case WriteResult::Skipped: break;
                case WriteResult::LeftAlone:
                    ++left_alone;
                    ++totals_.left_alone;
                    break;
                case WriteResult::Failed:
                    messages_.say(Msg::WriteFailed, {path, error});
                    ok = false;
                    break;
                case WriteResult::ReadFrom:
                    messages_.say(Msg::OutputIsReadFrom, {path});
                    ok = false;
                    break;
            }
        }
        std::fflush(stdout);
        if (left_alone > 0) messages_.say(Msg::WouldLeaveAlone, {"--gallery", std::to_string(left_alone)});
        return ok;
    }

private:
    const std::string outdir_;
    const std::unique_ptr<OutputTree> tree_;
    Messages& messages_;
    Totals& totals_;
};

// --list: one line per input with its count of pictures.
class ListFileOutput : public FileOutput {
public:
    ListFileOutput(const std::string& outdir, const SourceFile& file, const std::string& directory)
        : FileOutput(outdir, directory), file_(file) {}
    void picture(const std::string&, const Picture&) override { ++pictures_; }
    // Listing makes no sheets and no frame data.
    void picture(const std::string&, std::shared_ptr<const OwnedPicture>) override {}
    void text(const std::string&, const std::string&) override {}
    void begin_text(const std::string&) override {}
    void append_text(std::string_view) override {}
    void end_text() override {}
    void print() const override {
        std::printf("%s\t%.*s\t%zu\n", escape_for_terminal(file_.relative).c_str(),
                    static_cast<int>(file_.kind->name.size()), file_.kind->name.data(), pictures_);
    }

private:
    const SourceFile& file_;
    std::size_t pictures_ = 0;
};

class ListOutput : public Output {
public:
    explicit ListOutput(const std::string& outdir) : outdir_(outdir) {}
    bool counts_only() const override { return true; }
    std::unique_ptr<FileOutput> for_file(const SourceFile& file, const std::string& directory, FileStatus&,
                                         TaskPool&) override {
        return std::make_unique<ListFileOutput>(outdir_, file, directory);
    }
    // Listing makes no gallery.
    bool gallery(const std::vector<GalleryFile>&) override { return true; }

private:
    const std::string outdir_;
};

}  // namespace

void FileStatus::fail(Msg id, std::initializer_list<std::string_view> args) {
    stopped_ = true;
    fail_output(id, args);
}

void FileStatus::fail_output(Msg id, std::initializer_list<std::string_view> args) {
    messages_.say(id, args);
    const std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = messages_.text(id, args);
    failed_ = true;
}

std::string FileStatus::failure() const {
    const std::lock_guard lock(mutex_);
    return failed_ ? failure_ : "";
}

FileOutput::FileOutput(const std::string& outdir, const std::string& directory)
    : directory_path_(join_path(outdir, directory)) {}

std::string FileOutput::path(const std::string& name) const { return join_path(directory_path_, name); }

std::unique_ptr<Output> make_output(const Options& options, const Session& session, Messages& messages, Totals& totals,
                                    const std::atomic<bool>& interrupted) {
    if (options.list) return std::make_unique<ListOutput>(options.outdir);
    if (options.dry_run) return std::make_unique<DryRunOutput>(options, session, messages, totals);
    return std::make_unique<TreeOutput>(options, session, messages, totals, interrupted);
}

}  // namespace vorkel::extract
