#pragma once
// The ISO benchmarks' program: a realistic milling program of one million lines, as CAM programs
// write them: block numbers, blanks between words, CR LF line ends, arcs with I and J given as
// offsets from their start, feed changes, comments, tool and spindle words.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace isobench {

inline constexpr int kLines = 1000000;

inline std::string MakeProgram(int lines = kLines) {
    std::string s;
    s.reserve(size_t(lines) * 32);
    char buf[128];
    int line = 0, n = 0;
    auto add = [&](const char* text) {
        std::snprintf(buf, sizeof buf, "N%d %s\r\n", n += 10, text);
        s += buf;
        ++line;
    };
    s += "%\r\n(Programme de test - ebauche et finition)\r\n";
    line += 2;
    add("G90 G94");
    add("T1 M6");
    add("S12000 M3");
    add("G0 X0. Y0. Z5.");
    uint32_t seed = 12345;
    auto rnd = [&](int m) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(m));
    };
    double x = 0, y = 0;
    char text[112];
    for (int pass = 0; line < lines - 3; ++pass) {
        std::snprintf(text, sizeof text, "G0 X%.4f Y%.4f Z2.", x, y);
        add(text);
        std::snprintf(text, sizeof text, "G1 Z-%.3f F300.", 0.2 + (pass % 7) * 0.1);
        add(text);
        for (int i = 0; i < 400 && line < lines - 3; ++i) {
            const int kind = rnd(100);
            if (kind < 3) {
                std::snprintf(buf, sizeof buf, "(passe %d segment %d)\r\n", pass, i);
                s += buf;
                ++line;
                continue;
            }
            if (kind < 30) {
                // An arc of radius 2 to 10 from the current point, centre given as offsets.
                const double r = 2 + rnd(800) / 100.0, a0 = rnd(628) / 100.0, sweep = 0.3 + rnd(250) / 100.0;
                const double cx = x - r * std::cos(a0), cy = y - r * std::sin(a0);
                const bool cw = rnd(2) == 0;
                const double a1 = cw ? a0 - sweep : a0 + sweep;
                const double ex = std::round((cx + r * std::cos(a1)) * 1e4) / 1e4;
                const double ey = std::round((cy + r * std::sin(a1)) * 1e4) / 1e4;
                std::snprintf(text, sizeof text, "G%d X%.4f Y%.4f I%.4f J%.4f", cw ? 2 : 3, ex, ey, cx - x, cy - y);
                x = ex;
                y = ey;
            } else {
                x += (rnd(2001) - 1000) / 100.0;
                y += (rnd(2001) - 1000) / 100.0;
                if (kind < 36) std::snprintf(text, sizeof text, "G1 X%.4f Y%.4f F%d.", x, y, 600 + rnd(20) * 50);
                else std::snprintf(text, sizeof text, "G1 X%.4f Y%.4f", x, y);
            }
            add(text);
        }
    }
    add("M5");
    add("M30");
    add("%");
    return s;
}

// A finishing program as 3D posts write it: no block numbers, LF line ends, the three axes on
// every line, the motion word modal, a comment every few hundred lines.
inline std::string MakeFinishProgram(int lines) {
    std::string s;
    s.reserve(size_t(lines) * 30);
    s += "(Finition 3D)\nG21 G90 G17\nT2 M6\nS18000 M3\nG0 X0 Y0 Z5\nG1 Z0 F800\n";
    char buf[128];
    for (int i = 0; i < lines - 8; ++i) {
        if (i % 500 == 0) {
            std::snprintf(buf, sizeof buf, "(rangee %d)\n", i / 500);
        } else {
            const double x = (i % 500) * 0.2, y = (i / 500) * 0.25;
            const double z = -1.0 - 0.5 * std::sin(x * 0.05) * std::cos(y * 0.07);
            std::snprintf(buf, sizeof buf, "X%.4f Y%.4f Z%.4f\n", x, y, z);
        }
        s += buf;
    }
    s += "G0 Z5\nM5\nM30\n";
    return s;
}

// A contouring program of arcs and lines with blanks between the words and the motion word on
// every line, centres as offsets from the start, no block numbers.
inline std::string MakeContourProgram(int lines) {
    std::string s;
    s.reserve(size_t(lines) * 44);
    s += "G21 G90 G94\nG0 X0 Y0 Z5\nG1 Z-1 F500\n";
    char buf[160];
    double x = 0, y = 0;
    for (int i = 0; i < lines - 5; ++i) {
        if (i % 3 == 2) {
            // A half turn of radius 2.5 to 7.5 about a centre to the right of the point.
            const double r = 2.5 + (i % 11) * 0.5;
            const bool cw = (i / 3) % 2 == 0;
            std::snprintf(buf, sizeof buf, "G%d X%.4f Y%.4f I%.4f J0.0000 F%d\n", cw ? 2 : 3, x + 2 * r, y, r,
                          900 + (i % 7) * 50);
            x += 2 * r;
        } else {
            y += (i % 5) - 2 + 0.125;
            std::snprintf(buf, sizeof buf, "G1 X%.4f Y%.4f\n", x, y);
        }
        s += buf;
    }
    s += "G0 Z5\nM30\n";
    return s;
}

}  // namespace isobench
