// The document object: construction from the settings, the entity store,
// compaction and link validation, the automatic stock, layers, modules and
// the view notifications.
#include "DocTestSupport.h"

#include "editor/entities/Cote2Points.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Texte.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

using namespace testdoc;

namespace {

// Each test builds a document, usually through a fixture that also holds a recording frame, view
// and message box, drives it through its public calls, and then compares its fields and the
// recorded calls with expected values. Entities live in an indexed store and refer to each other
// by index, so many tests add them in a fixed order and use the resulting indices as literals.
// Settings and the module flag belong to the shared application services, not to the document, so
// a test that changes them has to put them back. Settings meant for the constructor must be
// written before the document is created.
std::unique_ptr<CPointCao> MakePoint(double x, double y, double z)
{
    auto p = std::make_unique<CPointCao>();
    const double xyz[3] = {x, y, z};
    p->SetPosition(xyz);
    p->ComputeExtents();
    return p;
}

// Removes the settings written by a test.
struct ScopedSetting {
    std::string section, entry;
    // The parameters are s and e so that section and entry in the body mean the members, which are
    // already filled; s and e have been moved from by then. Real numbers come through this
    // constructor as text, for example "250.5".
    ScopedSetting(std::string s, std::string e, const std::string& value)
        : section(std::move(s)), entry(std::move(e))
    {
        GetCaoAppServices().WriteProfileString(section, entry, value);
    }
    ScopedSetting(std::string s, std::string e, int value) : section(std::move(s)), entry(std::move(e))
    {
        GetCaoAppServices().WriteProfileInt(section, entry, value);
    }
    // The entry is deleted, not put back to an earlier value, so the next document built without
    // this setting sees its default again.
    ~ScopedSetting() { GetCaoAppServices().GetProfile().DeleteValue(section, entry); }
};

}  // namespace

// ---- Construction ----

TEST(CaoDocConstruction, DefaultsWithoutSettings)
{
    // No setting is written first, so the values below are the fallbacks of the constructor. An
    // entry left in the shared profile by another test would show up here.
    DocFixture f;
    CCaoDoc& d = *f.doc;
    EXPECT_DOUBLE_EQ(d.GetStockX(), 100.0);
    EXPECT_DOUBLE_EQ(d.GetStockY(), 100.0);
    EXPECT_DOUBLE_EQ(d.GetStockZ(), 25.0);
    // The last margin is the one above the part in Z and is 1 where the others are 10. This is why
    // the stock tests below add 20 to the X and Y spans but 11 to the Z span.
    const double margins[6] = {10, 10, 10, 10, 10, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(d.m_stockMargins[i], margins[i]) << i;
    EXPECT_DOUBLE_EQ(d.GetGridStep(), 10.0);
    EXPECT_EQ(d.m_gridShown, 1);
    EXPECT_EQ(d.m_magneticGrid, 1);
    EXPECT_EQ(d.m_magneticObjects, 1);
    EXPECT_EQ(d.GetMaterialName(), "");
    EXPECT_DOUBLE_EQ(d.m_drawingDefaults.thickness, 0.35);
    EXPECT_EQ(d.m_textDefaults.layer, 1);
    EXPECT_EQ(d.m_textDefaults.font, "Arial");
    EXPECT_DOUBLE_EQ(d.m_textDefaults.height, 24.0);
    EXPECT_EQ(d.m_hatchDefaults.layer, 3);
    EXPECT_DOUBLE_EQ(d.m_hatchDefaults.thickness, 0.18);
    EXPECT_DOUBLE_EQ(d.m_hatchDefaults.angle, 45.0);
    EXPECT_EQ(d.m_dimensionDefaults.layer, 2);
    EXPECT_EQ(d.m_dimensionDefaults.decimals, 2);
    EXPECT_DOUBLE_EQ(d.m_dimensionDefaults.textHeight, 8.0);
    EXPECT_EQ(d.m_surfaceDefaults.colour, 3);
    EXPECT_EQ(d.m_toolpathDefaults.roughingColour, 1);
    EXPECT_EQ(d.m_toolpathDefaults.finishingColour, 2);
    EXPECT_EQ(d.m_toolpathDefaults.restColour, 3);
    EXPECT_DOUBLE_EQ(d.m_segmentationStep, 0.0025);
    EXPECT_EQ(d.m_3D, 1);
    EXPECT_EQ(d.m_interaction.mode, kModeSelection);
    EXPECT_EQ(d.m_interaction.selectionFilter, 0);
    EXPECT_EQ(d.m_interaction.pointEditIndex, -1);
    EXPECT_EQ(d.m_interaction.lastCreatedIndex, -1);
    EXPECT_EQ(d.m_anchor, 6);
    EXPECT_EQ(d.m_common.colour, -2);
    EXPECT_DOUBLE_EQ(d.m_common.size, -2.0);
    EXPECT_EQ(d.m_memory.currentMachiningIndex, -1);
    EXPECT_DOUBLE_EQ(d.m_labels.characterSize, 24.0);
    // A count of -1 marks an undo slot as free, which differs from a count of 0.
    for (const CListeEntites& slot : d.m_undoSlots)
        EXPECT_EQ(slot.GetCount(), -1);
    for (int i = 0; i < CCaoDoc::kUndoLevels; ++i) {
        EXPECT_EQ(d.m_undoStack[i], nullptr);
        EXPECT_EQ(d.m_redoStack[i], nullptr);
    }
    EXPECT_EQ(d.GetEntityCount(), 0);
    // Nothing is allocated for an empty document; the capacity appears with the first entity.
    EXPECT_EQ(d.GetEntities().GetCapacity(), 0);
    EXPECT_FALSE(d.IsModified());
    // The frame learnt the mode and the drawing attributes with the layer's name.
    ASSERT_FALSE(f.frame.modes.empty());
    EXPECT_EQ(f.frame.modes.front(), 1);
    EXPECT_EQ(f.frame.attrColour, 0);
    EXPECT_DOUBLE_EQ(f.frame.attrThickness, 0.35);
    EXPECT_EQ(f.frame.attrLineType, 0);
    EXPECT_EQ(f.frame.attrLayer, "Dessin");
}

TEST(CaoDocConstruction, ReadsTheSettings)
{
    // The settings stand before the fixture because the document reads them while it is built.
    // Locals are destroyed in reverse order, so the entries are removed after the document has
    // gone.
    ScopedSetting s1("Preferences\\General", "DimBrutX", "250.5");
    ScopedSetting s2("Preferences\\General", "MargeZsup", "2.5");
    ScopedSetting s3("Preferences\\General", "AffichageGrille", 0);
    ScopedSetting s4("Preferences\\Texte", "Bold", 7);  // any non-zero value sets a flag
    ScopedSetting s5("Preferences\\Texte", "Police", "Courier");
    ScopedSetting s6("Preferences\\Texte", "Corps", "12.5");
    ScopedSetting s7("Preferences\\Dessin", "Plan", 3);
    ScopedSetting s8("Preferences\\Avances", "Segmentation", "0.01");
    ScopedSetting s9("Outils et materiaux", "Materiaux_Courant", "Chêne");
    ScopedSetting s10("Preferences\\Cotation", "Nbdec", 4);
    ScopedSetting s11("Preferences\\Toolpath", "CouleurReprise", 9);
    DocFixture f;
    CCaoDoc& d = *f.doc;
    EXPECT_DOUBLE_EQ(d.GetStockX(), 250.5);
    EXPECT_DOUBLE_EQ(d.m_stockMargins[5], 2.5);
    EXPECT_EQ(d.m_gridShown, 0);
    EXPECT_EQ(d.m_textDefaults.bold, 1);
    EXPECT_EQ(d.m_textDefaults.font, "Courier");
    EXPECT_EQ(d.m_drawingDefaults.layer, 3);
    EXPECT_DOUBLE_EQ(d.m_segmentationStep, 0.01);
    EXPECT_EQ(d.GetMaterialName(), "Chêne");
    EXPECT_EQ(d.m_dimensionDefaults.decimals, 4);
    EXPECT_EQ(d.m_toolpathDefaults.restColour, 9);
    // The label sheet takes the text defaults.
    EXPECT_DOUBLE_EQ(d.m_labels.characterSize, 12.5);
    EXPECT_EQ(d.m_labels.font, "Courier");
    // The stored 7 was reduced to 1 on its way in, and the label sheet receives that reduced flag.
    EXPECT_EQ(d.m_labels.style[0], 1);
    // The frame gets the layer by name: Plan is 3, and layer 3 of the default table is "Hachure".
    EXPECT_EQ(f.frame.attrLayer, "Hachure");
}

// A settings text written by hand that is no plain number gives the document what the one
// reader of the settings gives (the number it begins with, else 0), never "nan" nor an
// infinity that the stock fields of File > New would show.
TEST(CaoDocConstruction, StoredTextsThatAreNoNumbersGiveFiniteValues)
{
    // Ties a setting to the document value it feeds, so that one set of texts can be run against
    // each of them. The getter takes a const document, since reading the value must not change it.
    struct Reader {
        const char* section;
        const char* entry;
        std::function<double(const CCaoDoc&)> value;
    };
    const Reader readers[] = {
        {"Preferences\\General", "DimBrutX", [](const CCaoDoc& d) { return d.GetStockX(); }},
        {"Preferences\\General", "DimBrutY", [](const CCaoDoc& d) { return d.GetStockY(); }},
        {"Preferences\\General", "DimBrutZ", [](const CCaoDoc& d) { return d.GetStockZ(); }},
        {"Preferences\\General", "PasGrille", [](const CCaoDoc& d) { return d.GetGridStep(); }},
        {"Preferences\\General", "MargeZsup", [](const CCaoDoc& d) { return d.m_stockMargins[5]; }},
        {"Preferences\\Texte", "Corps", [](const CCaoDoc& d) { return d.m_textDefaults.height; }},
        {"Preferences\\Hachure", "Espacement", [](const CCaoDoc& d) { return d.m_hatchDefaults.spacing; }},
        {"Preferences\\Cotation", "Corps", [](const CCaoDoc& d) { return d.m_dimensionDefaults.textHeight; }},
    };
    // "1e999" is beyond the range of a double and would turn into infinity in a plain conversion,
    // yet 0 is expected. "2500 mm" keeps the number it begins with, 2500.
    const struct {
        const char* stored;
        double value;
    } texts[] = {{"nan", 0.0}, {"-nan", 0.0}, {"inf", 0.0}, {"1e999", 0.0}, {"-1e999", 0.0}, {"2500 mm", 2500.0}};
    for (const Reader& r : readers)
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(r.entry) + " = " + t.stored);
            // Both the setting and the document are made anew for each pair, since the value is
            // taken at construction. With 8 settings and 6 texts that makes 48 documents.
            ScopedSetting s(r.section, r.entry, t.stored);
            DocFixture f;
            // Exact comparison is intended: a NaN compares unequal to everything, so it could not
            // slip through here.
            EXPECT_EQ(r.value(*f.doc), t.value);
            // The segmentation step is read again when the setting changes.
            f.doc->ApplySegmentationSetting();
            EXPECT_TRUE(std::isfinite(f.doc->m_segmentationStep));
        }
}

TEST(CaoDocConstruction, DestructionDisablesThePropertyBar)
{
    RecordingFrame frame;
    // The default frame is set before the document exists so that the document picks it up. The
    // inner block ends the document while the frame is still alive, and the default is then set
    // back to null so that no later document gets a pointer to this local frame.
    CCaoDoc::SetDefaultMainFrame(&frame);
    { CCaoDoc doc; }
    CCaoDoc::SetDefaultMainFrame(nullptr);
    EXPECT_EQ(frame.barDisabled, 1);
}

// ---- Adding entities ----

TEST(CaoDocStore, CapacityStartsAt100AndDoublesWithTheUndoSlots)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakePoint(0, 0, 0));
    EXPECT_EQ(d.GetEntities().GetCapacity(), 100);
    for (const CListeEntites& slot : d.m_undoSlots) {
        EXPECT_EQ(slot.GetCapacity(), 100);
        EXPECT_EQ(slot.GetCount(), -1);  // still free
    }
    // A step in use keeps its copies when the store grows.
    CListeEntites& slot = d.m_undoSlots[0];
    // Makes slot 0 look like a step in use: one entity counted, with its copy at index 0.
    slot.SetCount(1);
    auto copy = d.CloneEntity(d.GetEntity(0));
    // The raw pointer is kept because ownership passes to the slot on the next line; it serves to
    // recognise the same object after the store has grown.
    CEntite* kept = copy.get();
    ASSERT_TRUE(slot.SetAt(0, std::move(copy)));
    // Indices 1 to 99 fill the store to exactly 100 without growing it. The next add is the 101st
    // entity and doubles the capacity to 200.
    for (int i = 1; i < 100; ++i)
        d.AddEntity(MakePoint(i, 0, 0));
    EXPECT_EQ(d.GetEntities().GetCapacity(), 100);
    d.AddEntity(MakePoint(100, 0, 0));
    EXPECT_EQ(d.GetEntityCount(), 101);
    EXPECT_EQ(d.GetEntities().GetCapacity(), 200);
    for (const CListeEntites& s : d.m_undoSlots)
        EXPECT_EQ(s.GetCapacity(), 200);
    // The same address proves that growing carried the copy over and did not clone or drop it.
    EXPECT_EQ(slot.GetAt(0), kept);
    EXPECT_EQ(slot.GetCount(), 1);
    EXPECT_EQ(d.m_undoSlots[1].GetCount(), -1);
    // The places after the copy must be null, including the new ones from 100 to 199, since a
    // leftover pointer there would be taken for a saved entity.
    for (int i = 1; i < 200; ++i)
        EXPECT_EQ(slot.GetAt(i), nullptr) << i;
}

TEST(CaoDocStore, AddGivesIdDateAndTellsTheViews)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // Starting from 41 shows that ids come from the counter and not from the index: indices 0 and
    // 1 get ids 41 and 42, and the counter stops at 43.
    d.GetProperties().nextId = 41;
    // Drops what was recorded so far, so the exact comparison below sees the two adds alone.
    f.view.calls.clear();
    const int i0 = d.AddEntity(MakePoint(0, 0, 0));
    const int i1 = d.AddEntity(MakePoint(1, 0, 0));
    EXPECT_EQ(i0, 0);
    EXPECT_EQ(i1, 1);
    EXPECT_EQ(d.GetEntity(0)->GetId(), 41);
    EXPECT_EQ(d.GetEntity(1)->GetId(), 42);
    EXPECT_EQ(d.GetProperties().nextId, 43);
    EXPECT_GT(d.GetEntity(0)->GetDate(), 40000.0);
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(f.view.calls, (std::vector<std::string>{"entity 0", "redraw", "entity 1", "redraw"}));
    // A null entity is refused with -1 and takes no place in the store.
    EXPECT_EQ(d.AddEntity(std::unique_ptr<CEntite>()), -1);
    EXPECT_EQ(d.GetEntityCount(), 2);
}

TEST(CaoDocStore, LastCreatedOnlyWhileADrawingToolIsActive)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // The document starts in selection mode, which is not a drawing tool, so this add leaves the
    // index at -1.
    d.AddEntity(MakePoint(0, 0, 0));
    EXPECT_EQ(d.m_interaction.lastCreatedIndex, -1);
    d.m_interaction.mode = kModePolylineTool;
    d.AddEntity(MakePoint(0, 0, 0));
    EXPECT_EQ(d.m_interaction.lastCreatedIndex, 1);
    // Zooming is a mode other than selection but draws nothing. The third entity gets index 2,
    // while the last created index stays at 1 from the polyline tool.
    d.m_interaction.mode = kModeZoomWindow;
    d.AddEntity(MakePoint(0, 0, 0));
    EXPECT_EQ(d.m_interaction.lastCreatedIndex, 1);
}

TEST(CaoDocStore, AHatchingTooDenseToDrawIsRefusedWithAMessage)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakeSquare(0, 0, 10));
    // Adding the square set the flag. It is cleared so that the check after the refusal can tell
    // whether the refused hatching touched it.
    d.SetModifiedFlag(false);
    auto hatching = [](double spacing) {
        auto h = std::make_unique<CHachure>();
        // Five points of three coordinates: the corners of a 10 by 10 square with the first one
        // repeated to close the loop.
        const double p[] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0};
        h->AddLoop(5, p);
        h->SetSpacing(spacing);
        return h;
    };
    // Across a side of 10, a spacing of 1e-6 means around ten million lines, against about twenty
    // for the 0.5 used below.
    EXPECT_EQ(d.AddEntity(hatching(1e-6)), -1);
    EXPECT_EQ(f.messages.ids, std::vector<int>{CCaoDoc::kMsgHatchingTooDense});
    EXPECT_FALSE(f.messages.texts[0].empty());
    EXPECT_EQ(d.GetEntityCount(), 1);
    EXPECT_FALSE(d.IsModified());

    EXPECT_EQ(d.AddEntity(hatching(0.5)), 1);  // a drawable one goes in
    EXPECT_EQ(f.messages.ids.size(), 1u);
}

TEST(CaoDocStore, CategoryDefaults)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // The order of the values is colour, line type, layer, thickness, as the checks on the point
    // show. The surface defaults below use the same order.
    d.m_drawingDefaults = {4, 2, 5, 0.5};
    d.m_textDefaults.colour = 6;
    d.m_textDefaults.layer = 7;
    d.m_textDefaults.thickness = 0.7;
    d.m_hatchDefaults.colour = 8;
    d.m_hatchDefaults.lineType = 1;
    d.m_dimensionDefaults.colour = 9;
    d.m_dimensionDefaults.decimals = 3;
    d.m_surfaceDefaults = {10, 1, 2, 0.25};
    // Three colours come first, for roughing, finishing and rest passes, followed by line type 2,
    // layer 4 and the thickness.
    d.m_toolpathDefaults = {11, 12, 13, 2, 4, 0.18};

    const CEntite& point = *d.GetEntity(d.AddEntity(MakePoint(0, 0, 0)));
    EXPECT_EQ(point.GetColour(), 4);
    EXPECT_EQ(point.GetLineType(), 2);
    EXPECT_EQ(point.GetLayer(), 5);
    EXPECT_DOUBLE_EQ(point.GetThickness(), 0.5);

    auto text = std::make_unique<CTexte>();
    // Set to a value other than 0 beforehand, so that the check can see the document overwrite it.
    text->SetLineType(2);
    const CEntite& t = *d.GetEntity(d.AddEntity(std::move(text)));
    EXPECT_EQ(t.GetColour(), 6);
    EXPECT_EQ(t.GetLineType(), 0);  // a text always gets line type 0
    EXPECT_EQ(t.GetLayer(), 7);
    EXPECT_DOUBLE_EQ(t.GetThickness(), 0.7);

    const CEntite& h = *d.GetEntity(d.AddEntity(std::make_unique<CHachure>()));
    EXPECT_EQ(h.GetColour(), 8);
    EXPECT_EQ(h.GetLineType(), 1);
    // The hatch layer was not changed above, so the built-in default of 3 applies, as does layer 2
    // for the dimension below.
    EXPECT_EQ(h.GetLayer(), 3);

    auto dim = std::make_unique<CCote2Points>();
    dim->SetLineType(1);
    auto& c = static_cast<CCote2Points&>(*d.GetEntity(d.AddEntity(std::move(dim))));
    EXPECT_EQ(c.GetColour(), 9);
    EXPECT_EQ(c.GetLineType(), 1);  // a dimension keeps its own line type
    EXPECT_EQ(c.GetDecimals(), 3);
    EXPECT_EQ(c.GetLayer(), 2);

    const CEntite& s = *d.GetEntity(d.AddEntity(std::make_unique<CSurfacePlane>()));
    EXPECT_EQ(s.GetColour(), 10);
    EXPECT_EQ(s.GetLineType(), 1);
    EXPECT_EQ(s.GetLayer(), 2);
    EXPECT_DOUBLE_EQ(s.GetThickness(), 0.25);

    auto& path = static_cast<CTrajectoire3D&>(*d.GetEntity(d.AddEntity(std::make_unique<CTrajectoire3D>())));
    EXPECT_EQ(path.GetPassColour(0), 11);
    EXPECT_EQ(path.GetPassColour(1), 12);
    EXPECT_EQ(path.GetPassColour(2), 13);
    // A toolpath has a colour per pass, and its general colour is that of the first one, the
    // roughing pass.
    EXPECT_EQ(path.GetColour(), 11);
    EXPECT_EQ(path.GetLineType(), 2);
    EXPECT_EQ(path.GetLayer(), 4);
}

// ---- Compaction ----

TEST(CaoDocCompaction, RenumbersEveryStoredIndex)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // 0 point, 1 surface (deleted), 2 surface, 3 point (deleted), 4 point,
    // 5 group {2, 4}, 6 id list {0, 3, 4}, 7 toolpath on surfaces {1, 2}.
    d.AddEntity(MakePoint(0, 0, 0));
    d.AddEntity(std::make_unique<CSurfacePlane>());
    d.AddEntity(std::make_unique<CSurfacePlane>());
    d.AddEntity(MakePoint(3, 0, 0));
    d.AddEntity(MakePoint(4, 0, 0));
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {2, 4};
    group->SetMembers(2, members);
    d.AddEntity(std::move(group));
    // Membership is held on both sides, in the member list of the group and as a group index in
    // the entity. Both are set here because compaction has to renumber both.
    d.GetEntity(2)->SetGroupIndex(5);
    d.GetEntity(4)->SetGroupIndex(5);
    auto ids = std::make_unique<CListeIds>();
    const int listed[3] = {0, 3, 4};
    ids->SetIds(3, listed);
    d.AddEntity(std::move(ids));
    auto path = std::make_unique<CTrajectoire3D>();
    const std::int32_t surfaces[2] = {1, 2};
    path->SetSurfaces(2, surfaces);
    d.AddEntity(std::move(path));
    d.GetMachiningOrder() = {7};
    // The id stays with an entity when its index changes, so it can prove later which entity ended
    // up at a given place.
    const int id4 = d.GetEntity(4)->GetId();

    // Deleting only marks the entity and shifts nothing, so index 3 on the next line still means
    // the original point 3. The indices move in CompactEntities.
    d.DeleteEntity(1);
    d.DeleteEntity(3);
    // Eight entities less two leave six. The survivors move as follows: 0 stays, 2 becomes 1, 4
    // becomes 2, the group 5 becomes 3, the id list 6 becomes 4 and the toolpath 7 becomes 5.
    EXPECT_EQ(d.CompactEntities(), 6);
    ASSERT_EQ(d.GetEntityCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_GT(d.GetEntity(i)->GetType(), 0) << i;
    EXPECT_EQ(d.GetEntity(2)->GetId(), id4);  // entity 4 is now 2
    const auto& g = static_cast<const CGroupe&>(*d.GetEntity(3));
    ASSERT_EQ(g.GetCount(), 2);
    EXPECT_EQ(g.GetMembers()[0], 1);
    EXPECT_EQ(g.GetMembers()[1], 2);
    EXPECT_EQ(d.GetEntity(1)->GetGroupIndex(), 3);
    EXPECT_EQ(d.GetEntity(2)->GetGroupIndex(), 3);
    const auto& l = static_cast<const CListeIds&>(*d.GetEntity(4));
    // The list {0, 3, 4} loses the deleted 3, and its 4 becomes 2, which gives {0, 2}.
    ASSERT_EQ(l.GetCount(), 2);
    EXPECT_EQ(l.GetIds()[0], 0);
    EXPECT_EQ(l.GetIds()[1], 2);
    const auto& p = static_cast<const CTrajectoire3D&>(*d.GetEntity(5));
    // Of the surfaces {1, 2} the first was deleted; the second is kept under its new index 1.
    ASSERT_EQ(p.GetSurfaceCount(), 1);
    EXPECT_EQ(p.GetSurfaceIndices()[0], 1);
    EXPECT_EQ(d.GetMachiningOrder(), (std::vector<std::int32_t>{5}));
    EXPECT_EQ(d.m_deletedCount, 0);
}

TEST(CaoDocCompaction, NextIdWrittenIsNeverReused)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    for (int i = 0; i < 5; ++i)
        d.AddEntity(MakePoint(i, 0, 0));
    d.DeleteEntity(4);  // the highest id goes
    d.DeleteEntity(0);
    d.CompactEntities();
    ASSERT_EQ(d.GetEntityCount(), 3);
    platform::Archive ar;
    ASSERT_EQ(WriteDrawingFile(d.GetDrawing(), ar), kDrawingFileOk);
    // ids 1..5 were given; 2, 3, 4 remain: the next one is max(3, 4) + 1.
    EXPECT_EQ(d.GetProperties().entityCount, 3);
    EXPECT_EQ(d.GetProperties().nextId, 5);
    // An id larger than the count decides.
    d.GetEntity(0)->SetId(90);
    platform::Archive ar2;
    ASSERT_EQ(WriteDrawingFile(d.GetDrawing(), ar2), kDrawingFileOk);
    EXPECT_EQ(d.GetProperties().nextId, 91);
}

TEST(CaoDocCompaction, KeepsInteractionIndicesPointingAtTheSameEntities)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    for (int i = 0; i < 4; ++i)
        d.AddEntity(MakePoint(i, 0, 0));
    // Both indices are set by hand, because adding points in selection mode leaves them at -1.
    d.m_interaction.lastCreatedIndex = 3;
    d.m_interaction.pointEditIndex = 1;
    d.DeleteEntity(1);
    d.DeleteEntity(2);
    d.CompactEntities();
    // With 1 and 2 removed, entity 3 moves down to 1 and the index follows it. The index that
    // pointed at the deleted entity 1 becomes -1 rather than sliding on to a neighbour.
    EXPECT_EQ(d.m_interaction.lastCreatedIndex, 1);
    EXPECT_EQ(d.m_interaction.pointEditIndex, -1);
}

// ---- Link validation ----

TEST(CaoDocValidation, RepairsGroupMembership)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // 0 member, 1 deleted member, 2 member of another group, 3 group {0, 1, 2, 40},
    // 4 point that claims group 3, 5 group {2}.
    for (int i = 0; i < 3; ++i)
        d.AddEntity(MakePoint(i, 0, 0));
    auto g = std::make_unique<CGroupe>();
    // Only member 0 is sound: 1 will be deleted, 2 names another group as its own, and 40 is
    // beyond the end of the store.
    const int members[4] = {0, 1, 2, 40};
    g->SetMembers(4, members);
    d.AddEntity(std::move(g));
    d.AddEntity(MakePoint(4, 0, 0));
    auto other = std::make_unique<CGroupe>();
    const int two = 2;
    other->SetMembers(1, &two);
    d.AddEntity(std::move(other));
    d.GetEntity(0)->SetGroupIndex(3);
    d.GetEntity(1)->SetGroupIndex(3);
    d.GetEntity(1)->MarkDeleted();
    // Two groups list entity 2. Its own group index decides, so group 5 keeps it and group 3 loses
    // it.
    d.GetEntity(2)->SetGroupIndex(5);
    d.GetEntity(4)->SetGroupIndex(3);
    d.SetModifiedFlag(false);

    // The return value is 0 although repairs were made; what tells of them is the modified flag,
    // cleared just above and checked at the end.
    EXPECT_EQ(d.ValidateEntityLinks(), 0);
    const auto& group = static_cast<const CGroupe&>(*d.GetEntity(3));
    ASSERT_EQ(group.GetCount(), 1);
    EXPECT_EQ(group.GetMembers()[0], 0);
    // Point 4 names group 3, but the group does not list it. The claim is dropped and the point is
    // not added to the group, so membership needs both sides to agree.
    EXPECT_EQ(d.GetEntity(4)->GetGroupIndex(), -1);
    EXPECT_EQ(d.GetEntity(2)->GetGroupIndex(), 5);
    EXPECT_EQ(static_cast<const CGroupe&>(*d.GetEntity(5)).GetCount(), 1);
    EXPECT_TRUE(d.IsModified());
}

TEST(CaoDocValidation, DeletesDegenerateEntitiesAndCleansTheMachiningOrder)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    auto arc = std::make_unique<CArcCercle>();
    arc->SetRadius(0.0);
    d.AddEntity(std::move(arc));
    d.AddEntity(std::make_unique<CTrajectoire3D>());
    d.AddEntity(MakePoint(0, 0, 0));
    // Of these, 1 is a toolpath and stays, 2 is a point and cannot be machined, and 17 is outside
    // the store.
    d.GetMachiningOrder() = {1, 2, 17};
    EXPECT_EQ(d.ValidateEntity(0), -1);
    d.ValidateEntityLinks();
    EXPECT_TRUE(d.GetEntity(0)->IsDeleted());
    // Once marked deleted, the zero-radius arc no longer counts as an error, so a second
    // validation finds nothing to do.
    EXPECT_EQ(d.ValidateEntity(0), 0);
    EXPECT_FALSE(d.GetEntity(2)->IsDeleted());
    EXPECT_EQ(d.GetMachiningOrder(), (std::vector<std::int32_t>{1}));
}

// ---- Automatic stock ----

class CaoDocStock : public ::testing::Test {
protected:
    DocFixture f;
    // Members are initialised in the order they are declared, so the fixture has to stand before
    // this reference to its document.
    CCaoDoc& d = *f.doc;
    // A box drawn as a polyline between two corners.
    void AddBox(double x0, double y0, double z0, double x1, double y1, double z1)
    {
        // Two opposite corners are enough, since the stock is worked out from the extents and the
        // diagonal has the same extents as the box.
        d.AddEntity(MakePolyline({x0, y0, z0, x1, y1, z1}));
    }
    // Joins the boxes of the entities into one, stored as minimum and maximum per axis: X in 0 and
    // 1, Y in 2 and 3, Z in 4 and 5. It reads the boxes as the entities hold them. The first
    // entity sets the starting values, since starting from zeros would wrongly pull the origin
    // into the result; with no entity the zeros are returned.
    std::array<double, 6> Extents()
    {
        double box[6] = {0};
        bool first = true;
        for (int i = 0; i < d.GetEntityCount(); ++i) {
            const double* x = d.GetEntity(i)->GetExtents();
            for (int a = 0; a < 3; ++a) {
                box[2 * a] = first ? x[2 * a] : std::min(box[2 * a], x[2 * a]);
                box[2 * a + 1] = first ? x[2 * a + 1] : std::max(box[2 * a + 1], x[2 * a + 1]);
            }
            first = false;
        }
        return {box[0], box[1], box[2], box[3], box[4], box[5]};
    }
};

TEST_F(CaoDocStock, EmptyDrawingChangesNothing)
{
    EXPECT_EQ(d.ComputeExtentsAndStock(), 0);
    EXPECT_DOUBLE_EQ(d.GetStockX(), 100.0);
}

TEST_F(CaoDocStock, UsesCurrentGeometryOfEntitiesNotYetDrawn)
{
    AddBox(0, 0, 0, 50, 20, 5);
    // A transform changes the geometry; the cached box is refreshed only by a draw or here.
    const double twice[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d.GetEntity(0)->Transform(twice);
    ASSERT_EQ(d.ComputeExtentsAndStock(), 0);
    EXPECT_DOUBLE_EQ(d.GetStockX(), 100.0 + 20.0);
    EXPECT_DOUBLE_EQ(d.GetStockY(), 40.0 + 20.0);
}

TEST_F(CaoDocStock, RefusesDrawingsTooBig)
{
    struct Case {
        double dx, dy, dz;
    };
    // Spans without margins: 1180 x 1180 x 1189 gives 1200 x 1200 x 1200;
    // 5980 x 80 x 9 gives 6000 x 100 x 20.
    for (Case c : {Case{1180, 1180, 1189}, Case{5980, 80, 9}, Case{80, 5990, 9}}) {
        DocFixture g;
        g.doc->AddEntity(MakePolyline({0, 0, 0, c.dx, c.dy, c.dz}));
        EXPECT_EQ(g.doc->ComputeExtentsAndStock(), -1) << c.dx;
        EXPECT_DOUBLE_EQ(g.doc->GetStockX(), 100.0);
        // The corner is still at 0 and not at the margin of 10, so a refusal leaves the geometry
        // in place as well as the stock.
        EXPECT_DOUBLE_EQ(g.doc->GetEntity(0)->GetExtents()[0], 0.0);
    }
}

TEST_F(CaoDocStock, TranslatesToTheMarginsAndTruncatesTheSize)
{
    AddBox(5, 7, 3, 85.129, 57, 8);
    ASSERT_EQ(d.ComputeExtentsAndStock(), 0);
    // 80.129 + 20 -> 100.12 (truncated, not rounded); 50 + 20; 5 + 11.
    EXPECT_DOUBLE_EQ(d.GetStockX(), 100.12);
    EXPECT_DOUBLE_EQ(d.GetStockY(), 70.0);
    EXPECT_DOUBLE_EQ(d.GetStockZ(), 16.0);
    const auto box = Extents();
    // The corner goes to the margins, X from 5 to 10 and Y from 7 to 10. In Z it is the top that
    // is placed: it goes from 8 to -1, which puts the upper face of the stock at 0 with the margin
    // of 1 above the part.
    EXPECT_NEAR(box[0], 10.0, 1e-9);
    EXPECT_NEAR(box[2], 10.0, 1e-9);
    EXPECT_NEAR(box[5], -1.0, 1e-9);
    EXPECT_TRUE(d.IsModified());
    EXPECT_NE(d.m_undoStack[0], nullptr);  // the translation is one undo step
    // The views rebuilt the stock outline before the grid.
    const auto outline = std::find(f.view.calls.begin(), f.view.calls.end(), "outline");
    const auto grid = std::find(f.view.calls.begin(), f.view.calls.end(), "grid");
    // A missing "outline" would make the search return the end, and the comparison would then fail
    // too.
    EXPECT_LT(outline, grid);
}

TEST_F(CaoDocStock, ReorientsATallDrawing)
{
    AddBox(0, 0, 0, 100, 50, 2000);
    ASSERT_EQ(d.ComputeExtentsAndStock(), 0);
    // The part is laid down: the Z span of 2000 goes to X, the X span of 100 to Y and the Y span
    // of 50 to Z. The margins stay with the axes of the stock, giving 2000 + 20, 100 + 20 and 50 +
    // 11.
    EXPECT_DOUBLE_EQ(d.GetStockX(), 2020.0);  // the Z span with the X margins
    EXPECT_DOUBLE_EQ(d.GetStockY(), 120.0);
    EXPECT_DOUBLE_EQ(d.GetStockZ(), 61.0);
    const auto box = Extents();
    EXPECT_NEAR(box[1] - box[0], 2000.0, 1e-9);
    EXPECT_NEAR(box[3] - box[2], 100.0, 1e-9);
    EXPECT_NEAR(box[5] - box[4], 50.0, 1e-9);
    EXPECT_NEAR(box[0], 10.0, 1e-9);
    EXPECT_NEAR(box[2], 10.0, 1e-9);
    EXPECT_NEAR(box[5], -1.0, 1e-9);
    ASSERT_NE(d.m_undoStack[0], nullptr);  // one undo step, like the translation
    EXPECT_NE(d.m_undoStack[0]->GetAt(0), nullptr);
}

TEST_F(CaoDocStock, ReorientationTableAndHighestPoint)
{
    struct Case {
        double dx, dy, dz;
        double sx, sy, sz;  // expected spans after
    };
    // Margins 0 but 2 above: the last two cases reach the rows whose three
    // candidates cannot all exceed 1000 only through the Z margin.
    const Case cases[] = {
        {3000, 100, 2000, 3000, 2000, 100},   // dx > dy, dx > dz, not dy > dz
        {1500, 800, 1100, 1500, 1100, 800},   // the same row
        {2000, 100, 3000, 3000, 2000, 100},   // dx > dy, not dx > dz
        {100, 2000, 3000, 3000, 2000, 100},   // not dx > dy, not dy > dz
        {900, 3000, 1050, 3000, 1050, 900},   // not dx > dy, dy > dz, not dx > dz
        {1000, 3000, 999, 3000, 1000, 999},   // not dx > dy, dy > dz, dx > dz
        {3000, 1000, 999, 3000, 1000, 999},   // dx > dy > dz
    };
    for (const Case& c : cases) {
        DocFixture g;
        // With the side margins at 0 the stock in X equals the span itself, and in Z it is the
        // span plus 2, so the checks can use the table directly.
        g.doc->m_stockMargins[0] = g.doc->m_stockMargins[3] = 0.0;
        g.doc->m_stockMargins[1] = g.doc->m_stockMargins[4] = 0.0;
        g.doc->m_stockMargins[2] = 0.0;
        g.doc->m_stockMargins[5] = 2.0;
        // A zig-zag whose corners are not on one diagonal, so that a mirror
        // would show in the points.
        g.doc->AddEntity(MakePolyline({1, 2, 3, 1 + c.dx, 2, 3, 1 + c.dx, 2 + c.dy, 3 + c.dz}));
        ASSERT_EQ(g.doc->ComputeExtentsAndStock(), 0) << c.dx << " " << c.dy << " " << c.dz;
        const double* x = g.doc->GetEntity(0)->GetExtents();
        EXPECT_NEAR(x[1] - x[0], c.sx, 1e-9) << c.dx;
        EXPECT_NEAR(x[3] - x[2], c.sy, 1e-9) << c.dx;
        EXPECT_NEAR(x[5] - x[4], c.sz, 1e-9) << c.dx;
        EXPECT_NEAR(x[0], 0.0, 1e-9);
        EXPECT_NEAR(x[2], 0.0, 1e-9);
        EXPECT_NEAR(x[5], -2.0, 1e-9);
        EXPECT_DOUBLE_EQ(g.doc->GetStockX(), c.sx);
        EXPECT_DOUBLE_EQ(g.doc->GetStockZ(), c.sz + 2.0);
    }
}

// ---- Layers ----

TEST(CaoDocLayers, EnsureVisibleAsksAndObeys)
{
    // One row is a set of hidden layers with the user's answer and the expected outcome. The
    // message is 30108 for a single hidden layer and 30109 for several. Yes shows them, No leaves
    // them hidden but still lets the caller go on with 0, and Cancel gives -1.
    struct Case {
        std::vector<int> hidden;  // marked and hidden layers
        int answer;
        int expectedId;  // 0: no question
        int result;
        bool shownAfter;
    };
    const Case cases[] = {
        {{}, kIdYes, 0, 0, true},
        {{2}, kIdYes, 30108, 0, true},
        {{2}, kIdNo, 30108, 0, false},
        {{2}, kIdCancel, 30108, -1, false},
        {{2, 5}, kIdYes, 30109, 0, true},
        {{2, 5}, kIdCancel, 30109, -1, false},
    };
    for (const Case& c : cases) {
        DocFixture f;
        CCaoDoc& d = *f.doc;
        // The marks have to be cleared before marking, as they would otherwise add up with earlier
        // ones.
        d.ClearNeededLayers();
        d.MarkNeededLayer(0);  // visible: never asked about
        for (int l : c.hidden) {
            d.SetLayerVisible(l, false);
            d.MarkNeededLayer(l);
        }
        // The answer is queued before the call, because the question is asked and answered inside
        // EnsureLayersVisible.
        f.messages.answers.push_back(c.answer);
        EXPECT_EQ(d.EnsureLayersVisible(), c.result);
        // Without a hidden layer the queued answer is simply left unused, and there is no message
        // to check.
        if (c.expectedId == 0) {
            EXPECT_TRUE(f.messages.ids.empty());
            continue;
        }
        ASSERT_EQ(f.messages.ids.size(), 1u);
        EXPECT_EQ(f.messages.ids[0], c.expectedId);
        for (int l : c.hidden)
            EXPECT_EQ(d.IsLayerVisible(l), c.shownAfter) << l;
    }
}

TEST(CaoDocLayers, QuestionNamesTheLayer)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.SetLayerVisible(2, false);
    d.ClearNeededLayers();
    d.MarkNeededLayer(2);
    d.EnsureLayersVisible();
    ASSERT_EQ(f.messages.texts.size(), 1u);
    // In the literal, three backslashes and a quote stand for one backslash followed by a quote,
    // so both characters are part of the expected message.
    EXPECT_EQ(f.messages.texts[0], "le plan \\\"Cote\\\" n'est pas visible,\nvoulez vous le rendre visible ?");
}

TEST(CaoDocLayers, AutomaticDisplayShowsSilently)
{
    ScopedSetting auto1("Preferences\\Avances", "AffichePlanAuto", 1);
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.SetLayerVisible(1, false);
    d.SetLayerVisible(4, false);
    // Hiding comes first and marking second, but the order between them does not matter; the
    // layers are looked at when EnsureLayersVisible runs. Without the setting, two hidden layers
    // would raise question 30109.
    d.ClearNeededLayers();
    d.MarkNeededLayer(1);
    d.MarkNeededLayer(4);
    EXPECT_EQ(d.EnsureLayersVisible(), 0);
    EXPECT_TRUE(f.messages.ids.empty());
    EXPECT_TRUE(d.IsLayerVisible(1));
    EXPECT_TRUE(d.IsLayerVisible(4));
}

TEST(CaoDocLayers, MarksFollowTheLayerCount)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.ClearNeededLayers();
    // The table of marks is sized by ClearNeededLayers from the current layers, 8 by default.
    // After a layer is added it has to be called again before index 8 can be marked.
    EXPECT_EQ(d.m_neededLayers.size(), 8u);
    d.GetProperties().layers.push_back({"Neuf", 0});
    d.ClearNeededLayers();
    ASSERT_EQ(d.m_neededLayers.size(), 9u);
    d.MarkNeededLayer(8);
    d.MarkNeededLayer(40);  // outside the table: ignored
    f.messages.answers.push_back(kIdYes);
    EXPECT_EQ(d.EnsureLayersVisible(), 0);
    EXPECT_TRUE(d.IsLayerVisible(8));
}

// ---- Modules, 2D/3D, grid, origin, views ----

TEST(CaoDocModules, ModuleCommandsSetTheApplicationFlag)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    DocCmdUI fao, cao;
    // The module is a flag of the application, 1 after this command and 0 after OnModuleCao. The
    // test ends on 0, which leaves the shared flag as the other tests need it.
    d.OnModuleFao();
    EXPECT_EQ(GetCaoAppServices().moduleFlag, 1);
    d.OnUpdateModuleFao(fao);
    d.OnUpdateModuleCao(cao);
    EXPECT_EQ(fao.check, 1);
    EXPECT_EQ(cao.check, 0);
    EXPECT_EQ(f.frame.menuRefreshes, 1);
    d.OnModuleCao();
    EXPECT_EQ(GetCaoAppServices().moduleFlag, 0);
    d.OnUpdateModuleFao(fao);
    d.OnUpdateModuleCao(cao);
    EXPECT_EQ(fao.check, 0);
    EXPECT_EQ(cao.check, 1);
    DocCmdUI debug;
    d.OnUpdateDebug(debug);
    EXPECT_FALSE(debug.enabled);
}

TEST(CaoDocModules, Leaving3DCancelsCopyZ)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // Sets up a copy of Z in progress: the snap mode together with the flag and value of the third
    // axis. Leaving 3D has to clear all three, since a flag left on would go on holding Z.
    d.m_interaction.snapMode = kSnapCopyZ;
    d.m_interaction.constraintFlags[2] = 1;
    d.m_interaction.constraintValues[2] = 12.0;
    d.OnToggle3D();
    EXPECT_EQ(d.m_3D, 0);
    EXPECT_EQ(d.m_interaction.snapMode, kSnapNone);
    EXPECT_EQ(d.m_interaction.constraintFlags[2], 0);
    EXPECT_DOUBLE_EQ(d.m_interaction.constraintValues[2], -1000000.0);
    // A copy of X does not depend on the third axis, so switching back to 3D leaves it alone.
    d.m_interaction.snapMode = kSnapCopyX;
    d.OnToggle3D();
    EXPECT_EQ(d.m_3D, 1);
    EXPECT_EQ(d.m_interaction.snapMode, kSnapCopyX);
    // Message 30092 belongs to leaving 3D and 30091 to coming back, in the order of the two
    // toggles.
    EXPECT_EQ(f.messages.ids, (std::vector<int>{30092, 30091}));
    DocCmdUI ui;
    d.OnUpdateToggle3D(ui);
    EXPECT_EQ(ui.check, 1);
}

TEST(CaoDocModules, GridOriginAndViewNotifications)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.OnToggleGrid();
    EXPECT_EQ(d.m_gridShown, 0);
    DocCmdUI ui;
    d.OnUpdateToggleGrid(ui);
    EXPECT_EQ(ui.check, 0);

    // SetOrigin takes two coordinates. Z is given a value beforehand to show that it is kept,
    // whereas the reset further down clears it as well.
    d.m_origin[2] = 5.0;
    const double xy[2] = {12.0, 34.0};
    f.view.calls.clear();
    d.SetOrigin(xy);
    EXPECT_DOUBLE_EQ(d.m_origin[0], 12.0);
    EXPECT_DOUBLE_EQ(d.m_origin[1], 34.0);
    EXPECT_DOUBLE_EQ(d.m_origin[2], 5.0);
    EXPECT_EQ(f.view.calls, (std::vector<std::string>{"grid", "redraw"}));
    d.OnResetOrigin();
    EXPECT_DOUBLE_EQ(d.m_origin[0], 0.0);
    EXPECT_DOUBLE_EQ(d.m_origin[2], 0.0);
    EXPECT_FALSE(d.IsModified());  // moving the origin does not modify the drawing

    f.view.calls.clear();
    // While this flag is set, UpdateViews sends nothing at all; it has to be cleared again before
    // OnRefresh can reach the view.
    d.m_viewRedrawSuspended = 1;
    d.UpdateViews();
    EXPECT_TRUE(f.view.calls.empty());
    d.m_viewRedrawSuspended = 0;
    d.OnRefresh();
    EXPECT_EQ(f.view.calls, (std::vector<std::string>{"all", "redraw"}));
}

TEST(CaoDocModules, ToolpathMaterialCheck)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.SetMaterialName("Alu");
    auto path = std::make_unique<CTrajectoire3D>();
    // The length of 52 bounds the copy into the record; snprintf cuts a longer name and still ends
    // it with a null character.
    std::snprintf(path->GetMachiningRecord()->materialName, 52, "%s", "Alu");
    d.AddEntity(std::move(path));
    auto other = std::make_unique<CTrajectoire3D>();
    std::snprintf(other->GetMachiningRecord()->materialName, 52, "%s", "Bois");
    const int i = d.AddEntity(std::move(other));
    // With true the result is -1 although the machining order is empty, so the "Bois" path is
    // found without being listed there. With false, the checks below follow the machining order.
    EXPECT_EQ(d.CheckToolpathMaterials(true), -1);
    d.GetMachiningOrder() = {0};
    EXPECT_EQ(d.CheckToolpathMaterials(false), 0);
    d.GetMachiningOrder() = {0, i};
    EXPECT_EQ(d.CheckToolpathMaterials(false), -1);
    // Both paths received the same default toolpath layer when added, so hiding it takes both out
    // of the check and no mismatch is left.
    d.SetLayerVisible(d.GetEntity(i)->GetLayer(), false);
    EXPECT_EQ(d.CheckToolpathMaterials(false), 0);
}

TEST(CaoDocModules, StockSheetInTheDesignModule)
{
    // Stands in for the user: it notes what the document offered and then changes three values.
    // The copy is taken first, so seen holds the offered values and not the edited ones.
    struct Dialogs : IDocDialogs {
        StockEditValues seen;
        bool EditLayers(CCaoDoc&) override { return false; }
        bool EditStockInSheet(StockEditValues& v) override
        {
            seen = v;
            v.stock[0] = 300.0;
            v.gridStep = 5.0;
            v.gridShown = 0;
            return true;
        }
        bool EditStockAndMaterial(StockEditValues&) override { return false; }
        bool AskAngle(double&) override { return false; }
        bool AskSaveFile(SaveFileRequest&) override { return false; }
    } dialogs;
    DocFixture f;
    CCaoDoc& d = *f.doc;
    // The document gets a pointer to the dialogs, which are declared before the fixture and so
    // outlive it.
    d.SetDialogs(&dialogs);
    d.SetMaterialName("Alu");
    d.OnStockDimensions();
    EXPECT_DOUBLE_EQ(dialogs.seen.stock[2], 25.0);
    EXPECT_EQ(d.GetMaterialName(), "Alu");  // the page offered none: kept
    EXPECT_TRUE(dialogs.seen.materials.empty());
    EXPECT_DOUBLE_EQ(d.GetStockX(), 300.0);
    EXPECT_DOUBLE_EQ(d.GetGridStep(), 5.0);
    EXPECT_EQ(d.m_gridShown, 0);
    EXPECT_TRUE(d.IsModified());
}

TEST(CaoDocModules, StockDialogNeedsAMaterialAndChecksToolpaths)
{
    struct Dialogs : IDocDialogs {
        int shown = 0;
        bool EditLayers(CCaoDoc&) override { return false; }
        bool EditStockInSheet(StockEditValues&) override { return false; }
        bool EditStockAndMaterial(StockEditValues& v) override
        {
            ++shown;
            // Taking the last name needs a list that is not empty; the first call below, made
            // without a material store, must therefore not get this far.
            v.material = v.materials.back();
            return true;
        }
        bool AskAngle(double&) override { return false; }
        bool AskSaveFile(SaveFileRequest&) override { return false; }
    } dialogs;
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.SetDialogs(&dialogs);
    // With flag 1 the same command opens the dialog with stock and material; the test above,
    // without it, gets the sheet.
    GetCaoAppServices().moduleFlag = 1;
    d.OnStockDimensions();  // no material store: nothing shown
    EXPECT_EQ(dialogs.shown, 0);
    // The reader fills the list of names and returns how many there are.
    d.materialStoreReader = [](std::vector<std::string>& names) {
        names = {"Alu", "Bois"};
        return 2;
    };
    d.AddEntity(std::make_unique<CTrajectoire3D>());  // names no material
    d.OnStockDimensions();
    // The flag outlives the document, so it is put back before the checks.
    GetCaoAppServices().moduleFlag = 0;
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(d.GetMaterialName(), "Bois");
    // The material chosen is "Bois", while the toolpath names none. That mismatch brings up the
    // message, but the new material is kept.
    EXPECT_EQ(f.messages.ids, (std::vector<int>{30089}));
}

TEST(CaoDocLayers, HidingALayerDeselectsItsEntities)
{
    struct Dialogs : IDocDialogs {
        bool EditLayers(CCaoDoc& doc) override
        {
            // Hides the layer from inside the dialog, as a user would, and returns true to report
            // that the dialog was accepted.
            doc.SetLayerVisible(2, false);
            return true;
        }
        bool EditStockInSheet(StockEditValues&) override { return false; }
        bool EditStockAndMaterial(StockEditValues&) override { return false; }
        bool AskAngle(double&) override { return false; }
        bool AskSaveFile(SaveFileRequest&) override { return false; }
    } dialogs;
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.SetDialogs(&dialogs);
    d.AddEntity(MakePoint(0, 0, 0));
    d.AddEntity(MakePoint(1, 0, 0));
    // The layer is set after the add because adding gives the entity the default layer of its
    // category and would overwrite it.
    d.GetEntity(1)->SetLayer(2);
    d.SelectEntity(0, false);
    d.SelectEntity(1, false);
    ASSERT_EQ(d.m_selectedCount, 2);
    d.SetModifiedFlag(false);
    d.OnLayers();
    EXPECT_EQ(d.GetEntity(0)->GetSelectionState(), 1);
    EXPECT_EQ(d.GetEntity(1)->GetSelectionState(), 0);
    // The count and the frame must follow the entity's own state: two selected, one hidden, one
    // left.
    EXPECT_EQ(d.m_selectedCount, 1);
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(f.frame.selectionCount, 1);
}

// The segmentation step, read as the contour engine reads its chord tolerance: a stored text
// no chord can follow gives the default, a step finer than a tenth of a micron is held there,
// at creation and when the setting is read again.
TEST(CaoDocConstruction, SegmentationStepIsTheDefaultForAValueNoChordCanFollow)
{
    // A value that is positive but too small is raised, 0.00001 to 0.0001, and is not replaced by
    // the default of 0.0025. Zero, negative and unreadable texts do give the default.
    const struct {
        const char* stored;
        double step;
    } texts[] = {{"0", 0.0025},     {"0.00000", 0.0025}, {"", 0.0025},    {"abc", 0.0025},
                 {"nan", 0.0025},   {"inf", 0.0025},     {"-1", 0.0025},  {"0.01", 0.01},
                 {"0.00001", 0.0001}, {"2500 mm", 2500.0}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.stored);
        // The optional lets the setting be removed and written again while the same document
        // lives; reset runs the destructor, which deletes the entry.
        std::optional<ScopedSetting> s;
        s.emplace("Preferences\\Avances", "Segmentation", t.stored);
        DocFixture f;
        EXPECT_DOUBLE_EQ(f.doc->m_segmentationStep, t.step);
        s.reset();
        f.doc->ApplySegmentationSetting();  // no setting: the default
        EXPECT_DOUBLE_EQ(f.doc->m_segmentationStep, 0.0025);
        s.emplace("Preferences\\Avances", "Segmentation", t.stored);
        f.doc->ApplySegmentationSetting();
        EXPECT_DOUBLE_EQ(f.doc->m_segmentationStep, t.step);
    }
}

TEST(CaoDocModules, SegmentationSettingIsReadAgain)
{
    DocFixture f;
    CCaoDoc& d = *f.doc;
    d.AddEntity(MakePoint(0, 0, 0));
    d.AddEntity(MakePoint(1, 0, 0));
    // Entity 1 is selected and entity 0 is not, so that the calls below show which of them is
    // rebuilt.
    d.GetEntity(1)->ToggleSelection(0);
    // Written after the fixture, so the document was built with the default step and can learn 0.5
    // only through ApplySegmentationSetting.
    ScopedSetting s("Preferences\\Avances", "Segmentation", "0.5");
    f.view.calls.clear();
    d.ApplySegmentationSetting();
    EXPECT_DOUBLE_EQ(d.m_segmentationStep, 0.5);
    // The order counts: outline, grid and grips first, then the selected entity, and a single
    // redraw at the end once all is rebuilt. Entity 0 gets no call of its own.
    EXPECT_EQ(f.view.calls,
              (std::vector<std::string>{"outline", "grid", "grips", "entity 1", "redraw"}));
}
