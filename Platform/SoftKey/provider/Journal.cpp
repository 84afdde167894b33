#include "Journal.h"

#include "PosixKit/ForkHeldMutex.h"
#include "PosixKit/NoDestructor.h"

#include <unistd.h>
#include <mutex>
#include <set>

namespace softkey {

// Every journal of the process. Never destroyed: a journal may go, or a call be made,
// while the process exits.
struct JournalRegistry {
    JournalRegistry()
        : mutex([this] {
              for (Journal* journal : journals) journal->lines_.clear();
          }) {}

    std::set<Journal*> journals;
    // Guards `journals` and every journal's members, and keeps each one alive while a
    // line is appended.
    PosixKit::ForkHeldMutex mutex;
};

namespace {

constexpr size_t kMaxLines = 4096;

JournalRegistry& registry() {
    static PosixKit::NoDestructor<JournalRegistry> instance;
    return *instance;
}

}  // namespace

Journal::Journal() {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    registry().journals.insert(this);
}

Journal::~Journal() {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    registry().journals.erase(this);
}

void Journal::enable(bool on, bool headerLine) {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    enabled_ = on;
    headerLine_ = headerLine;
}

void Journal::clear() {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    lines_.clear();
}

const char* Journal::snapshot() {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    snapshot_.clear();
    if (headerLine_ && !lines_.empty())
        snapshot_ = "# VEK SoftKey call journal, pid " + std::to_string(::getpid()) + "\n";
    for (const std::string& line : lines_) snapshot_ += line + "\n";
    return snapshot_.c_str();
}

void Journal::append(const std::string& line) {
    if (!enabled_) return;
    if (lines_.size() == kMaxLines) lines_.pop_front();
    lines_.push_back(line);
}

void journalCall(const std::string& line) {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(registry().mutex);
    for (Journal* journal : registry().journals) journal->append(line);
}

}  // namespace softkey
