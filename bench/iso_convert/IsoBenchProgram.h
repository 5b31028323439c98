#pragma once
// The ISO benchmarks' programs. The first: a realistic milling program of one million lines, as
// CAM programs write them: block numbers, blanks between words, CR LF line ends, arcs with I and
// J given as offsets from their start, feed changes, comments, tool and spindle words.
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

// A raster program as image-to-G-code posts write it: rows back and forth, every line a feed
// move whose spindle word comes after its axis words ("G1 X.. Y.. S.."), so that every line
// has its words out of their order of execution. Grown to about `bytes` bytes.
inline std::string MakeRasterProgram(size_t bytes) {
    std::string s;
    s.reserve(bytes + 256);
    s += "(Gravure tramee)\nG21 G90 G17\nG0 X0 Y0 Z2\nM3 S0\nG1 Z-0.2 F1500\n";
    char buf[96];
    for (int row = 0; s.size() < bytes; ++row) {
        const double y = row * 0.1;
        for (int i = 0; i <= 400 && s.size() < bytes; ++i) {
            const int col = row % 2 == 0 ? i : 400 - i;
            const double x = col * 0.1;
            // A grey level from a smooth picture: the power of the spot.
            const int power = int(500 + 480 * std::sin(x * 0.09) * std::cos(y * 0.13));
            std::snprintf(buf, sizeof buf, "G1 X%.3f Y%.3f S%d\n", x, y, power);
            s += buf;
        }
    }
    s += "G0 Z2\nM5\nM30\n";
    return s;
}

// A small engraving program (lettering): per letter a comment, a rapid above its start, a
// plunge, strokes of lines and arcs with their feed, a rise; block numbers, CR LF line ends.
// Grown to about `bytes` bytes.
inline std::string MakeEngravingProgram(size_t bytes) {
    std::string s;
    s.reserve(bytes + 256);
    char buf[128];
    int n = 0;
    auto add = [&](const char* text) {
        std::snprintf(buf, sizeof buf, "N%d %s\r\n", n += 5, text);
        s += buf;
    };
    s += "%\r\nO0042 (PLAQUE GRAVEE)\r\n";
    add("G21 G90 G94 G17");
    add("T3 M6");
    add("S24000 M3");
    add("G0 Z5.");
    uint32_t seed = 4242;
    auto rnd = [&](int m) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(m));
    };
    char text[112];
    for (int letter = 0; s.size() < bytes; ++letter) {
        const double ox = (letter % 40) * 6.0, oy = -(letter / 40) * 9.0;
        std::snprintf(text, sizeof text, "(LETTRE %c)", 'A' + letter % 26);
        s += text;
        s += "\r\n";
        double x = ox + rnd(40) / 10.0, y = oy + rnd(70) / 10.0;
        std::snprintf(text, sizeof text, "G0 X%.3f Y%.3f", x, y);
        add(text);
        add("G1 Z-0.15 F120.");
        const int strokes = 4 + rnd(9);
        bool afterArc = false;  // the modal motion is an arc: a line names G1 again
        for (int k = 0; k < strokes; ++k) {
            if (rnd(4) == 0) {
                // A quarter turn of radius 0.5 to 2, centre given from the start.
                const double r = 0.5 + rnd(16) / 10.0;
                const bool cw = rnd(2) == 0;
                const double ex = x + r, ey = cw ? y - r : y + r;
                std::snprintf(text, sizeof text, "G%d X%.3f Y%.3f I0. J%.3f", cw ? 2 : 3, ex, ey, cw ? -r : r);
                x = ex;
                y = ey;
                afterArc = true;
            } else {
                x = ox + rnd(40) / 10.0;
                y = oy + rnd(70) / 10.0;
                const char* form = k == 0 ? "G1 X%.3f Y%.3f F400." : afterArc ? "G1 X%.3f Y%.3f" : "X%.3f Y%.3f";
                std::snprintf(text, sizeof text, form, x, y);
                afterArc = false;
            }
            add(text);
        }
        add("G0 Z1.");
    }
    add("G0 Z5.");
    add("M5");
    add("M30");
    s += "%\r\n";
    return s;
}

}  // namespace isobench
