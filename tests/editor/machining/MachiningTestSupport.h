#pragma once
// A document to machine: its own settings folder, a message sink that
// records what it is asked, store files written from tables, and builders of
// the drawings the machining tests cut.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/SurfaceNurbs.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningRecord.h"
#include "editor/machining/MachiningStores.h"

namespace mtest {

namespace fs = std::filesystem;

// A folder of the test binary's own; the settings live below it.
class OwnFolder {
public:
    OwnFolder()
    {
        m_dir = fs::temp_directory_path() / ("zephan-machining-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "profile");
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
    }
    ~OwnFolder()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& Path() const { return m_dir; }

private:
    fs::path m_dir;
};

inline OwnFolder g_folder;

inline std::string TempFile(const std::string& name)
{
    return (g_folder.Path() / name).string();
}

// The lines of a file that a started program writes whole (by a rename), once it is there. The
// program may start late on a loaded machine: the wait is long, yet bounded; empty if it never
// came.
inline std::vector<std::string> WaitForLines(const std::string& path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void PutInt(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text)
{
    std::memcpy(&b[at], text.data(), text.size());
}

class RecordingMessages : public IMessageSink {
public:
    std::deque<int> answers;
    std::vector<std::string> texts;
    int ShowMessage(int, int buttons, const std::string& text) override
    {
        texts.push_back(text);
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == kMbYesNo ? kIdYes : kIdOk;
    }
};

inline void SetSetting(const std::string& section, const std::string& entry, const std::string& v)
{
    GetCaoAppServices().WriteProfileString(section, entry, v);
}

// A flat milling tool of the given diameter in slot 2, with cutting values.
inline void GiveFlatTool(MachiningRecord& r, double diameter, int toolKind = 2)
{
    r.finishingTool.slot = 2;
    std::strcpy(r.finishingTool.name, "Fraise");
    r.finishingTool.shape = toolKind == 3 ? 3 : 0;
    r.finishingTool.toolKind = toolKind;
    r.finishingTool.diameter = diameter;
    r.finishingTool.cuttingLength = 10.0;
    r.finishingTool.usefulLength = 20.0;
    r.finishingTool.colour = 0x00008080;
    r.finishingCutting.spindleSpeed = 18000.0;
    r.finishingCutting.plungeFeed = 2.0;
    r.finishingCutting.feed = 10.0;
}

// A document with its messages recorded; machining record at its defaults.
struct Drawing {
    CCaoDoc doc;
    RecordingMessages messages;
    Drawing() { doc.SetMessageSink(&messages); }

    int Add(std::unique_ptr<CEntite> e, bool select = true)
    {
        const int index = doc.AddEntity(std::move(e));
        if (select)
            doc.SelectEntity(index, false);
        return index;
    }
    int Polyline(const std::vector<std::array<double, 3>>& points, bool select = true)
    {
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(static_cast<int>(points.size()), points.front().data());
        return Add(std::move(p), select);
    }
    int Rectangle(double x0, double y0, double x1, double y1, bool select = true)
    {
        return Polyline({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}}, select);
    }
    int Circle(double cx, double cy, double r, bool select = true)
    {
        auto c = std::make_unique<CArcCercle>();
        const double centre[3] = {cx, cy, 0.0};
        c->SetCentre(centre);
        c->SetRadius(r);
        c->SetFullCircle(1);
        return Add(std::move(c), select);
    }
    int Point(double x, double y, double z, bool select = true)
    {
        auto p = std::make_unique<CPointCao>();
        const double xyz[3] = {x, y, z};
        p->SetPosition(xyz);
        return Add(std::move(p), select);
    }
    // The toolpaths of the drawing, in document order.
    std::vector<CTrajectoire3D*> Toolpaths()
    {
        std::vector<CTrajectoire3D*> out;
        for (int i = 0; i < doc.GetEntityCount(); ++i) {
            CEntite* e = doc.GetEntity(i);
            if (e != nullptr && e->GetType() == kEntTrajectoire3D)
                out.push_back(static_cast<CTrajectoire3D*>(e));
        }
        return out;
    }
};

// A bicubic patch bulging upwards below the stock top (z 0), 0..40 in x and y.
inline std::unique_ptr<CSurfaceNurbs> BulgePatch()
{
    auto s = std::make_unique<CSurfaceNurbs>();
    s->SetDegrees(3, 3);
    const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    s->SetKnots(8, 8, knots, knots);
    std::vector<double> poles;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
            poles.insert(poles.end(), {i * 40.0 / 3.0, j * 40.0 / 3.0, inner ? 0.0 : -8.0, 1.0});
        }
    s->SetPoles(4, 4, poles.data());
    return s;
}

// Store files as the outside store editor writes them: tool rows (sizes
// in hundredths of a millimetre) and material names by slot.
struct ToolRow {
    int slot;
    std::string name;
    std::int32_t shape, kind, diameter, second, cutting, useful;
};

inline std::vector<std::uint8_t> ToolStore(const std::vector<ToolRow>& rows)
{
    std::vector<std::uint8_t> b(kToolStoreFileSize, 0);
    PutText(b, 4, "Magasin");
    for (const ToolRow& r : rows) {
        const std::size_t at = 56 + 176 * static_cast<std::size_t>(r.slot);
        PutText(b, at, r.name);
        b[at + 50] = 0xAA;  // the bytes after the name are not the name
        PutInt(b, at + 52, r.shape);
        PutInt(b, at + 56, r.kind);
        PutInt(b, at + 60, r.diameter);
        PutInt(b, at + 64, r.second);
        PutInt(b, at + 68, r.cutting);
        PutInt(b, at + 72, r.useful);
    }
    return b;
}

inline std::vector<std::uint8_t> MaterialStore(const std::vector<std::pair<int, std::string>>& names)
{
    std::vector<std::uint8_t> b(kMaterialStoreFileSize, 0);
    for (const auto& [slot, name] : names) {
        PutText(b, 4 + 50 * static_cast<std::size_t>(slot), name);
        b[2504 + 200 * static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(100 + slot);
        PutInt(b, 12504 + 4 * static_cast<std::size_t>(slot), 0x00102030 + slot);
    }
    return b;
}


}  // namespace mtest
