// makestores: writes the tool store, the cutting-data store and the material
// store from the readable table tools/stores/stores.txt, through the editor's
// own store writers. The table's head explains the columns and how the
// cutting data is computed.
//
//   makestores <table> <output folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "editor/machining/MachiningStores.h"
#include "platform/base/Paths.h"

namespace {

// A tool row of the table. The name is kept beside the entry because the store functions take the
// two separately; teeth only serves Compute, where it turns feed per tooth into feed per
// revolution.
struct Tool {
    ToolStoreEntry entry;
    std::string name;
    int teeth = 2;
};

// A material row. vc and drillVc are cutting speeds in m/min, and fz6 is the feed per tooth in mm
// of a 6 mm tool, which Compute scales with the diameter. depthRatio is a share of the diameter,
// plungeRatio a share of the feed.
struct Material {
    int slot = -1;
    std::string name;
    std::uint32_t colour = 0;
    double vc = 0, fz6 = 0, depthRatio = 0, plungeRatio = 0, drillVc = 0;
};

// Machine limits that hold for all tools and materials. main refuses a table that leaves one of
// them out or gives it as zero or less.
struct Limits {
    double spindleMin = 0, spindleMax = 0, feedMax = 0, plungeMax = 0, depthMax = 0, retract = 0;
};

std::string Trim(const std::string& s)
{
    // The carriage return counts as blank, so a table with Windows line ends reads the same.
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Splits at '|' and trims each part. An empty part between two bars stays as an empty column, but
// nothing is added after a closing bar: "a|b|" gives two columns.
std::vector<std::string> Columns(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string c; std::getline(in, c, '|');)
        out.push_back(Trim(c));
    return out;
}

// Succeeds only if the whole text is one number: "6 mm" fails because reading stops before the
// end, and an empty text fails too. The classic locale keeps the decimal point a point whatever
// the user's settings.
bool Number(const std::string& text, double* out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> *out;
    return !in.fail() && in.eof();
}

// Rounds down to a multiple of step. The 1e-9 makes up for binary fractions: 0.3 / 0.1 comes out
// just below 3 and would otherwise give 0.2.
double Floor(double v, double step) { return std::floor(v / step + 1e-9) * step; }

// The cutting data of one tool in one material (the table's head gives the rules).
CuttingDataValues Compute(const Tool& t, const Material& m, const Limits& lim)
{
    const ToolStoreEntry& e = t.entry;
    const bool drill = e.toolKind == 3;
    const double d = e.diameter;
    const double vc = drill ? m.drillVc : m.vc;
    const double fz = m.fz6 * d / 6.0;
    const double perRev = t.teeth * fz;  // mm per revolution
    // Speed from m/min and a diameter in mm: vc 150 on 6 mm gives 7957.7 rev/min, then held within
    // the spindle's limits. Where the feed would pass its limit, the speed is lowered instead,
    // which keeps the feed per tooth.
    double n = std::clamp(1000.0 * vc / (std::numbers::pi * d), lim.spindleMin, lim.spindleMax);
    if (n * perRev / 60.0 > lim.feedMax)
        n = std::max(lim.spindleMin, lim.feedMax * 60.0 / perRev);
    // Rounded before the feed is worked out, so the feed fits the speed that is stored: 7957.7
    // becomes 7900, and at 0.1 mm per revolution the feed is 13.17, stored as 13.1 mm/s. The min
    // still matters when the lowest spindle speed stops the reduction above.
    n = Floor(n, 100.0);
    const double feed = std::max(0.1, Floor(std::min(n * perRev / 60.0, lim.feedMax), 0.1));
    CuttingDataValues v;
    v.spindleSpeed = n;
    if (drill) {
        v.plungeFeed = std::max(0.1, Floor(std::min(feed, lim.plungeMax), 0.1));
        v.feed = v.plungeFeed;
        // A peck is between half and twice the diameter: with a depthRatio of 0.1, a 6 mm drill
        // pecks 3 mm, not 1.2.
        v.peckStep = std::max(0.05, Floor(d * std::clamp(2.0 * m.depthRatio, 0.5, 2.0), 0.05));
        v.maxDepthPerPass = v.peckStep;
        v.chipBreakDescent = v.peckStep;
        v.chipBreakRetract = lim.retract;
    } else {
        v.feed = feed;
        v.plungeFeed = std::max(0.1, Floor(std::min(feed * m.plungeRatio, lim.plungeMax), 0.1));
        // The smallest of three bounds wins: a depthRatio of 0.5 on 6 mm allows 3 mm, but a depth
        // limit of 2.5 brings it to 2.5.
        v.maxDepthPerPass = std::max(0.05, Floor(std::min({m.depthRatio * d, e.cuttingLength, lim.depthMax}), 0.05));
    }
    return v;
}

int Fail(const std::string& what)
{
    std::fprintf(stderr, "makestores: %s\n", what.c_str());
    return 1;
}

}  // namespace

// Reads and checks the whole table, builds the three store images in memory and saves them last,
// so a refused table leaves existing store files untouched.
int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: makestores <table> <output folder>");
    std::ifstream in(argv[1]);
    if (!in)
        return Fail(std::string("cannot read ") + argv[1]);
    std::vector<Tool> tools;
    std::vector<Material> materials;
    std::map<std::string, double> limits;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> c = Columns(line);
        const std::string where = std::string(argv[1]) + ":" + std::to_string(lineNumber);
        std::vector<double> x;
        // Reads count columns from the given one into x, replacing what x held; a missing column
        // counts as a failure. After several calls in one condition, x holds the last range only,
        // which is why the slot is read again from its text.
        const auto numbers = [&](std::size_t from, std::size_t count) {
            x.assign(count, 0.0);
            for (std::size_t i = 0; i < count; ++i)
                if (from + i >= c.size() || !Number(c[from + i], &x[i]))
                    return false;
            return true;
        };
        if (c[0] == "limit" && c.size() == 3 && numbers(2, 1)) {
            limits[c[1]] = x[0];
        } else if (c[0] == "tool" && c.size() == 10 && numbers(1, 1) && numbers(3, 7)) {
            Tool t;
            t.entry.slot = std::stoi(c[1]);
            t.name = c[2];
            t.entry.toolKind = static_cast<int>(x[0]);
            t.entry.shape = static_cast<int>(x[1]);
            t.entry.diameter = x[2];
            t.entry.angleOrCorner = x[3];
            t.entry.cuttingLength = x[4];
            t.entry.usefulLength = x[5];
            t.teeth = static_cast<int>(x[6]);
            if (t.entry.slot < 0 || t.entry.slot >= kToolStoreSlots || t.teeth < 1 ||
                CheckToolEntry(t.entry, t.name) != StoreRefusal::None)
                return Fail(where + ": a tool the store cannot hold");
            tools.push_back(t);
        } else if (c[0] == "material" && c.size() == 9 && numbers(1, 1)) {
            Material m;
            m.slot = std::stoi(c[1]);
            m.name = c[2];
            std::istringstream rgb(c[3]);
            // 256 is out of range on purpose: with "10 20" the third value is never read, stays
            // 256 and is refused.
            unsigned r = 256, g = 256, b = 256;
            rgb >> r >> g >> b;
            if (r > 255 || g > 255 || b > 255 || !numbers(4, 5))
                return Fail(where + ": a colour is three numbers 0 to 255, then five numbers");
            // Red goes in the lowest byte: 255 128 0 becomes 0x0080FF.
            m.colour = r | g << 8 | b << 16;
            m.vc = x[0], m.fz6 = x[1], m.depthRatio = x[2], m.plungeRatio = x[3], m.drillVc = x[4];
            if (m.slot < 0 || m.slot >= kMaterialStoreSlots || std::min({x[0], x[1], x[2], x[3], x[4]}) <= 0)
                return Fail(where + ": a material the store cannot hold");
            materials.push_back(m);
        } else {
            return Fail(where + ": not a line of the table");
        }
    }
    Limits lim;
    const std::pair<const char*, double*> named[] = {
        {"spindle min (rev/min)", &lim.spindleMin}, {"spindle max (rev/min)", &lim.spindleMax},
        {"feed max (mm/s)", &lim.feedMax},          {"plunge max (mm/s)", &lim.plungeMax},
        {"depth max (mm)", &lim.depthMax},          {"retract (mm)", &lim.retract}};
    // The table must spell each limit exactly as here, unit included.
    for (const auto& [name, value] : named) {
        if (!limits.count(name) || limits[name] <= 0)
            return Fail(std::string("the table gives no limit \"") + name + "\"");
        *value = limits[name];
    }

    // Zero-filled at full file size, so slots the table does not name stay zero, as do the bytes
    // behind the title copied below.
    std::vector<std::uint8_t> toolImage(kToolStoreFileSize, 0), materialImage(kMaterialStoreFileSize, 0),
        cuttingImage(kCuttingDataFileSize, 0);
    const std::string title = "Magasin d'outils";
    std::copy(title.begin(), title.end(), toolImage.begin() + 4);
    for (const Tool& t : tools)
        PutTool(toolImage, t.entry, t.name);
    for (const Material& m : materials) {
        // The check looks at the image filled so far, so each material must be put in before the
        // next is checked; otherwise a repeated name would go unnoticed.
        if (CheckMaterialName(materialImage, m.slot, m.name) != StoreRefusal::None)
            return Fail("material \"" + m.name + "\": a name the store cannot hold, or given twice");
        PutMaterial(materialImage, m.slot, m.name, m.colour);
    }
    // Each pairing of tool and material gets its own record, found by the two slots: 3 tools and 4
    // materials make 12.
    for (const Tool& t : tools)
        for (const Material& m : materials) {
            const CuttingDataValues v = Compute(t, m, lim);
            if (CheckCuttingData(v, t.entry.toolKind) != StoreRefusal::None)
                return Fail("cutting data of \"" + t.name + "\" in \"" + m.name + "\" cannot be stored");
            PutCuttingData(cuttingImage, t.entry.slot, m.slot, v);
        }
    const std::string folder = argv[2];
    const std::pair<const char*, const std::vector<std::uint8_t>*> files[] = {
        {kToolStoreFileName, &toolImage}, {kCuttingDataFileName, &cuttingImage},
        {kMaterialStoreFileName, &materialImage}};
    // Stops at the first file that cannot be saved; those before it in the list are already
    // written.
    for (const auto& [name, image] : files)
        if (!SaveStoreImage(platform::JoinPath(folder, name), *image))
            return Fail("cannot write " + platform::JoinPath(folder, name));
    return 0;
}
