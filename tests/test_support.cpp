/*
 * Gives the tests their tools: temporary directories, child processes followed from fork to reaped
 * status, and pictures parsed, captured or written back. run_split and run_split_signalled are
 * fronts for run_child, which drains two pipes under a deadline, while run_joined goes through
 * run_program, which reads one pipe to its end with no deadline. convert_in_memory hands a
 * CapturingSink to a converter and moves the captured pictures out once it returns. A failed setup
 * in the parent throws, whereas a child that cannot get as far as the program reports it by an
 * exit code from 125 to 127.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include "converters/registry.h"
#include "fixtures/sample_disc.h"
#include "image/bmp.h"
#include "image/colour.h"
#include "image/png.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vorkel::testing {

// The predicate on over_ covers both orders of events: if the destructor runs before the thread
// starts to wait, the notification is lost but the flag is already set. wait_for returns the
// flag's value, so true means the object went in time, and a spurious wake-up just waits out the
// remaining time.
Deadline::Deadline(int seconds)
    : watch_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) return;
          // Null when no test is running, for instance in global set-up; the message then shows
          // "?" for both names.
          const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
          std::fprintf(stderr, "%s.%s: not ended after its deadline of %d s\n", test ? test->test_suite_name() : "?",
                       test ? test->name() : "?", seconds);
          // _Exit flushes no streams and runs no destructors or exit handlers, which could
          // themselves block on whatever the stuck thread holds.
          std::fflush(stderr);
          std::_Exit(1);
      }) {}

Deadline::~Deadline() {
    {
        // Setting the flag under the mutex keeps it from changing between the watcher's check and
        // its sleep, where the notification would be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
    }
    ended_.notify_one();
    // A std::thread destroyed while joinable calls std::terminate, and the watcher uses the mutex
    // and condition variable until it returns.
    watch_.join();
}

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable string of our own.
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/vorkel-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overloads are used throughout because a destructor must not throw; clean-up
    // is best effort.
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second test the permissions of a link's
        // target, perhaps outside this tree, would be changed. The directory is opened up while
        // the iterator stands on it, before increment tries to descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The walk visits what is below path_ but not path_ itself, and deleting entries needs write
    // permission on the directory that holds them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file; use file_exists
    // where the difference matters.
    if (f == nullptr) return {};
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorting makes the result comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::string find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // With PATH "/a::/b" (size 6): from 0 finds the colon at 2 and tries "/a"; from 3 finds the
    // colon at 3, an empty entry, which is skipped; from 4 finds none, so colon becomes 6 and "/b"
    // is tried; from 7 ends the loop.
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + std::string(name);
        if (colon > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = colon + 1;
    }
    return "";
}

std::string install_executable(const std::string& dir) {
    const std::string exe = dir + "/vorkel";
    // Without overwrite_existing, a second install into the same directory would throw.
    std::filesystem::copy_file(VORKEL_EXE, exe, std::filesystem::copy_options::overwrite_existing);
    return exe;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& cwd, std::uint64_t address_space_limit) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        // "/tmp/x/vorkel" runs in "/tmp/x" by default. The change of directory comes before
        // execve, so a relative `exe` would be looked up from the new directory.
        const std::string dir = cwd.empty() ? exe.substr(0, exe.rfind('/')) : cwd;
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (address_space_limit != 0) {
            // Starved runs fail in the loader with noise on stderr; drop it.
            const int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd >= 0) ::dup2(null_fd, 2);
            // Set after the fork, so that it binds the child alone; limits survive execve.
            const rlimit limit{address_space_limit, address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envs = env;
        // Keep the sanitizers' settings so an instrumented build reports.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) envs.push_back(std::string(keep) + "=" + v);
        }
        // Taken only once envs is complete: a later push_back could move the strings and leave
        // these pointers dangling.
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    // The parent's copy of the write end is closed by now; otherwise read would never report the
    // end. Reading comes before waitpid because a child that fills the pipe blocks until someone
    // empties it.
    RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The shell's convention: a child ended by SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) { sample::write_file(path, bytes); }

std::string sjis(std::string_view utf8) {
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP932");
    std::string in(utf8);
    // A CP932 character takes at most two bytes and a UTF-8 one at least one, so twice the input
    // is always room enough.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    // src_left also has to be zero, so that a partial conversion is not taken for a whole one.
    if (r == static_cast<std::size_t>(-1) || src_left != 0) throw std::runtime_error("not convertible to CP932");
    // iconv counts dst_left down as it writes. One kana of 3 bytes gets a buffer of 22, leaves 20
    // and so yields 2 bytes.
    out.resize(out.size() - dst_left);
    return out;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Every LF gets a CR, even one that already has it: "\r\n" becomes "\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// GCC defines a macro, Clang answers through __has_feature. The inner #if stays nested because a
// preprocessor without __has_feature could not parse it in the same condition. built_with_tsan
// works the same way.
bool built_with_asan() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool built_with_tsan() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

namespace {

// Reads a little-endian number of 1 to 4 bytes, highest byte first: 36 04 (hex) gives 0x04, then
// 0x0436, which is 1078.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("BMP header cut short");
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

}  // namespace

Bmp parse_bmp(const std::vector<std::uint8_t>& bytes) {
    Bmp bmp;
    // 54 bytes of headers and 256 palette entries of 4 bytes; this check is what lets the palette
    // loop index without further tests.
    if (bytes.size() < 54 + 1024 || bytes[0] != 'B' || bytes[1] != 'M') throw std::runtime_error("not a BMP");
    bmp.file_size = le(bytes, 2, 4);
    bmp.pixel_offset = le(bytes, 10, 4);
    bmp.width = static_cast<std::int32_t>(le(bytes, 18, 4));
    bmp.height = static_cast<std::int32_t>(le(bytes, 22, 4));
    // Only recorded: the pixels below are read as one byte each whatever this says.
    bmp.bits = static_cast<std::uint16_t>(le(bytes, 28, 2));
    for (std::size_t i = 0; i < 256; ++i) {
        for (std::size_t k = 0; k < 4; ++k) bmp.palette[i][k] = bytes[54 + 4 * i + k];
    }
    // Must come before the conversions to size_t, where a negative size would turn huge. It also
    // refuses top-down files, whose height is negative, and bounds the allocation below.
    if (bmp.width <= 0 || bmp.height <= 0 || bmp.width > 4096 || bmp.height > 4096) {
        throw std::runtime_error("implausible BMP size");
    }
    const auto w = static_cast<std::size_t>(bmp.width);
    const auto h = static_cast<std::size_t>(bmp.height);
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
    const std::size_t stride = (w + 3) / 4 * 4;
    if (bmp.pixel_offset + stride * h > bytes.size()) throw std::runtime_error("BMP pixels cut short");
    bmp.pixels.resize(w * h);
    for (std::size_t row = 0; row < h; ++row) {  // stored bottom-up
        // With 3 rows, output row 0 comes from stored row 2, the last in the file. Copying w bytes
        // rather than a stride drops the padding.
        const std::size_t from = bmp.pixel_offset + (h - 1 - row) * stride;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), w,
                    bmp.pixels.begin() + static_cast<std::ptrdiff_t>(row * w));
    }
    return bmp;
}

// `name` is not passed on, since picture() derives it from the other fields through picture_stem.
Picture CapturedPicture::view() const {
    Picture p;
    p.base_name = base_name;
    p.kind = kind;
    p.numbering = numbering;
    p.number = number;
    p.width = width;
    p.height = height;
    p.pixels = pixels;
    p.palette = palette;
    p.segment = segment;
    p.group = group;
    p.index = index;
    p.origin_x = origin_x;
    p.origin_y = origin_y;
    p.pieces = pieces;
    return p;
}

std::vector<std::uint8_t> CapturedPicture::bmp() const { return encode_bmp(view()); }

void CapturingSink::picture(const Picture& picture) {
    CapturedPicture c;
    c.name = picture_stem(picture) + ".BMP";
    c.base_name = std::string(picture.base_name);
    c.kind = picture.kind;
    c.numbering = picture.numbering;
    c.number = picture.number;
    c.width = picture.width;
    c.height = picture.height;
    // Without pixels the palette is left out as well and stays all zeros, so bmp() is of no use on
    // such a capture.
    if (keep_pixels_) {
        c.pixels.assign(picture.pixels.begin(), picture.pixels.end());
        // The smaller size wins: a short palette leaves the remaining entries zero, a long one is
        // cut.
        std::copy_n(picture.palette.begin(), std::min(picture.palette.size(), c.palette.size()), c.palette.begin());
    }
    c.segment = picture.segment;
    c.group = picture.group;
    c.index = picture.index;
    c.origin_x = picture.origin_x;
    c.origin_y = picture.origin_y;
    c.pieces.assign(picture.pieces.begin(), picture.pieces.end());
    pictures.push_back(std::move(c));
}

InMemoryConversion convert_in_memory(InputKind kind, const std::vector<std::uint8_t>& file, std::string_view base_name,
                                     const std::vector<std::uint8_t>& bank, bool keep_pixels) {
    const ConverterKind* converter = converter_kind(kind);
    if (converter == nullptr) throw std::invalid_argument("no converter for that kind");
    CapturingSink sink(keep_pixels);
    // The sink may be emptied only after this returns. If it throws, the pictures captured so far
    // go with the sink.
    const std::int64_t end = convert_bytes(*converter, base_name, file, bank, sink);
    return {std::move(sink.pictures), std::move(sink.countdown), end};
}

namespace {

SignalledRun run_child(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                       const std::string& cwd, int timeout_seconds, unsigned open_files_limit, int umask_bits,
                       std::uint64_t file_size_limit, int signal_number, const std::function<bool()>& ready) {
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    // The argument and environment arrays are built before the fork, so the child makes only
    // system calls until execve; allocating there could hang on a lock another thread held at the
    // fork. env must be complete before its strings' addresses are taken.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the pipes' original descriptors at execve, while the dup2 copies on 1
    // and 2 stay open. A leaked write end in another child would keep the loop below from seeing
    // the end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (open_files_limit != 0) {
            // Soft and hard limit are both lowered, so an unprivileged child cannot raise it
            // again.
            const rlimit lim{open_files_limit, open_files_limit};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
        }
        if (file_size_limit != 0) {
            const rlimit lim{file_size_limit, file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
        }
        // 0 is a real umask, so a negative value stands for leaving it as inherited.
        if (umask_bits >= 0) ::umask(static_cast<mode_t>(umask_bits));
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    SignalledRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_pipes = 2;
    // Runs until both pipes reach their end, not until the child exits, so output still buffered
    // in a pipe is collected even after a kill.
    while (open_pipes > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // timed_out makes the kill happen once; after that the loop only drains the pipes.
        if (left.count() <= 0 && !r.timed_out) {
            ::kill(pid, SIGKILL);
            r.timed_out = true;
        }
        // ready() runs on this thread between reads, so a slow one holds up both the draining and
        // the deadline. The child is not reaped until after the loop, so pid cannot have passed to
        // another process.
        if (signal_number != 0 && !r.signalled && !r.timed_out && ready()) {
            r.signalled = ::kill(pid, signal_number) == 0;
        }
        // While a signal waits for its moment, look again soon.
        const long long step = signal_number != 0 && !r.signalled ? 5 : 1000;
        // With 90000 ms left and no signal pending this waits 1000 ms, with 3 ms left only 3.
        // After a time-out `left` is negative, which poll would take as no limit, hence the fixed
        // value.
        const int wait_ms = r.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), step));
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read: a closed pipe may report POLLHUP without POLLIN, and the
            // read then returns 0. poll ignores entries whose descriptor is negative, which is how
            // a finished pipe is retired.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports this child's usage, where getrusage would mix in earlier children. Linux gives
    // ru_maxrss in KiB.
    r.peak_rss_kib = usage.ru_maxrss;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

SplitRun run_split(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                   const std::string& cwd, int timeout_seconds, unsigned open_files_limit, int umask_bits,
                   std::uint64_t file_size_limit) {
    // Signal number 0 turns signalling off, so the lambda is never called. The result is cut down
    // to its SplitRun part, without `signalled`.
    return run_child(exe, args, std::move(env), cwd, timeout_seconds, open_files_limit, umask_bits, file_size_limit, 0,
                     [] { return false; });
}

SignalledRun run_split_signalled(const std::string& exe, const std::vector<std::string>& args,
                                 std::vector<std::string> env, const std::string& cwd, int signal_number,
                                 const std::function<bool()>& ready, int timeout_seconds) {
    // The 0, -1 and 0 leave the descriptor limit, umask and file size limit as inherited.
    return run_child(exe, args, std::move(env), cwd, timeout_seconds, 0, -1, 0, signal_number, ready);
}

Tree read_tree(const std::string& dir) {
    namespace fs = std::filesystem;
    Tree tree;
    if (!fs::exists(dir)) return tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // For dir "/t", the entry "/t/a/b" becomes "a/b". `dir` must not end in a slash, or the
        // first character of each name would be lost.
        const std::string rel = it->path().string().substr(dir.size() + 1);
        // Not followed, so a link is recorded as a link even when it points at a directory. The
        // suffixes give each kind its own key, so a file replaced by a directory of the same name
        // shows up as a difference.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            const std::string target = fs::read_symlink(it->path()).string();
            tree[rel + "@"] = std::vector<std::uint8_t>(target.begin(), target.end());
        } else if (fs::is_directory(st)) {
            tree[rel + "/"] = {};
        } else if (!fs::is_regular_file(st)) {
            // A FIFO (a test's stand-in for a file that never ends) is
            // listed, never read.
            tree[rel + "|"] = {};
        } else {
            tree[rel] = read_file(it->path().string());
        }
    }
    return tree;
}

std::string first_difference(const Tree& a, const Tree& b) {
    // All of `a` is checked before paths found only in `b`, so the path reported need not be the
    // first in sorted order over both trees.
    for (const auto& [rel, bytes] : a) {
        const auto it = b.find(rel);
        if (it == b.end()) return rel + " only in the first";
        if (it->second != bytes) return rel + " differs";
    }
    for (const auto& [rel, bytes] : b) {
        if (a.count(rel) == 0) return rel + " only in the second";
    }
    return "";
}

std::vector<std::string> base_env(const std::string& home) { return {"HOME=" + home, "PATH=/usr/bin:/bin"}; }

RunResult run_joined(const std::string& exe, const std::vector<std::string>& args, const std::string& home) {
    // After -c and the script, sh takes the next argument as $0 and the rest as $@, so exe and
    // args arrive unchanged, spaces included. exec replaces the shell, so the exit status is the
    // program's own.
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", exe};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/bin/sh", all, base_env(home), home);
}

PictureFile read_picture(const std::string& path) {
    PictureFile p;
    std::string error;
    // Any ending but a lower-case ".png" is read as BMP.
    const auto format = path.ends_with(".png") ? PictureFileFormat::Png : PictureFileFormat::Bmp;
    if (!read_picture_file(read_file(path), format, p, error)) throw std::runtime_error(path + ": " + error);
    return p;
}

void write_indexed_png(const std::string& path, const PictureFile& p, bool frame) {
    OwnedPicture o;
    o.width = p.width;
    o.height = p.height;
    o.pixels = p.pixels;
    o.frame = frame;
    for (std::size_t i = 0; i < 256; ++i) {
        // Each word is stored high byte first: 0x1234 puts 0x12 at 2i and 0x34 at 2i + 1.
        const std::uint16_t w = colour15_word(p.palette[i]);
        o.palette[2 * i] = static_cast<std::uint8_t>(w >> 8);
        o.palette[2 * i + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
    write_bytes(path, encode_png(o.view(), frame));
}

}  // namespace vorkel::testing
