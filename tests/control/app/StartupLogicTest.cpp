// The command line, the shared tables and helpers, and the texts they show.
#include <gtest/gtest.h>

#include <thread>

#include "RastorTestSupport.h"
#include "control/app/Globals.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/app/Helpers.h"
#include "control/app/RunCommandLine.h"

namespace rastor {
namespace {

using testing::RastorFixture;

// Pins the exact results of the start-up helpers: the parsed command line, the tool slot table,
// the locks, the error texts, the run total, the model name, path and placement arithmetic, and
// the seeding of the data folder. Tests with many inputs walk a table of cases and name the
// failing text through a trace. Those built on SharedState can use the fixture's profile, root
// folder and file helpers; the others call the functions directly. The French texts are compared
// whole, so a changed space or accent fails.
TEST(RunCommandLine, FileAndSwitch)
{
    struct Case {
        const char* text;
        bool file;
        int mode;
        const char* path;
    };
    // Switch letters count in either case: S gives 2, D gives 1, and U gives 0, the same as no
    // switch. The slash opening an absolute path is not taken for a switch.
    const Case cases[] = {
        {"\"C:\\PCB\\FAOTEMP.PCB\"/S", true, 2, "C:\\PCB\\FAOTEMP.PCB"},
        {"C:\\PROG\\RASTOR.EXE \"C:\\A\\B.PCB\"/U", true, 0, "C:\\A\\B.PCB"},
        // A blank before the switch goes with the closing quote.
        {"C:\\PROG\\RASTOR.EXE \"C:\\A\\B.PCB\" /D", true, 1, "C:\\A\\B.PCB"},
        {"/home/u/Rastor.exe \"/home/u/Pièce.pcb\"/s", true, 2, "/home/u/Pièce.pcb"},
        // The case of the file is kept; letters of the name before the switch stay.
        {"C:\\X\\MENU/U", true, 0, "C:\\X\\MENU"},
        {"\"/Data/a.pcb\"", true, 0, "/Data/a.pcb"},
        {"/Data/abs.pcb", true, 0, "/Data/abs.pcb"},
        {"/tmp/x.pcb/D", true, 1, "/tmp/x.pcb"},
        {"RASTOR.EXE abc", false, 0, ""},
        {"  \"\" ", false, 0, ""},
        {"", false, 0, ""},
        // An unknown switch is part of the name.
        {"/tmp/x.pcb/Q", true, 0, "/tmp/x.pcb/Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunCommand r = ParseRunCommandLine(c.text);
        EXPECT_EQ(r.fileOnCommandLine, c.file);
        EXPECT_EQ(r.runMode, c.mode);
        EXPECT_EQ(r.file, c.path);
    }
}

class SharedState : public RastorFixture {};

TEST_F(SharedState, ToolSlotsFillInFileOrderAndResetWhole)
{
    ToolSlotTable table;
    table[0].toolNumber = 3;
    table[1].toolNumber = 1;
    table[1].selected = false;
    ToolSlotTable::SetName(table[1], "Fraise");
    EXPECT_EQ(table.Find(3), &table[0]);
    EXPECT_EQ(table.Find(1), &table[1]);
    EXPECT_FALSE(table.IsSelected(1));
    EXPECT_EQ(table.NameOf(1), "Fraise");
    // Slots 0 and 1 were filled above, so the untouched ones start at 2.
    for (int i = 2; i < ToolSlotCount; ++i) {
        EXPECT_EQ(table[i].toolNumber, -1);
        EXPECT_EQ(table[i].name, "Non défini");
    }
    // A tool that no slot holds: taken, named "Non défini"; -1 is never a tool.
    EXPECT_EQ(table.Find(7), nullptr);
    // Unused slots hold -1 themselves, so a plain comparison of numbers would wrongly return slot
    // 2 here.
    EXPECT_EQ(table.Find(-1), nullptr);
    EXPECT_TRUE(table.IsSelected(7));
    EXPECT_EQ(table.NameOf(7), "Non défini");
    // Out-of-range indices stay inside the table.
    table[25].toolNumber = 9;
    EXPECT_EQ(table[ToolSlotCount - 1].toolNumber, 9);

    // Reset must also undo the cleared selection and the name "Fraise" of slot 1, not just the
    // numbers.
    table.Reset();
    for (int i = 0; i < ToolSlotCount; ++i) {
        EXPECT_EQ(table[i].toolNumber, -1);
        EXPECT_TRUE(table[i].selected);
        EXPECT_EQ(table[i].name, "Non défini");
    }
}

TEST(ToolSlotName, CutWithoutSplittingACharacter)
{
    ToolSlot slot;
    // In UTF-8 each é takes two bytes, so this text is 52 bytes long. The name must end after the
    // 48 letters, without a lone first byte of é.
    ToolSlotTable::SetName(slot, std::string(48, 'a') + "éé");
    EXPECT_EQ(slot.name, std::string(48, 'a'));
}

TEST(Locks, AreRecursive)
{
    std::lock_guard<Lock> outer(WaitWindowLock());
    // The same thread takes the lock a second time, which only a recursive mutex allows. The
    // unlock below balances this one; the guard releases its own.
    EXPECT_TRUE(WaitWindowLock().try_lock());
    WaitWindowLock().unlock();
}

// What the program holds around a board or library call keeps the driver's own threads out.
TEST(Locks, AreTheDriversOwn)
{
    const std::pair<Lock*, std::recursive_mutex*> pairs[] = {
        {&BoardLock(), &control::board::BoardLock()},
        {&NcApiLock(), &control::pilot::NcApiLock()},
    };
    for (const auto& [program, driver] : pairs) {
        std::lock_guard<Lock> held(*program);
        bool taken = true;
        // The attempt needs a second thread, since a recursive mutex would let the holder in
        // again. The driver's pointer is copied into d because a structured binding cannot be
        // captured by reference before C++20.
        std::thread other([&, d = driver] {
            taken = d->try_lock();
            if (taken)
                d->unlock();
        });
        // Joining first makes it sound to read the result, and the guard still holds the program's
        // lock until the attempt is over.
        other.join();
        EXPECT_FALSE(taken);
    }
}

TEST_F(SharedState, ErrorTexts)
{
    EXPECT_EQ(ErrorCodeText(245), "Erreur N° 245 : La porte du robot est ouverte.");
    // A code without a text of its own gets the number alone, as 263 does below.
    EXPECT_EQ(ErrorCodeText(999), "Erreur N°999.");
    EXPECT_EQ(ErrorCodeText(238), "Erreur N° 238 : Bibliothèque non trouvée.");
    EXPECT_EQ(ErrorCodeText(263), "Erreur N°263.");
    EXPECT_EQ(ErrorCodeText(-3),
              "Erreur N°-3. La communication avec la machine a rencontré un problème.");
    EXPECT_EQ(ErrorCodeText(600), "Erreur N° 600 : Traitement non terminé...");
    EXPECT_EQ(ErrorCodeText(321, "/tmp/a.pcb"),
              "Erreur N°321 : Problème d'écriture sur le fichier /tmp/a.pcb.");
}

TEST_F(SharedState, RunTotal)
{
    const char s[] = "Preferences\\ModeUsinage";
    EXPECT_EQ(ComputeRunTotal(*profile_), 1);
    profile_->WriteInt(s, "DuplicationX", 1);
    profile_->WriteInt(s, "NbDuplicationX", 2);
    profile_->WriteInt(s, "RepeterUsinage", 1);
    profile_->WriteInt(s, "NbRepetition", 1);
    // Duplication inactive: its X and Y values are ignored.
    EXPECT_EQ(ComputeRunTotal(*profile_), 2);
    profile_->WriteInt(s, "DuplicationActif", 1);
    // The counts are extra copies, so each adds one: (2 + 1) across X times (1 + 1) repetitions
    // gives 6. With Y the total becomes 3 * 4 * 2 = 24.
    EXPECT_EQ(ComputeRunTotal(*profile_), 6);
    profile_->WriteInt(s, "DuplicationY", 1);
    profile_->WriteInt(s, "NbDuplicationY", 3);
    EXPECT_EQ(ComputeRunTotal(*profile_), 24);
}

TEST(ModelName, PiloteEntry)
{
    struct Case {
        const char* text;
        bool found;
        const char* name;
    };
    const Case cases[] = {
        {"1\r\nPILOTE=ZT400_B1.cfg\r\n", true, "ZT400_B1"},
        {"PILOTE=ABCDEFGHIJ.cfg", false, ""},   // ten characters before the point
        {"PILOTE=ABCDEFGHI.cfg", true, "ABCDEFGHI"},
        {"PILOTE=noext", false, ""},
        {"nothing here", false, ""},
        {"PILOTE", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string name;
        EXPECT_EQ(ModelNameFromConfig(c.text, name), c.found);
        // The name is compared only on success; what a failed search leaves in it is not pinned.
        if (c.found)
            EXPECT_EQ(name, c.name);
    }
    // Only the first 500 bytes count.
    std::string name;
    // The entry starts at offset 495, so the first 500 bytes end after "PILOT" and the key is
    // never complete.
    EXPECT_FALSE(ModelNameFromConfig(std::string(495, ' ') + "PILOTE=QVM.cfg", name));
}

TEST(Helpers, CommandStemSplitAndPlacement)
{
    // The text is put in capitals and cut before ".exe", keeping the opening quote; without that
    // extension the whole text stays, arguments included.
    EXPECT_EQ(GetOwnCommandStem("\"C:\\Prog\\Rastor.exe\" \"a.pcb\"/U"), "\"C:\\PROG\\RASTOR");
    EXPECT_EQ(GetOwnCommandStem("rastor a"), "RASTOR A");

    std::string drive, folder, name, ext;
    EXPECT_EQ(SplitFilePath("C:\\Dir\\Sub\\file.tar.pcb", &drive, &folder, &name, &ext), 0);
    EXPECT_EQ(drive, "C:");
    EXPECT_EQ(folder, "\\Dir\\Sub\\");
    EXPECT_EQ(name, "file.tar");
    EXPECT_EQ(ext, ".pcb");
    // A null pointer skips a part the caller does not want. The strings still hold the previous
    // results, so the checks also show that folder and extension are emptied.
    SplitFilePath("noext", nullptr, &folder, &name, &ext);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "noext");
    EXPECT_EQ(ext, "");

    const Placement p = ScalePlacement({10, 20, 100, 30}, true, 1.5, 1.0, 0, 1, 0, 1);
    EXPECT_EQ(p.left, 15);
    EXPECT_EQ(p.top, 20);
    EXPECT_EQ(p.width, 150);
    EXPECT_EQ(p.height, 30);
    // Left is 10 * 1.5 - 5 = 10 and top 20 * 2 - 4 = 36. With the flag false the width takes its
    // own factor, 100 * 0.5 = 50, where the call above, with it true, widened by 1.5.
    const Placement q = ScalePlacement({10, 20, 100, 30}, false, 1.5, 2.0, 5, 0.5, 4, 1);
    EXPECT_EQ(q.left, 10);
    EXPECT_EQ(q.top, 36);
    EXPECT_EQ(q.width, 50);
    EXPECT_EQ(q.height, 30);
}

TEST_F(SharedState, DataFolderSeededOnceKeepingUserFiles)
{
    const auto seed = root_ / "seed";
    std::filesystem::create_directories(seed / "outil");
    std::ofstream(seed / "Ostravel.cfg") << "shipped";
    std::ofstream(seed / "outil" / "defaut.lib") << "lib";
    // The user's file is there before the seeding and must survive it, while the missing file in
    // the subfolder is copied.
    WriteFile("Ostravel.cfg", "user's");
    EXPECT_EQ(PrepareDataFolder(seed.string()), DataDir());
    EXPECT_EQ(ReadFile("Ostravel.cfg"), "user's");
    EXPECT_EQ(ReadFile("outil/defaut.lib"), "lib");
}

}  // namespace
}  // namespace rastor
