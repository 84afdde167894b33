/*
 * Formats the log line prefix by hand into the caller's wide buffer. A small writer appends text
 * and zero-padded numbers, drops whatever passes the buffer's room, and writes the terminator at
 * the end. FormatLogPrefix writes the fields in a fixed order and leaves out the function part
 * when it is null or empty.
 */
#include "LogLinePrefix.h"

namespace {

class PrefixWriter {
public:
    // room keeps one slot for the terminator; characters past it are dropped, so the prefix is cut
    // short and does not overrun the buffer.
    PrefixWriter(wchar_t* out, size_t size) : out_(out), room_(size ? size - 1 : 0) {}

    void text(const wchar_t* s) {
        for (; s && *s; ++s) put(*s);
    }
    // printf's "%0<width>d": the sign counts towards the width.
    void number(int value, int width) {
        // The magnitude is computed in unsigned 64-bit arithmetic so that INT_MIN's magnitude
        // fits. -5 with width 4 gives "-005": one digit, one sign, two zeros.
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(value)) : value;
        wchar_t digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) put(L'-');
        for (int pad = width - n - (value < 0 ? 1 : 0); pad > 0; --pad) put(L'0');
        while (n) put(digits[--n]);
    }
    size_t finish() {
        out_[used_] = L'\0';
        return used_;
    }

private:
    void put(wchar_t c) {
        if (used_ < room_) out_[used_++] = c;
    }
    wchar_t* out_;
    size_t room_;
    size_t used_ = 0;
};

}  // namespace

size_t FormatLogPrefix(const LogPrefixFields& f, wchar_t* out, size_t size) {
    if (!size) return 0;
    PrefixWriter w(out, size);
    w.text(L"[P");
    w.number(f.pid, 4);
    w.text(L"] [T");
    w.number(f.tid, 4);
    w.text(L"] [");
    w.number(f.year, 4);
    w.text(L"-");
    w.number(f.month, 2);
    w.text(L"-");
    w.number(f.day, 2);
    w.text(L" ");
    w.number(f.hour, 2);
    w.text(L":");
    w.number(f.minute, 2);
    w.text(L":");
    w.number(f.second, 2);
    w.text(L":");
    w.number(f.microsecond, 3);
    w.text(L"] [");
    w.text(f.file);
    if (f.function && *f.function) {
        w.text(L"-");
        w.text(f.function);
    }
    w.text(L"(");
    // With a width of 1 no padding is added, so the line number is written as it is.
    w.number(f.line, 1);
    w.text(L")]: ");
    return w.finish();
}
