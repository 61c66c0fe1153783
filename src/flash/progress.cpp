#include "flash/progress.h"

#include <cstdio>
#include <cstring>

#include "platform/sys.h"

namespace flash::progress {

namespace {

struct Line {
    bool active = false;  // between begin and finish or break_line, on a terminal
    bool shown = false;   // something is drawn and the line is not ended
    char name[33] = {};
    uint64_t total = 0;
    Phase phase = Phase::kErase;
    uint64_t done = 0;
    uint64_t phase_start_us = 0;
    int percent = -1;             // last drawn, so that a redraw happens once per percent
    double write_rate = 0;        // MiB/s of the finished write phase
    bool written_before = false;  // a read-back of a write shown on a line of its own
    size_t drawn = 0;             // characters of the last drawing, to blank what is left over
};

Line& line() {
    static Line the_line;
    return the_line;
}

double rate(const Line& l) {
    const uint64_t elapsed = sys::monotonic_us() - l.phase_start_us;
    return double(l.done) / (1024.0 * 1024.0) / (double(elapsed == 0 ? 1 : elapsed) / 1e6);
}

int percent_of(const Line& l) {
    return l.total == 0 ? 100 : int(l.done * 100 / l.total);
}

void draw(Line& l, const char* text) {
    const size_t length = strlen(text);
    // Blanks cover the end of a longer drawing before.
    fprintf(stderr, "\r%s%*s", text, l.drawn > length ? int(l.drawn - length) : 0, "");
    l.drawn = length;
    l.shown = true;
}

void redraw(Line& l) {
    char text[128];
    switch (l.phase) {
        case Phase::kErase:
            snprintf(text, sizeof text, "%s: erase", l.name);
            break;
        case Phase::kWrite:
        case Phase::kReadBack:
            snprintf(text, sizeof text, "%s: %s %3d%% %7.1f MiB/s", l.name,
                     l.phase == Phase::kWrite ? "write" : "read-back", percent_of(l), rate(l));
            break;
    }
    draw(l, text);
}

}  // namespace

void begin(const char (&name)[32], uint64_t total) {
    Line& l = line();
    l = Line{};
    l.active = sys::isatty(2) == 1;
    memcpy(l.name, name, sizeof name);
    l.total = total;
}

void begin_read_back(const char (&name)[32], uint64_t total) {
    begin(name, total);
    line().written_before = true;
}

void phase(Phase next) {
    Line& l = line();
    if (!l.active) {
        return;
    }
    if (l.phase == Phase::kWrite && next == Phase::kReadBack) {
        l.write_rate = rate(l);
    }
    l.phase = next;
    l.done = 0;
    l.percent = percent_of(l);
    l.phase_start_us = sys::monotonic_us();
    redraw(l);
}

void advance(uint64_t bytes) {
    Line& l = line();
    if (!l.active) {
        return;
    }
    l.done += bytes;
    const int percent = percent_of(l);
    if (percent != l.percent) {
        l.percent = percent;
        redraw(l);
    }
}

void finish() {
    Line& l = line();
    if (!l.active) {
        return;
    }
    char text[160];
    if (l.written_before) {
        snprintf(text, sizeof text, "%s: %.1f MiB, read-back %.1f MiB/s", l.name,
                 double(l.total) / (1024.0 * 1024.0), rate(l));
    } else {
        snprintf(text, sizeof text, "%s: %.1f MiB, write %.1f MiB/s, read-back %.1f MiB/s", l.name,
                 double(l.total) / (1024.0 * 1024.0), l.write_rate, rate(l));
    }
    draw(l, text);
    end();
}

void break_line() {
    Line& l = line();
    if (l.shown) {
        fputc('\n', stderr);
        l.shown = false;
        l.drawn = 0;
    }
}

void end() {
    break_line();
    line() = Line{};
}

}  // namespace flash::progress
