// What a run does with the files it makes, one of three ways chosen once
// for the whole run: writes them into OUTDIR, names them on standard output
// (a dry run), or only counts the pictures (--list). Each input gets a
// FileOutput of its own from the run's Output.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/gallery.h"
#include "extract/options.h"
#include "frontend/extract_messages.h"
#include "frontend/messages.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "frontend/task_pool.h"
#include "image/picture.h"

namespace vorkel::extract {

// The run's counts, kept from any thread.
struct Totals {
    std::atomic<std::size_t> files_done{0};
    std::atomic<std::size_t> pictures{0};  // written
    std::atomic<std::size_t> failed_files{0};
    std::atomic<std::size_t> left_alone{0};
};

// How one input fared: whether it failed, and the first reason, which the
// gallery shows. Every reason is said on standard error as it comes.
class FileStatus {
public:
    explicit FileStatus(frontend::Messages& messages) : messages_(messages) {}
    // Says the message; it becomes the file's reason when it is the first.
    // Nothing more of the file is written.
    void fail(frontend::ExtractMsg id, std::initializer_list<std::string_view> args);
    // The same for one output that is not made (a sheet over the size
    // cap): the file fails, its other outputs are still written.
    void fail_output(frontend::ExtractMsg id, std::initializer_list<std::string_view> args);
    bool failed() const { return failed_; }
    // True once nothing more of the file is to be written.
    bool stopped() const { return stopped_; }
    // "" when the file did not fail.
    std::string failure() const;

private:
    frontend::Messages& messages_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::string failure_;
};

// Where one input's pictures, frame data and sheets go. Names are file
// names in the input's picture directory.
class FileOutput {
public:
    FileOutput(const std::string& outdir, const std::string& directory);
    virtual ~FileOutput() = default;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // The path of a file below OUTDIR, as messages and a dry run give it.
    std::string path(const std::string& name) const;

    // Before the converter runs; false when nothing of the file can be
    // written (the reason said and kept).
    virtual bool open() { return true; }
    // A converter's picture, valid only during the call.
    virtual void picture(const std::string& name, const Picture& picture) = 0;
    // A picture made here (a sprite sheet), handed over.
    virtual void picture(const std::string& name, std::shared_ptr<const OwnedPicture> picture) = 0;
    virtual void text(const std::string& name, const std::string& text) = 0;
    // A text file written piece by piece as it is made (the frame data of
    // thousands of frames): begin_text, append_text as often as needed,
    // end_text. One at a time; one never ended (the input failed, the run
    // was interrupted) leaves nothing behind.
    virtual void begin_text(const std::string& name) = 0;
    virtual void append_text(std::string_view text) = 0;
    virtual void end_text() = 0;
    // Binary files written piece by piece the same way (a frame group's
    // animations), beside the text file and each other: one per slot, 0 to
    // kByteSlots - 1. begin_bytes is true when the pieces are to be
    // written; false when nothing of them is wanted (a dry run, which names
    // the file at end_bytes; a file that is there to stay; the input
    // failed), and then no pieces need be made. append_bytes is false once
    // the pieces are no longer taken. end_bytes puts the file in place and
    // is true when it is there (written, or left as it was);
    // abandon_bytes leaves nothing and says nothing.
    static constexpr int kByteSlots = 2;
    virtual bool begin_bytes(int /*slot*/, const std::string& /*name*/) { return false; }
    virtual bool append_bytes(int /*slot*/, std::span<const std::uint8_t> /*bytes*/) { return false; }
    virtual bool end_bytes(int /*slot*/) { return false; }
    virtual void abandon_bytes(int /*slot*/) {}
    // Returns once at most `at_most` of the file's pictures are still being
    // written, helping to write them meanwhile.
    virtual void wait(int at_most) { (void)at_most; }
    // Where the file's animations encode their frames (the pool its
    // pictures are written on, when they are written): `run` a task, and
    // `help_until` a condition holds, running tasks meanwhile. An output
    // that writes nothing runs each task at once.
    virtual void run(std::function<void()> task) { task(); }
    virtual void help_until(const std::function<bool()>& done) { (void)done; }
    // Once every input is done, in the inputs' order: says what there is
    // to say of this one (the existing files it left alone).
    virtual void report() {}
    // Once the input is done and none of its files is being written: lets
    // go of what writing them held (its directory).
    virtual void close() {}
    // Its lines on standard output, printed once the run is done.
    virtual void print() const {}

protected:
    const std::string directory_path_;  // OUTDIR/directory
};

class Output {
public:
    virtual ~Output() = default;
    // Only the pictures are counted: no frame data, sheets or gallery are
    // made (--list).
    virtual bool counts_only() const { return false; }
    // Files are written for real: the run shows its progress and sums up.
    virtual bool writes() const { return false; }
    // The outputs of `file`, in `directory` below OUTDIR (its picture
    // directory). Its pictures may be encoded on `pool`, which must live
    // until the file is done; `status` must outlive the outputs.
    virtual std::unique_ptr<FileOutput> for_file(const frontend::SourceFile& file, const std::string& directory,
                                                 FileStatus& status, frontend::TaskPool& pool) = 0;
    // A file with no name for the gallery's data while the run goes on
    // (see GalleryStore); -1 when the run writes no gallery.
    virtual int gallery_scratch() { return -1; }
    // --gallery's files at the top of OUTDIR, in their order, each written
    // as its `write` gives it. False when one could not be written.
    virtual bool gallery(const std::vector<GalleryFile>& files) = 0;
};

// The run's Output, chosen from --list and --dry-run. Writing opens OUTDIR
// (session.open_output, which throws SetupError when it cannot); a dry run
// looks at it the same way, making nothing, and throws where writing would. Pictures
// being written when `interrupted` is set are not counted as failed.
std::unique_ptr<Output> make_output(const Options& options, const frontend::Session& session,
                                    frontend::Messages& messages, Totals& totals, const std::atomic<bool>& interrupted);

}  // namespace vorkel::extract
