// hershey2fnt INPUT.jhf OUTPUT.fnt NAME
//
// Converts a Hershey font in the JHF form (the ASCII-ordered fonts of the
// hershey-fonts-data package: one glyph per character from the space on) into
// the editor's vector font file:
//   magic "NHPZ", version 100, five int32 (glyph count, em in Hershey units,
//   base line, 0, 0), 100 bytes holding the zero-padded font name, a table of
//   256 int32 glyph offsets (-1 for none), then per glyph: advance (double,
//   em units), contour count, and per contour one polyline segment (kind 0)
//   of points (x, y) in em units, y upwards, the pen at the origin.
// One Hershey stroke (a pen-down run) becomes one contour. The capital
// height of the Roman fonts (21 Hershey units) is one em, so a text's size is
// the height of its capitals.
#include "platform/base/Archive.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kEm = 21;        // Hershey units per em
constexpr int kBaseLine = 9;   // Hershey y of the base line (y grows downwards)
constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;

struct Glyph {
    int left = 0;
    int right = 0;
    std::vector<std::vector<std::pair<int, int>>> strokes;
};

// Reads the JHF records: a 5-character number, a 3-character pair count,
// then that many coordinate pairs (letters relative to 'R'), the first the
// left and right bearings, " R" lifting the pen. Long records continue on
// the following lines.
bool ReadJhf(const std::string& path, std::vector<Glyph>& glyphs)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 8)
            continue;
        int pairs = 0;
        try {
            pairs = std::stoi(line.substr(5, 3));
        } catch (...) {
            return false;
        }
        std::string data = line.substr(8);
        while (static_cast<int>(data.size()) < 2 * pairs && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            data += line;
        }
        if (pairs < 1 || static_cast<int>(data.size()) < 2 * pairs)
            return false;
        Glyph g;
        g.left = data[0] - 'R';
        g.right = data[1] - 'R';
        std::vector<std::pair<int, int>> stroke;
        for (int i = 1; i < pairs; ++i) {
            const char a = data[2 * i], b = data[2 * i + 1];
            if (a == ' ' && b == 'R') {
                if (stroke.size() >= 2)
                    g.strokes.push_back(stroke);
                stroke.clear();
                continue;
            }
            stroke.emplace_back(a - 'R', b - 'R');
        }
        if (stroke.size() >= 2)
            g.strokes.push_back(stroke);
        glyphs.push_back(std::move(g));
    }
    return !glyphs.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: hershey2fnt INPUT.jhf OUTPUT.fnt NAME\n";
        return 2;
    }
    std::vector<Glyph> glyphs;
    if (!ReadJhf(argv[1], glyphs)) {
        std::cerr << "hershey2fnt: cannot read " << argv[1] << "\n";
        return 1;
    }
    const int count = std::min<int>(static_cast<int>(glyphs.size()), kLastChar - kFirstChar + 1);

    platform::Archive ar;
    ar.WriteInt32(0x5A50484E);
    ar.WriteInt32(100);
    ar.WriteInt32(count);
    ar.WriteInt32(kEm);
    ar.WriteInt32(kBaseLine);
    ar.WriteInt32(0);
    ar.WriteInt32(0);
    char name[100] = {};
    std::snprintf(name, sizeof name, "%s", argv[3]);
    ar.Write(name, sizeof name);
    const size_t tablePos = ar.Position();
    for (int i = 0; i < 256; ++i)
        ar.WriteInt32(-1);
    for (int i = 0; i < count; ++i) {
        const Glyph& g = glyphs[i];
        ar.OverwriteInt32(tablePos + 4 * static_cast<size_t>(kFirstChar + i),
                          static_cast<std::int32_t>(ar.Position()));
        ar.WriteDouble(static_cast<double>(g.right - g.left) / kEm);
        ar.WriteInt32(static_cast<std::int32_t>(g.strokes.size()));
        for (const auto& stroke : g.strokes) {
            ar.WriteInt32(1);  // one segment
            ar.WriteInt32(0);  // a polyline
            ar.WriteInt32(static_cast<std::int32_t>(stroke.size()));
            for (const auto& [x, y] : stroke) {
                ar.WriteDouble(static_cast<double>(x - g.left) / kEm);
                ar.WriteDouble(static_cast<double>(kBaseLine - y) / kEm);
            }
        }
    }
    if (!platform::WriteFileAtomic(argv[2], ar.Bytes())) {
        std::cerr << "hershey2fnt: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
