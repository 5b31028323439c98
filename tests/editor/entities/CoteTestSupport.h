#pragma once
// Dimension tests lay their labels out with a small vector font written to a
// temporary font folder: every printable character is a box of half an em
// wide and one em high, drawn as a closed polyline, and advances by half an
// em; the space has no contour. A label of n characters at size s is then
// n * s / 2 wide and s high, so the tests choose the label width exactly.
// The letter 'B' is a cubic Bezier box instead, to exercise curved entries.
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace cotetest {

inline constexpr const char* kFontName = "BoxFont";

inline std::vector<uint8_t> BuildBoxFont()
{
    platform::Archive ar;
    ar.WriteInt32(0x5A50484E);
    ar.WriteInt32(100);
    for (int i = 0; i < 30; ++i)  // five ints and 100 bytes not interpreted
        ar.WriteInt32(0);
    const size_t table = ar.Position();
    for (int c = 0; c < 256; ++c)
        ar.WriteInt32(-1);
    for (int c = 32; c < 127; ++c) {
        ar.OverwriteInt32(table + 4 * c, static_cast<int32_t>(ar.Position()));
        ar.WriteDouble(0.5);
        if (c == ' ') {
            ar.WriteInt32(0);
            continue;
        }
        ar.WriteInt32(1);  // one contour
        ar.WriteInt32(1);  // one segment
        if (c == 'B') {
            // Four cubic pieces along the box: 13 points.
            const double corners[5][2] = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}, {0, 0}};
            ar.WriteInt32(1);
            ar.WriteInt32(13);
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < 3; ++j) {
                    const double t = j / 3.0;
                    ar.WriteDouble(corners[k][0] + t * (corners[k + 1][0] - corners[k][0]));
                    ar.WriteDouble(corners[k][1] + t * (corners[k + 1][1] - corners[k][1]));
                }
            }
            ar.WriteDouble(0);
            ar.WriteDouble(0);
        } else {
            const double pts[5][2] = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}, {0, 0}};
            ar.WriteInt32(0);
            ar.WriteInt32(5);
            for (const auto& p : pts) {
                ar.WriteDouble(p[0]);
                ar.WriteDouble(p[1]);
            }
        }
    }
    return ar.TakeBytes();
}

// Points the editor's profile and font folder at a private temporary folder
// holding the box font, once per test program.
class FontEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("dims-font-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "profile");
        std::filesystem::create_directories(dir_ / "fonts");
        ::setenv("ZEPHAN_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
        const std::vector<uint8_t> font = BuildBoxFont();
        ASSERT_TRUE(platform::WriteFileAtomic((dir_ / "fonts" / "BoxFont.fnt").string(), font));
        ASSERT_TRUE(GetCaoAppServices().WriteProfileString("Fontes", "Path",
                                                           (dir_ / "fonts").string()));
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

// Registers the environment from a test file: `COTE_FONT_ENVIRONMENT();`.
#define COTE_FONT_ENVIRONMENT()                                                              \
    [[maybe_unused]] static ::testing::Environment* const cote_font_env_ =                    \
        ::testing::AddGlobalTestEnvironment(new ::cotetest::FontEnvironment)

// The box font at the size that makes a label of `chars` characters `width` wide.
inline void UseBoxFont(CCote& c, int chars, double width)
{
    c.SetFontName(kFontName);
    c.SetTextSize(2.0 * width / chars);
}

// Minimum and maximum x and y over the groups from `first` on.
struct Box {
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
};
inline Box GroupsBox(const CCacheAffichage& cache, int first)
{
    Box b;
    for (int g = first; g < cache.GetGroupCount(); ++g)
        for (const CachePolyline& p : cache.GetGroup(g).polylines)
            for (int i = 0; i < p.GetPointCount(); ++i) {
                b.xmin = std::min(b.xmin, p.GetPoint(i)[0]);
                b.xmax = std::max(b.xmax, p.GetPoint(i)[0]);
                b.ymin = std::min(b.ymin, p.GetPoint(i)[1]);
                b.ymax = std::max(b.ymax, p.GetPoint(i)[1]);
            }
    return b;
}

// Point i of the first entry of group g.
inline const double* Pt(const CCacheAffichage& cache, int g, int i)
{
    return cache.GetGroup(g).polylines[0].GetPoint(i);
}

}  // namespace cotetest

#define EXPECT_XY(p, X, Y)              \
    do {                                \
        EXPECT_NEAR((p)[0], (X), 1e-9); \
        EXPECT_NEAR((p)[1], (Y), 1e-9); \
        EXPECT_EQ((p)[2], 0.0);         \
    } while (0)
