// The converter's time against a baseline converter built from another commit, in one run.
//
//   bench_iso_convert_time --once <iso> <pcb>
//       converts once and prints the conversion's processor time in microseconds, system time
//       included (exit 1 when it fails);
//   bench_iso_convert_time --repeated <iso> <pcb>
//       converts kRepeated times in one process, as a long-lived program does, and prints the
//       mean time of a conversion in microseconds (exit 1 when one fails);
//   bench_iso_convert_time --compare <baseline driver> [--rounds N] [--lines N] [--record file]
//       writes the bench's programs, then on one core runs the baseline driver and itself
//       alternately (the order swapped each round) on each program, both ways (--once and
//       --repeated), and prints the best time of each, their ratios per program and the largest
//       ratio of each way; with --record the same lines are appended to the file.
//
// The baseline driver is this same source built in a worktree of the other commit against its
// converter (see bench/iso_convert/README.md). Both run as child processes of one parent pinned
// to one core, so neither is measured with a warmer cache or another core than the other.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/iso_convert/IsoBenchProgram.h"
#include "control/core/IsoConverter.h"

namespace {

// Conversions of one program in one process for --repeated.
constexpr int kRepeated = 5;
// The sizes of the raster and engraving programs, whatever the lines of the others.
constexpr size_t kRasterBytes = 4000000;
constexpr size_t kEngravingBytes = 240000;

// The processor time of this process in microseconds, its system time included: the page
// faults and the writes of a conversion count, the time it waits for the core while other
// programs run on it does not. A conversion never waits for anything else (its files are in the
// page cache), so on an idle core this is its elapsed time.
double ProcessMicroseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1000.0;
}

// Converts `times` times and prints the mean time of a conversion in microseconds.
int Convert(const char* iso, const char* pcb, int times) {
    const double t0 = ProcessMicroseconds();
    for (int i = 0; i < times; ++i) {
        const int err = control::ConvertIsoToPcb(iso, pcb, 1.0f);
        if (err != 0) {
            std::fprintf(stderr, "conversion failed: %d\n", err);
            return 1;
        }
    }
    std::printf("%.1f\n", (ProcessMicroseconds() - t0) / times);
    return 0;
}

// Runs `exe mode iso pcb` and reads the microseconds it prints; -1 when it fails.
double Run(const std::string& exe, const char* mode, const std::string& iso, const std::string& pcb) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(exe.c_str(), exe.c_str(), mode, iso.c_str(), pcb.c_str(), static_cast<char*>(nullptr));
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
        {"raster (S after the axes on every line)", isobench::MakeRasterProgram(kRasterBytes)},
        {"engraving (small, N words, CR LF)", isobench::MakeEngravingProgram(kEngravingBytes)},
    };
    // Both ways of timing: one conversion per process, and kRepeated in one process.
    struct Way {
        const char* mode;
        const char* name;
    };
    char repeatedName[32];
    std::snprintf(repeatedName, sizeof repeatedName, "%d in one process", kRepeated);
    const Way ways[] = {{"--once", "one per process"}, {"--repeated", repeatedName}};
    const std::string self = SelfPath();
    std::vector<std::string> out;
    char line[320];
    std::snprintf(line, sizeof line,
                  "ISO conversion against the baseline: %d lines per program (raster %zu, engraving %zu bytes), "
                  "processor time, best of %d, alternated on core %d",
                  lines, kRasterBytes, kEngravingBytes, rounds, cpu);
    out.push_back(line);
    double worst[2] = {0, 0};
    bool failed = false;
    for (const Program& p : programs) {
        const std::string iso = (dir / "prog.iso").string(), pcb = (dir / "prog.pcb").string();
        std::ofstream(iso, std::ios::binary) << p.text;
        double best[2][2] = {{1e300, 1e300}, {1e300, 1e300}};  // [way][baseline, converter]
        for (int r = 0; r < rounds && !failed; ++r) {
            for (int w = 0; w < 2 && !failed; ++w) {
                for (int k = 0; k < 2; ++k) {
                    const bool oldFirst = (r + w) % 2 == 0;
                    const int who = (k == 0) == oldFirst ? 0 : 1;
                    const double us = Run(who == 0 ? baseline : self, ways[w].mode, iso, pcb);
                    if (us < 0) {
                        std::fprintf(stderr, "%s %s failed on %s\n", who == 0 ? "baseline" : "converter", ways[w].mode,
                                     p.name);
                        failed = true;
                        break;
                    }
                    best[w][who] = std::min(best[w][who], us);
                }
            }
        }
        if (failed) break;
        std::snprintf(line, sizeof line, "  %-40s %9zu bytes", p.name, p.text.size());
        std::string text = line;
        for (int w = 0; w < 2; ++w) {
            const double ratio = best[w][1] / best[w][0];
            worst[w] = std::max(worst[w], ratio);
            std::snprintf(line, sizeof line, "  %s: baseline %8.2f ms  converter %8.2f ms  ratio %.3f", ways[w].name,
                          best[w][0] / 1000.0, best[w][1] / 1000.0, ratio);
            text += line;
        }
        out.push_back(text);
    }
    std::filesystem::remove_all(dir);
    if (failed) return 1;
    std::snprintf(line, sizeof line, "  largest ratio %.3f %s, %.3f %s (goal: 1.0 or under)", worst[0], ways[0].name,
                  worst[1], ways[1].name);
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
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return Convert(argv[2], argv[3], 1);
    if (argc == 4 && std::strcmp(argv[1], "--repeated") == 0) return Convert(argv[2], argv[3], kRepeated);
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
                 "       %s --repeated <iso> <pcb>\n"
                 "       %s --compare <baseline driver> [--rounds N] [--lines N] [--record file]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
