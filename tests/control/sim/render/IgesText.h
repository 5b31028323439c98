#pragma once
// Writes small IGES texts in memory: each entity a type, its parameters and its directory
// fields; the directory pointer of entity i is 2 i + 1.
#include <cstdio>
#include <string>
#include <vector>

namespace control::sim::testing {

struct IgesEntity {
    int type;
    std::string params;  // comma-separated, without the type and the final ';'
    int level = 0;
    int matrix = 0;
    int form = 0;
    int subordinate = 0;
};

inline std::string Record(const std::string& text, char section, int sequence) {
    char line[96];
    std::snprintf(line, sizeof line, "%-72.72s%c%7d\n", text.c_str(), section, sequence);
    return line;
}

inline std::string IgesText(const std::vector<IgesEntity>& entities) {
    std::string d, p;
    int pCount = 0;
    for (std::size_t n = 0; n < entities.size(); ++n) {
        const IgesEntity& e = entities[n];
        const int de = int(2 * n + 1);
        const std::string text = std::to_string(e.type) + (e.params.empty() ? "" : "," + e.params) + ";";
        const int first = pCount + 1;
        int lines = 0;
        for (std::size_t i = 0; i < text.size(); i += 64, ++lines) {
            char line[96];
            std::snprintf(line, sizeof line, "%-64.64s%8dP%7d\n", text.substr(i, 64).c_str(), de, ++pCount);
            p += line;
        }
        char line[96];
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8d%8d%8s00%02d0000D%7d\n", e.type, first, 0, 0, e.level, 0,
                      e.matrix, "", e.subordinate, de);
        d += line;
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8s%8s%8s%8dD%7d\n", e.type, 0, 0, lines, e.form, "", "", "", 0,
                      de + 1);
        d += line;
    }
    return Record("kit test", 'S', 1) + Record("1H,,1H;;", 'G', 1) + d + p + Record("S      1", 'T', 1);
}

// A flat B-spline patch over [0, size] x [0, size] at height z, of one degree both ways,
// with degree + 1 control points each way (a Bezier patch) and parameters 0..1.
inline std::string FlatPatch(int degree, double size, double z) {
    std::string s = std::to_string(degree) + "," + std::to_string(degree) + "," + std::to_string(degree) + "," +
                     std::to_string(degree) + ",0,0,1,0,0";
    for (int dir = 0; dir < 2; ++dir) {
        for (int i = 0; i <= degree; ++i) s += ",0";
        for (int i = 0; i <= degree; ++i) s += ",1";
    }
    const int n = degree + 1;
    for (int i = 0; i < n * n; ++i) s += ",1";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            char c[96];
            std::snprintf(c, sizeof c, ",%g,%g,%g", size * i / degree, size * j / degree, z);
            s += c;
        }
    return s + ",0,1,0,1";
}

}  // namespace control::sim::testing
