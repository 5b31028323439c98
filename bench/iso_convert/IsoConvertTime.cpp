// The converter's time against a baseline converter built from another commit, in one run.
//
//   bench_iso_convert_time --once <iso> <pcb>
//       converts once and prints the conversion's time in microseconds (exit 1 when it fails);
//   bench_iso_convert_time --compare <baseline driver> [--rounds N] [--lines N] [--record file]
//       writes the bench's largest programs, then on one core runs the baseline driver's
//       --once and its own --once alternately (the order swapped each round) on each program,
//       and prints the best time of each, their ratio per program and the largest ratio; with
//       --record the same lines are appended to the file.
//
// The baseline driver is this same source built in a worktree of the other commit against its
// converter (see bench/iso_convert/README.md). Both run as child processes of one parent pinned
// to one core, so neither is measured with a warmer cache or another core than the other.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/iso_convert/IsoBenchProgram.h"
#include "control/core/IsoConverter.h"

namespace {

int Once(const char* iso, const char* pcb) {
    const auto t0 = std::chrono::steady_clock::now();
    const int err = control::ConvertIsoToPcb(iso, pcb, 1.0f);
    const auto t1 = std::chrono::steady_clock::now();
    if (err != 0) {
        std::fprintf(stderr, "conversion failed: %d\n", err);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
    return 0;
}

// Runs `exe --once iso pcb` and reads the microseconds it prints; -1 when it fails.
double RunOnce(const std::string& exe, const std::string& iso, const std::string& pcb) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(exe.c_str(), exe.c_str(), "--once", iso.c_str(), pcb.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[64];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text.c_str());
}

std::string SelfPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

int Compare(const std::string& baseline, int rounds, int lines, const std::string& record) {
    // One core: the one this process starts on.
    const int cpu = ::sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu >= 0 ? cpu : 0, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zephan_bench_iso_time_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Program {
        const char* name;
        std::string text;
    };
    const Program programs[] = {
        {"milling (N words, CR LF, arcs)", isobench::MakeProgram(lines)},
        {"3D finishing (modal XYZ)", isobench::MakeFinishProgram(lines)},
        {"contouring (G1/G2/G3 on every line)", isobench::MakeContourProgram(lines)},
    };
    const std::string self = SelfPath();
    std::vector<std::string> out;
    char line[256];
    std::snprintf(line, sizeof line, "ISO conversion against the baseline: %d lines per program, best of %d, alternated on core %d",
                  lines, rounds, cpu);
    out.push_back(line);
    double worst = 0;
    bool failed = false;
    for (const Program& p : programs) {
        const std::string iso = (dir / "prog.iso").string(), pcb = (dir / "prog.pcb").string();
        std::ofstream(iso, std::ios::binary) << p.text;
        double bestOld = 1e300, bestNew = 1e300;
        for (int r = 0; r < rounds && !failed; ++r) {
            for (int k = 0; k < 2; ++k) {
                const bool oldFirst = r % 2 == 0;
                const bool old = (k == 0) == oldFirst;
                const double us = RunOnce(old ? baseline : self, iso, pcb);
                if (us < 0) {
                    std::fprintf(stderr, "%s failed on %s\n", old ? "baseline" : "converter", p.name);
                    failed = true;
                    break;
                }
                (old ? bestOld : bestNew) = std::min(old ? bestOld : bestNew, us);
            }
        }
        if (failed) break;
        const double ratio = bestNew / bestOld;
        worst = std::max(worst, ratio);
        std::snprintf(line, sizeof line, "  %-38s %9zu bytes  baseline %8.1f ms  converter %8.1f ms  ratio %.3f", p.name,
                      p.text.size(), bestOld / 1000.0, bestNew / 1000.0, ratio);
        out.push_back(line);
    }
    std::filesystem::remove_all(dir);
    if (failed) return 1;
    std::snprintf(line, sizeof line, "  largest ratio %.3f (goal: 1.05 or under)", worst);
    out.push_back(line);
    for (const std::string& l : out) std::printf("%s\n", l.c_str());
    if (!record.empty()) {
        std::ofstream f(record, std::ios::app);
        for (const std::string& l : out) f << l << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return Once(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--compare") == 0) {
        int rounds = 15, lines = 200000;
        std::string record;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
            else if (std::strcmp(argv[i], "--lines") == 0) lines = std::max(100, std::atoi(argv[i + 1]));
            else if (std::strcmp(argv[i], "--record") == 0) record = argv[i + 1];
        }
        return Compare(argv[2], rounds, lines, record);
    }
    std::fprintf(stderr,
                 "usage: %s --once <iso> <pcb>\n"
                 "       %s --compare <baseline driver> [--rounds N] [--lines N] [--record file]\n",
                 argv[0], argv[0]);
    return 2;
}
