// Time from process start to its first window being mapped on the X server,
// and the processor time the process had used and its peak resident memory
// at that moment.
//
//   startup_bench [--runs N] LOCKBOX BARE_WINDOW
//
// Runs, in turn and interleaved so that machine load falls on all alike, the
// yardsticks (the bare window; with one Chinese label; the text floor: label,
// edit and button) and the program on vaults of 0, 1,000 and 100,000 entries
// (the login window opens first), and on notebooks of 1,000 and 100,000
// entries in sealed form (LockboxF.sealed, config.ini marked sealed), which
// start-up does not read before the password. The clock starts before fork() and stops at the
// MapNotify of a top-level window with the expected title, seen by selecting
// SubstructureNotify on the root window: nothing in the measured programs
// reports anything. Needs an X server (xvfb-run).
#include "store/Sealed.h"
#include "store/Settings.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

struct Result {
    double ms = -1;
    // Processor time the process had used by then: on a machine shared with
    // other work it varies far less than the wall time.
    double cpuMs = -1;
    long peakKiB = -1;
};

std::string windowName(Display *d, Window w)
{
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return name;
}

double cpuMs(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    schedstat >> ns;
    return ns / 1e6;
}

long peakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

Result measure(Display *d, const std::vector<std::string> &argv, const std::string &title,
               const std::string &dataHome)
{
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, True);
    Result r;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    while (r.ms < 0 && Clock::now() < deadline) {
        if (!XPending(d)) {
            poll(&fd, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && windowName(d, e.xmap.window) == title)
            r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    r.cpuMs = cpuMs(pid);
    r.peakKiB = peakResidentKiB(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    return r;
}

// 165-byte entries: five length-prefixed fields of 20, 50, 20, 20, 50 bytes.
std::string entries(int count)
{
    std::string vault;
    vault.reserve(std::size_t(count) * 165);
    for (int k = 0; k < count; ++k) {
        char record[165] = {};
        const std::string fields[] = {"site" + std::to_string(k),
                                      "https://www.example" + std::to_string(k) + ".com",
                                      "user" + std::to_string(k), "pw" + std::to_string(k),
                                      "\xb1\xb8\xd7\xa2 " + std::to_string(k)};
        const int offsets[] = {0, 21, 72, 93, 114};
        for (int f = 0; f < 5; ++f) {
            record[offsets[f]] = char(fields[f].size());
            std::memcpy(record + offsets[f] + 1, fields[f].data(), fields[f].size());
        }
        vault.append(record, sizeof record);
    }
    return vault;
}

// The legacy pair: config.ini with the help window off and the master
// password, LockboxF.qxe with the entries.
void writeData(const std::string &dir, int count)
{
    std::system(("mkdir -p '" + dir + "/Lockbox'").c_str());
    std::ofstream config(dir + "/Lockbox/config.ini", std::ios::binary);
    const char settings[22] = {0, 6, '5', '8', '0', '4', '1', '7'};
    config.write(settings, sizeof settings);
    std::ofstream(dir + "/Lockbox/LockboxF.qxe", std::ios::binary) << entries(count);
}

// The same entries sealed: config.ini marked sealed (help window off),
// LockboxF.sealed under the parameters calibrated on this machine.
void writeSealed(const std::string &dir, int count, const sealed::KdfParams &params)
{
    const QByteArray password = "580417ab";
    std::system(("mkdir -p '" + dir + "/Lockbox'").c_str());
    TConfigRecord record;
    record.MasterPassword.Assign(password);
    settings::MarkSealed(record);
    std::ofstream(dir + "/Lockbox/config.ini", std::ios::binary)
        .write(reinterpret_cast<const char *>(&record), sizeof record);
    const std::string vault = entries(count);
    sealed::Seal(QString::fromStdString(dir + "/Lockbox" + sealed::FileName),
                 sealed::NewKey(password, params),
                 QByteArrayView(vault.data(), qsizetype(vault.size())));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
} // namespace

int main(int argc, char *argv[])
{
    int runs = 15;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            programs.push_back(argv[i]);
    }
    if (programs.size() != 2) {
        std::fprintf(stderr, "usage: %s [--runs N] LOCKBOX BARE_WINDOW\n", argv[0]);
        return 2;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display (run under xvfb-run)\n");
        return 2;
    }
    char tmpl[] = "/tmp/lockbox-startup-XXXXXX";
    const std::string base = mkdtemp(tmpl);

    struct Case {
        std::string name;
        std::vector<std::string> argv;
        std::string title;
        std::string dataHome;
        std::vector<double> ms;
        std::vector<double> cpuMs;
        long peakKiB = 0;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"bare Qt window 343x216", {programs[1]}, "bare window", base + "/bare", {}, {}, 0});
    // A second yardstick: the same window with one Chinese label, which pays
    // for starting the font system as every window with text does.
    cases.push_back({"bare window + one label",
                     {programs[1], "--chinese-label"},
                     "bare window",
                     base + "/bare",
                     {},
                     {},
                     0});
    // The text floor: that label, a one-line edit and a button.
    cases.push_back(
        {"text floor", {programs[1], "--text"}, "bare window", base + "/bare", {}, {}, 0});
    const std::size_t textFloor = cases.size() - 1;
    for (int n : {0, 1000, 100000}) {
        const std::string home = base + "/v" + std::to_string(n);
        writeData(home, n);
        cases.push_back({"lockbox, " + std::to_string(n) + " entries",
                         {programs[0]},
                         "Zandrel密码箱V1.0",
                         home,
                         {},
                         {},
                         0});
    }
    const sealed::KdfParams params = sealed::Calibrate();
    std::printf("sealed under %llu passes over %llu MiB\n", (unsigned long long)params.opsLimit,
                (unsigned long long)(params.memLimit >> 20));
    for (int n : {1000, 100000}) {
        const std::string home = base + "/s" + std::to_string(n);
        writeSealed(home, n, params);
        cases.push_back({"lockbox sealed, " + std::to_string(n),
                         {programs[0]},
                         "Zandrel密码箱V1.0",
                         home,
                         {},
                         {},
                         0});
    }
    // One unmeasured round first: the page cache and the font cache warm up.
    for (Case &c : cases)
        measure(d, c.argv, c.title, c.dataHome);
    for (int run = 0; run < runs; ++run)
        for (Case &c : cases) {
            const Result r = measure(d, c.argv, c.title, c.dataHome);
            if (r.ms < 0) {
                std::fprintf(stderr, "%s: no window within 30 s\n", c.name.c_str());
                return 1;
            }
            c.ms.push_back(r.ms);
            c.cpuMs.push_back(r.cpuMs);
            c.peakKiB = std::max(c.peakKiB, r.peakKiB);
        }

    const double bare = median(cases[0].ms);
    const double text = median(cases[textFloor].ms);
    const double textCpu = median(cases[textFloor].cpuMs);
    // "x label, paired": the median over the rounds of each round's ratio to
    // the window with one Chinese label measured in the same round, which
    // drift in the machine's speed during a run moves much less than a ratio
    // of two medians.
    const std::vector<double> &label = cases[1].ms;
    const auto pairedToLabel = [&](const Case &c) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < c.ms.size(); ++i)
            ratios.push_back(c.ms[i] / label[i]);
        return median(ratios);
    };
    std::printf("%-26s %9s %8s %8s %7s %7s %8s %7s %9s %9s %9s\n", "case", "median ms", "min ms",
                "max ms", "x bare", "x text", "CPU ms", "x text", "peak MiB", "- text",
                "x label,p");
    for (const Case &c : cases) {
        const auto [lo, hi] = std::minmax_element(c.ms.begin(), c.ms.end());
        std::printf("%-26s %9.1f %8.1f %8.1f %7.2f %7.2f %8.1f %7.2f %9.1f %9.1f %9.2f\n",
                    c.name.c_str(), median(c.ms), *lo, *hi, median(c.ms) / bare,
                    median(c.ms) / text, median(c.cpuMs), median(c.cpuMs) / textCpu,
                    c.peakKiB / 1024.0, (c.peakKiB - cases[textFloor].peakKiB) / 1024.0,
                    pairedToLabel(c));
    }
    std::system(("rm -rf '" + base + "'").c_str());
    XCloseDisplay(d);
    return 0;
}
