#include "tools/batch_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace grafio::cli {
namespace {

// A quick batch shows no bar at all; a slow one shows it after this long.
constexpr std::chrono::milliseconds kBarDelay{500};
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kDefaultColumns = 80;
constexpr int kMinimumBarCells = 10;
// Back to the start of the line and clear it (VT100, understood by every
// terminal in use).
const char kClearLine[] = "\r\033[K";

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

void PutStderr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

BatchProgress::BatchProgress(size_t total, bool showBar)
    : total_(total), showBar_(showBar), start_(std::chrono::steady_clock::now()) {
    if (showBar_) ticker_ = std::thread([this] { Tick(); });
}

BatchProgress::~BatchProgress() { Finish(); }

void BatchProgress::Message(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool redraw = barShown_;
    EraseLocked();
    PutStderr("grafio: " + line + "\n");
    if (redraw) DrawLocked();
}

void BatchProgress::FileDone() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (done_ < total_) ++done_;
}

void BatchProgress::Finish() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (finished_) return;
        finished_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    EraseLocked();
}

void BatchProgress::Tick() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!finished_) {
        wake_.wait_for(hold, kRedrawInterval, [this] { return finished_; });
        if (!finished_ && std::chrono::steady_clock::now() - start_ >= kBarDelay) DrawLocked();
    }
}

// "converting  57/120 [==========>          ]  47%"
void BatchProgress::DrawLocked() {
    const std::string count = std::to_string(total_);
    std::string done = std::to_string(done_);
    done.insert(0, count.size() - done.size(), ' ');
    const unsigned percent = total_ == 0 ? 100 : static_cast<unsigned>(done_ * 100 / total_);
    std::string percentText = std::to_string(percent) + "%";
    percentText.insert(0, 4 - percentText.size(), ' ');
    const std::string head = "converting " + done + "/" + count + " [";
    const std::string tail = "] " + percentText;
    // One column spare: writing the last one makes some terminals wrap.
    int cells = TerminalColumns() - 1 - static_cast<int>(head.size() + tail.size());
    if (cells < kMinimumBarCells) cells = kMinimumBarCells;
    const size_t filled = total_ == 0 ? cells : static_cast<size_t>(cells) * done_ / total_;
    std::string bar(filled, '=');
    if (filled < static_cast<size_t>(cells)) {
        bar += '>';
        bar.append(static_cast<size_t>(cells) - filled - 1, ' ');
    }
    PutStderr(std::string("\r") + head + bar + tail + "\033[K");
    barShown_ = true;
}

void BatchProgress::EraseLocked() {
    if (!barShown_) return;
    PutStderr(kClearLine);
    barShown_ = false;
}

}  // namespace grafio::cli
