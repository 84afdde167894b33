#include "Journal.h"

#include "PosixKit/NoDestructor.h"

#include <unistd.h>
#include <set>

namespace softkey {

namespace {

constexpr size_t kMaxLines = 4096;

struct Registry {
    std::mutex mutex;  // guards journals, and keeps each one alive while a line is appended
    std::set<Journal*> journals;
};

// Never destroyed: a journal may go, or a call be made, while the process exits.
Registry& registry() {
    static PosixKit::NoDestructor<Registry> instance;
    return *instance;
}

}  // namespace

Journal::Journal() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().journals.insert(this);
}

Journal::~Journal() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().journals.erase(this);
}

void Journal::enable(bool on, bool headerLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = on;
    headerLine_ = headerLine;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

const char* Journal::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.clear();
    if (headerLine_ && !lines_.empty())
        snapshot_ = "# VEK SoftKey call journal, pid " + std::to_string(::getpid()) + "\n";
    for (const std::string& line : lines_) snapshot_ += line + "\n";
    return snapshot_.c_str();
}

void Journal::append(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return;
    if (lines_.size() == kMaxLines) lines_.pop_front();
    lines_.push_back(line);
}

void journalCall(const std::string& line) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (Journal* journal : registry().journals) journal->append(line);
}

}  // namespace softkey
