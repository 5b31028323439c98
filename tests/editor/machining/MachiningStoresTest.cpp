// The three store files read as the outside store editor writes them.
#include <gtest/gtest.h>

#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "MachiningTestSupport.h"
#include "tests/platform/base/HostileFiles.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

using namespace mtest;

// Checks the tool, material and cutting-data readers against files built byte by byte, first
// through explicit paths and then through a document whose settings name the stores. The tables of
// each test go through ToolStore, MaterialStore or PutInt into WriteBytes, and the readers fill
// arrays or a CuttingDataValues owned by the caller. The tool reader returns its slot count, the
// material reader the number of used slots and the cutting-data reader 0, while a refusal is -1.
// The text from LastStoreRefusal is kept between calls, so it has to be looked at right after the
// read it belongs to.
TEST(ToolStoreFile, ReadsEverySlotWithDimensionsAndSlotColour)
{
    const std::string path = TempFile("tools.out");
    // Sixty characters overrun the 50-byte name field, so no zero byte ends the name inside it.
    // ToolStore then writes offset 50 and the integers from 52 on over the excess, and the reader
    // has to end the name itself.
    const std::string longName(60, 'N');
    WriteBytes(path, ToolStore({{0, "Fraise 3", 0, 2, 300, 0, 1500, 3000},
                                {3, "Vide", 0, 0, 0, 0, 0, 0},
                                {5, "Rayon", 5, 2, 600, 150, 1200, 2500},
                                {19, longName, 1, 1, 250, 3000, 400, 1800}}));
    ToolStoreEntry tools[kToolStoreSlots];
    // Only slots 0, 3, 5 and 19 are written, yet 20 comes back: the result counts slots, not
    // tools.
    ASSERT_EQ(ReadToolStoreFile(path, tools), 20);
    for (int t = 0; t < kToolStoreSlots; ++t)
        EXPECT_EQ(tools[t].slot, t);
    EXPECT_STREQ(tools[0].name, "Fraise 3");
    EXPECT_EQ(tools[0].toolKind, 2);
    // Sizes are stored in hundredths: 300 becomes 3.0 and 1500 becomes 15.0.
    EXPECT_DOUBLE_EQ(tools[0].diameter, 3.0);
    EXPECT_DOUBLE_EQ(tools[0].cuttingLength, 15.0);
    EXPECT_DOUBLE_EQ(tools[0].usefulLength, 30.0);
    // ToolStore writes no colour, so the expected one depends on the slot alone.
    EXPECT_EQ(tools[0].colour, 0x0000C0C0u);  // (192, 192, 0), red in the low byte
    EXPECT_EQ(tools[3].toolKind, 0);          // an empty slot is still an entry
    EXPECT_EQ(tools[5].shape, 5);
    // One stored field serves both meanings: 150 gives 1.5 here, and 3000 gives 30.0 for slot 19.
    EXPECT_DOUBLE_EQ(tools[5].angleOrCorner, 1.5);
    EXPECT_EQ(tools[19].colour, 0x00600000u);  // (0, 0, 96)
    EXPECT_EQ(std::string(tools[19].name), std::string(49, 'N'));  // cut at 49 bytes
    EXPECT_DOUBLE_EQ(tools[19].angleOrCorner, 30.0);
}

// Entries are packed, so an array position is not a slot number; the slot field has to be used to
// get back to the store.
TEST(MaterialStoreFile, UsedSlotsComeFirstWithTheirDataAndColour)
{
    const std::string path = TempFile("materials.mat");
    WriteBytes(path, MaterialStore({{2, "Aluminium"}, {7, "Bois"}}));
    MaterialStoreEntry m[kMaterialStoreSlots];
    ASSERT_EQ(ReadMaterialStoreFile(path, m), 2);
    EXPECT_EQ(m[0].slot, 2);
    EXPECT_STREQ(m[0].name, "Aluminium");
    // MaterialStore stores 100 + slot as the first data byte and 0x00102030 + slot as the colour.
    // Slot 2 thus gives 102; a reader indexing the data by the packed position 0 would find 0.
    EXPECT_EQ(m[0].data[0], 102);
    EXPECT_EQ(m[0].colour, 0x00102032u);
    EXPECT_EQ(m[1].slot, 7);
    EXPECT_EQ(m[1].data[0], 107);
    EXPECT_EQ(m[1].colour, 0x00102037u);
    // The entries after the used ones must be reset too, since the caller's array starts
    // uninitialized.
    for (int i = 2; i < kMaterialStoreSlots; ++i) {
        EXPECT_EQ(m[i].slot, -1) << i;
        EXPECT_EQ(m[i].name[0], 0);
    }

    // Names match whole and with their case. The empty name finds nothing, although 48 slots of
    // this store have an empty name.
    const struct {
        std::string name;
        int slot;
    } finds[] = {{"Bois", 7}, {"Aluminium", 2}, {"bois", -1}, {"Boi", -1}, {"", -1}};
    for (const auto& f : finds)
        EXPECT_EQ(FindMaterialSlot(path, f.name), f.slot) << f.name;
}

TEST(CuttingDataFile, ReadsTheSevenTablesOfOneToolAndMaterial)
{
    const std::string path = TempFile("tools.prm");
    std::vector<std::uint8_t> b(kCuttingDataFileSize, 0);
    const std::int32_t stored[7] = {18000, 250, 1000, 150, 200, 100, 50};
    for (int k = 0; k < 7; ++k) {
        // After 4 leading bytes come seven tables of 20 x 50 four-byte integers, 4000 bytes each.
        // Tool 19 with material 49 is cell 50 * 19 + 49 = 999, at byte 3996, the last of its
        // table.
        PutInt(b, 4 + 4000 * k + 3996, stored[k]);             // tool 19, material 49
        // An asymmetric pair: tool 1, material 2 is cell 52, while swapped indices would read cell
        // 101, which holds 0.
        PutInt(b, 4 + 4000 * k + 4 * (50 * 1 + 2), k + 1);     // tool 1, material 2
    }
    WriteBytes(path, b);

    CuttingDataValues v;
    ASSERT_EQ(ReadCuttingDataFile(path, &v, 19, 49), 0);
    // The spindle speed is taken as stored; the other six values are divided by 100, so 250
    // becomes 2.5.
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 18000.0);
    EXPECT_DOUBLE_EQ(v.plungeFeed, 2.5);
    EXPECT_DOUBLE_EQ(v.feed, 10.0);
    EXPECT_DOUBLE_EQ(v.maxDepthPerPass, 1.5);
    EXPECT_DOUBLE_EQ(v.peckStep, 2.0);
    EXPECT_DOUBLE_EQ(v.chipBreakDescent, 1.0);
    EXPECT_DOUBLE_EQ(v.chipBreakRetract, 0.5);
    ASSERT_EQ(ReadCuttingDataFile(path, &v, 1, 2), 0);
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 1.0);
    EXPECT_DOUBLE_EQ(v.chipBreakRetract, 0.07);
}

TEST(StoreFiles, MissingShortOrOddFilesAreMissingStores)
{
    const std::string shortTools = TempFile("short.out");
    // One byte below the full size is already refused, so a reader never returns a partly filled
    // store.
    WriteBytes(shortTools, std::vector<std::uint8_t>(kToolStoreFileSize - 1, 0));
    const std::string shortMaterials = TempFile("short.mat");
    WriteBytes(shortMaterials, std::vector<std::uint8_t>(kMaterialStoreFileSize - 1, 0));
    const std::string shortCutting = TempFile("short.prm");
    WriteBytes(shortCutting, std::vector<std::uint8_t>(kCuttingDataFileSize - 1, 0));
    const std::string folder = g_folder.Path().string();
    const std::string missing = TempFile("absent.out");

    ToolStoreEntry tools[kToolStoreSlots];
    MaterialStoreEntry materials[kMaterialStoreSlots];
    CuttingDataValues values;
    for (const std::string& p : {shortTools, folder, missing, std::string()})
        EXPECT_EQ(ReadToolStoreFile(p, tools), -1) << p;
    for (const std::string& p : {shortMaterials, folder, missing}) {
        EXPECT_EQ(ReadMaterialStoreFile(p, materials), -1) << p;
        // An empty name gives -1 here as well, the same answer as for a name that is not in a good
        // store.
        EXPECT_EQ(FindMaterialSlot(p, ""), -1) << p;
    }
    for (const std::string& p : {shortCutting, folder, missing})
        EXPECT_EQ(ReadCuttingDataFile(p, &values, 0, 0), -1) << p;

    const std::string full = TempFile("full.prm");
    WriteBytes(full, std::vector<std::uint8_t>(kCuttingDataFileSize, 0));
    // Each pair breaks one bound by one. Unchecked, {0, 50} would land on cell 50, which belongs
    // to tool 1, material 0, and {20, 0} on cell 1000, the start of the next table.
    const int slots[][2] = {{20, 0}, {0, 50}, {-1, 0}, {0, -1}};
    for (const auto& s : slots)
        EXPECT_EQ(ReadCuttingDataFile(full, &values, s[0], s[1]), -1) << s[0] << " " << s[1];
}

// Anything but a store where a store should be: every reader refuses it without reading a
// byte that could hang or fill the memory, and keeps the French reason for the message.
TEST(StoreFiles, HostileFilesAreRefusedWithTheirReason)
{
    namespace zt = zephan_test_support;
    const std::string folder = TempFile("hostile");
    std::error_code ec;
    // Gives back access to a file left by an earlier run before the folder is emptied; ec takes
    // the error when there is nothing there.
    std::filesystem::permissions(folder + "/illisible.prm", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit int
    // holds.
    std::vector<zt::HostileFile> files = zt::MakeHostileFiles(folder, ".prm", std::uint64_t(2) << 30);
    const std::string changing = folder + "/atelier.prm";
    WriteBytes(changing, std::vector<std::uint8_t>(kCuttingDataFileSize, 1));
    // Both entries share one file of the right size for the cutting-data reader, so for that
    // reader only the change during the read can cause the refusal. The first string also selects
    // the helper started in the loop below.
    files.push_back({"growing", changing, "a changé pendant sa lecture."});
    files.push_back({"rewritten while read", changing, "a changé pendant sa lecture."});
    ToolStoreEntry tools[kToolStoreSlots];
    MaterialStoreEntry materials[kMaterialStoreSlots];
    CuttingDataValues values;
    const std::function<int(const std::string&)> readers[] = {
        [&](const std::string& p) { return ReadToolStoreFile(p, tools); },
        [&](const std::string& p) { return ReadMaterialStoreFile(p, materials); },
        [&](const std::string& p) { return FindMaterialSlot(p, "Bois"); },
        [&](const std::string& p) { return ReadCuttingDataFile(p, &values, 0, 0); },
    };
    ::alarm(60);  // a reader blocked on the FIFO would otherwise hang the test
    for (const zt::HostileFile& f : files) {
        for (std::size_t r = 0; r < std::size(readers); ++r) {
            SCOPED_TRACE(f.what + " reader " + std::to_string(r));
            // Declared outside the ifs so that the helper lives through the read and the checks,
            // and ends before the next reader starts.
            std::unique_ptr<zt::GrowsWhileRead> grows;
            std::unique_ptr<zt::RewrittenWhileRead> rewritten;
            if (f.what == "growing")
                grows = std::make_unique<zt::GrowsWhileRead>(f.path);
            if (f.what == "rewritten while read")
                rewritten = std::make_unique<zt::RewrittenWhileRead>(f.path);
            EXPECT_EQ(readers[r](f.path), -1);
            // The message must carry both the reason and the path, so that the user can tell which
            // store was refused.
            EXPECT_NE(LastStoreRefusal().find(f.reason), std::string::npos) << LastStoreRefusal();
            EXPECT_NE(LastStoreRefusal().find(f.path), std::string::npos) << LastStoreRefusal();
        }
    }
    ::alarm(0);
    // A store read well clears the reason.
    WriteBytes(changing, std::vector<std::uint8_t>(kCuttingDataFileSize, 1));
    EXPECT_EQ(ReadCuttingDataFile(changing, &values, 0, 0), 0);
    EXPECT_EQ(LastStoreRefusal(), "");
}

TEST(DocumentStores, PathsComeFromTheSettingsAndTheCuttingDataLiesBeside)
{
    Drawing d;
    const std::string tools = TempFile("atelier.out");
    WriteBytes(tools, ToolStore({{4, "Foret 2", 3, 3, 200, 11800, 2000, 3000}}));
    std::vector<std::uint8_t> prm(kCuttingDataFileSize, 0);
    // Table 0 is the spindle speed; tool 4, material 7 is cell 207, at byte 4 + 828 = 832.
    PutInt(prm, 4 + 4 * (50 * 4 + 7), 12000);
    WriteBytes(TempFile("atelier.prm"), prm);
    const std::string materials = TempFile("atelier.mat");
    WriteBytes(materials, MaterialStore({{7, "Bois"}}));
    SetSetting("Outils et materiaux", "OutPath", tools);
    SetSetting("Outils et materiaux", "MatPath", materials);

    ToolStoreEntry t[kToolStoreSlots];
    EXPECT_EQ(ReadToolStore(d.doc, t), 20);
    EXPECT_STREQ(t[4].name, "Foret 2");
    EXPECT_EQ(FindMaterial(d.doc, "Bois"), 7);
    CuttingDataValues v;
    ASSERT_EQ(ReadCuttingData(d.doc, &v, 4, 7), 0);
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 12000.0);
    // The store itself is good here, so the refusal comes from the index alone, as when no tool or
    // no material has been found.
    EXPECT_EQ(ReadCuttingData(d.doc, &v, -1, 7), -1);
    EXPECT_EQ(ReadCuttingData(d.doc, &v, 4, -1), -1);

    // The document's material list reads the store.
    InstallMaterialStoreReader(d.doc);
    std::vector<std::string> names;
    EXPECT_EQ(d.doc.ReadMaterialStore(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"Bois"});

    // A tool store path too short to name a cutting-data store, and no settings.
    SetSetting("Outils et materiaux", "OutPath", "ab");
    // The material path is still set at this point; the tool path alone decides whether cutting
    // data can be found.
    EXPECT_EQ(ReadCuttingData(d.doc, &v, 4, 7), -1);
    SetSetting("Outils et materiaux", "OutPath", "");
    SetSetting("Outils et materiaux", "MatPath", "");
    // An empty path is reported as a missing store, not as a store with no entries.
    EXPECT_EQ(ReadToolStore(d.doc, t), -1);
    EXPECT_EQ(FindMaterial(d.doc, "Bois"), -1);
}
