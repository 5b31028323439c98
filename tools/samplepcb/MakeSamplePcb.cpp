// Makes Rastor's sample machining file from the editor's sample drawing, the way a user of the
// editor makes one: the drawing opened, its plate outline and its two holes pocketed (the holes
// stay as islands), the outline then cut out along its outside, both with a flat end mill of the
// tool store the editor finds for a new user, at the cutting values the store gives for the
// material, and the machining file written by the editor's writer.
//     velmar_make_sample_pcb <drawing.zpn> <file.pcb>
// It runs where the editor's root folder holds the shipped stores (in the build tree the
// program sits in editor/outils, below the editor's root); run it for a user without settings
// (scripts/make-sample-pcb does), so that only the suite's defaults count.
#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/PcbFileWriter.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double kToolDiameter = 6.0;  // the flat end mill nearest to it
constexpr double kPocketDepth = 2.0;
constexpr double kCutOutDepth = 4.0;
constexpr double kStepOver = 45.0;  // percent of the diameter

int Fail(const std::string& why)
{
    std::fprintf(stderr, "velmar_make_sample_pcb: %s\n", why.c_str());
    return 1;
}

// Nothing is asked when all goes well: every message is shown and makes the run fail.
class PrintedMessages : public IMessageSink {
public:
    int shown = 0;
    int ShowMessage(int, int buttons, const std::string& text) override
    {
        ++shown;
        std::fprintf(stderr, "velmar_make_sample_pcb: %s\n", text.c_str());
        return buttons == kMbYesNo ? kIdNo : kIdOk;
    }
};

// Selects the closed outline (every entity that is not a full circle, a curve or a text) and,
// with islands, the full circles.
void SelectPlate(CCaoDoc& doc, bool withHoles)
{
    doc.DeselectAll();
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr)
            continue;
        if (e->GetType() == kEntPolyligne)
            doc.SelectEntity(i, false);
        if (const auto* arc = dynamic_cast<const CArcCercle*>(e))
            if (!arc->IsFullCircle() || withHoles)
                doc.SelectEntity(i, false);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <drawing.zpn> <file.pcb>\n", argv[0]);
        return 2;
    }
    GetCaoAppServices().rootFolder = platform::RootFolder();
    CCaoDoc doc;
    PrintedMessages messages;
    doc.SetMessageSink(&messages);
    if (!doc.OnOpenDocument(argv[1]))
        return Fail(std::string("cannot read ") + argv[1]);

    // The tool and the material, from the stores a new user gets.
    ToolStoreEntry tools[kToolStoreSlots];
    if (ReadToolStore(doc, tools) < 0)
        return Fail("no tool store");
    const ToolStoreEntry* tool = nullptr;
    for (const ToolStoreEntry& t : tools)
        if (t.slot >= 0 && t.toolKind == 2 && t.shape == 0 &&
            (tool == nullptr || std::fabs(t.diameter - kToolDiameter) < std::fabs(tool->diameter - kToolDiameter)))
            tool = &t;
    if (tool == nullptr)
        return Fail("no flat end mill in the tool store");
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int materialCount = ReadMaterialStore(doc, materials);
    if (materialCount <= 0)
        return Fail("no material store");
    const MaterialStoreEntry* material = &materials[0];
    for (int i = 0; i < materialCount; ++i)
        if (std::strstr(materials[i].name, "MDF") != nullptr) {
            material = &materials[i];
            break;
        }
    CuttingDataValues cutting;
    if (ReadCuttingData(doc, &cutting, tool->slot, material->slot) != 0)
        return Fail("no cutting data");
    doc.SetMaterialName(platform::Cp1252ToUtf8(material->name));

    struct Machining {
        int kind;
        double depth;
        bool withHoles;
    } const machinings[] = {
        {kMachiningInsidePocket, kPocketDepth, true},
        {kMachiningOutsideContour, kCutOutDepth, false},
    };
    for (const Machining& m : machinings) {
        MachiningRecord& r = doc.m_machining;
        r.kind = m.kind;
        r.depth = m.depth;
        std::memset(r.materialName, 0, sizeof r.materialName);
        std::memcpy(r.materialName, material->name, std::strlen(material->name));
        r.finishingTool = *tool;
        r.finishingCutting = cutting;
        r.roughingCutting.feed = cutting.feed;
        r.roughingStepOver = kStepOver;
        SelectPlate(doc, m.withHoles);
        const int before = doc.m_lastToolpath;
        if (Compute2DMachining(doc) != 0 || doc.m_lastToolpath == before)
            return Fail("the machining was not computed");
        doc.GetMachiningOrder().push_back(doc.m_lastToolpath);
    }
    if (messages.shown != 0)
        return Fail("the machining asked a question");
    if (WritePcbFile(doc, argv[2]) != 0)
        return Fail(std::string("cannot write ") + argv[2]);
    std::printf("%s: tool %d \"%s\" (%.2f mm), material \"%s\"\n", argv[2], tool->slot + 1,
                platform::Cp1252ToUtf8(tool->name).c_str(), tool->diameter,
                platform::Cp1252ToUtf8(material->name).c_str());
    return 0;
}
