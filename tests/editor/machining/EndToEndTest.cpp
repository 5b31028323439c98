// From the drawing to the machine's listing: a rectangle around two circles
// pocketed with a 3 mm tool, written as a machining file and listed by the
// machine-control core.
#include <gtest/gtest.h>

#include "control/core/PcbFile.h"
#include "control/core/PcbListing.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/PcbFileWriter.h"
#include "MachiningTestSupport.h"
#include "platform/base/Text.h"

using namespace mtest;

TEST(EndToEnd, PocketWrittenAndListed)
{
    SetSetting("Preferences\\Avances", "Retrait", "5.0");
    SetSetting("Preferences\\Avances", "DeltaZSecureForG0", "1.0");
    Drawing d;
    d.doc.SetPathName("/dessins/poche.zpn");
    d.Rectangle(0, 0, 60, 40);
    d.Circle(18, 20, 6);
    d.Circle(42, 20, 6);
    MachiningRecord& r = d.doc.m_machining;
    r.kind = kMachiningInsidePocket;
    r.depth = 3.0;
    r.roughingStepOver = 40.0;
    GiveFlatTool(r, 3.0);
    r.finishingCutting.maxDepthPerPass = 2.0;
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);  // the islands are part of the rectangle's pocket
    // Every tool centre stays a tool radius off the circles (chords of the
    // discretised circles allowed for).
    for (const ToolPass& p : paths[0]->GetPassList(1)->passes)
        for (int i = 0; i < p.GetPointCount(); ++i)
            for (double cx : {18.0, 42.0})
                EXPECT_GE(std::hypot(p.GetPoint(i)[0] - cx, p.GetPoint(i)[1] - 20.0), 7.5 - 5e-3);
    d.doc.GetMachiningOrder().push_back(d.doc.m_lastToolpath);

    const std::string file = TempFile("poche.pcb");
    ASSERT_EQ(WritePcbFile(d.doc, file), 0);
    const std::vector<std::uint8_t> bytes = ReadBytes(file);

    // Read back whole, and written again byte for byte by the core's writer.
    control::PcbReader reader(bytes);
    control::PcbWriter again;
    control::PcbRecord rec;
    int moves = 0;
    std::vector<float> plunges;
    while (!reader.Finished()) {
        ASSERT_EQ(reader.Next(rec), 0);
        again.Write(rec);
        if (rec.type == control::PcbLinear || rec.type == control::PcbRapid)
            ++moves;
        if (rec.type == control::PcbLinear && rec.point.Count() == 1 && rec.point.Has(control::PcbZ))
            plunges.push_back(rec.point.Value(control::PcbZ));
    }
    EXPECT_EQ(again.Bytes(), bytes);
    EXPECT_GT(moves, 50);
    ASSERT_FALSE(plunges.empty());
    EXPECT_EQ(*std::min_element(plunges.begin(), plunges.end()), -3.0f);
    EXPECT_NE(std::find(plunges.begin(), plunges.end(), -2.0f), plunges.end());

    std::string listing;
    ASSERT_EQ(control::FormatPcbListing(bytes.data(), bytes.size(), "poche.pcb", listing), 0);
    const std::string text = platform::Cp1252ToUtf8(listing);
    for (const char* expected : {"*** poche.zpn", "Déf. Outil N°3", "Libellé  : Fraise",
                                 "Diamètre : 3.00 mm", "T 3 (N° outil)",
                                 "Vitesse broche : 18000 t/min", "F 2 mm/s", "F 10 mm/s",
                                 "Début du mode Sans arrêt", "Fin du P.C.B. (OK)"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 3000);
}
