/*
 * Tests how NcConfiguration reads and writes the main configuration, a version line and eight
 * names, and then loads the parameter files those names point to. Each test writes its files into
 * a temporary folder, calls LoadMainConfiguration to fill the names and then, where needed,
 * LoadParameterFiles, which reads the records and passes their values to a driver. The driver is a
 * fake that logs the calls in order, so a test can compare the whole sequence or show that a
 * failed load stopped early. Files are looked up regardless of case, and several tests rely on
 * spellings that differ between the name and the disk.
 */
#include "control/core/MainConfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <vector>

#include "control/core/NcErrors.h"
#include "TestFolder.h"

namespace control {
namespace {

// Records what the configuration load asks of the controller library.
class FakeDriver : public NcConfigDriver {
public:
    // One text per logged call, in order, with the family number and bare file names. Tests
    // compare the whole list, so an added, missing or reordered call fails them.
    std::vector<std::string> calls;
    std::array<bool, 9> framedActive{true, true, true, true, true, true, true, true, true};
    std::array<bool, 9> present{};
    float feed = 0;
    float maxFeed = 0;
    bool feedChanged = false;
    // Starts at -1 so that a reference of 0 handed over by the load can be told from no call at
    // all.
    float reference = -1;
    int compileError = 0;

    void DefaultParameters(int family) override { calls.push_back("defaults " + std::to_string(family)); }
    int ReadParameterFile(int family, const std::string& path) override {
        calls.push_back("read " + std::to_string(family) + " " + Name(path));
        return 0;
    }
    int WriteParameterFile(int family, const std::string& path) override {
        calls.push_back("write " + std::to_string(family) + " " + Name(path));
        return 0;
    }
    int ParametersFromConfig(int family, const MachineParameters&) override {
        calls.push_back("from config " + std::to_string(family));
        return 0;
    }
    // The axis indexes a nine-entry array unchecked, so it has to be 0 to 8; the same holds for
    // SetAxisPresent.
    bool FramedAxisActive(int axis) override { return framedActive[size_t(axis)]; }
    int DeriveAxisTravel(int family) override { calls.push_back("travel " + std::to_string(family)); return 0; }
    int ComputeAxisScales() override { calls.push_back("scales"); return 0; }
    void ClearAuxFunctionTable() override { calls.push_back("clear aux"); }
    // Logged before the error is returned, so a failing compilation still appears in calls.
    int CompileAuxSource(const std::string& src, const std::string& out) override {
        calls.push_back("compile " + Name(src) + " " + Name(out));
        return compileError;
    }
    int LoadAuxFunctionFile(const std::string& path) override { calls.push_back("load aux " + Name(path)); return 0; }
    // Feeds, axis presence and the reference go into fields and not into calls, so the expected
    // sequences stay free of them.
    void SetMaxFeed(float f) override { maxFeed = f; }
    float ProgrammedFeed() override { return feed; }
    void SetProgrammedFeed(float f) override { feed = f; feedChanged = true; }
    void SetAxisPresent(int axis, bool p) override { present[size_t(axis)] = p; }
    void SetMeasuredReference(float l) override { reference = l; }

    // Drops the folder, which differs from run to run. Without a slash, npos + 1 wraps to 0 and
    // the whole name is returned.
    static std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
};

class MainConfig : public testing::TestFolder {
protected:
    NcConfiguration Config() const { return NcConfiguration(dir_.string()); }
    // Builds a main configuration of version 1: each name is closed by an asterisk, which keeps
    // blanks inside a name and marks an empty one. {"a", ""} gives "1", "a*" and "*", each
    // followed by eol. A complete file needs eight names.
    static std::string CfgText(const std::vector<std::string>& names, const char* eol = "\r\n") {
        std::string s = std::string("1") + eol;
        for (const auto& n : names) s += n + "*" + eol;
        return s;
    }
};

TEST_F(MainConfig, LoadErrors) {
    struct Case { const char* what; std::string text; int error; };
    const Case cases[] = {
        {"version 2", "2\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n", NcErrConfigNotAccessible},
        {"ends after the fifth name", "1\r\na*\r\nb*\r\nc*\r\nd*\r\ne*\r\n", NcErrConfigInvalid},
        {"empty file", "", NcErrConfigInvalid},
        {"name of 201 characters", CfgText({std::string(201, 'n'), "", "", "", "", "", "", ""}), NcErrConfigInvalid},
    };
    for (const Case& c : cases) {
        Write("Ostravel.cfg", c.text);
        NcConfiguration cfg = Config();
        EXPECT_EQ(cfg.LoadMainConfiguration(), c.error) << c.what;
    }
    // A missing file gives the same error as an unknown version, while a damaged one is reported
    // as invalid.
    std::filesystem::remove(dir_ / "Ostravel.cfg");
    NcConfiguration cfg = Config();
    EXPECT_EQ(cfg.LoadMainConfiguration(), NcErrConfigNotAccessible);
    // A FIFO without a writer in its place cannot be read, and is refused without waiting.
    ASSERT_EQ(::mkfifo((dir_ / "Ostravel.cfg").c_str(), 0600), 0);
    ::alarm(20);
    // If the open waited for a writer, the alarm set above would end the process after 20 s, so a
    // hang shows as a failure. The alarm is cancelled right after the call.
    EXPECT_EQ(cfg.LoadMainConfiguration(), NcErrFileOpen);
    ::alarm(0);
}

TEST_F(MainConfig, NamesWithBlanksAndAnyLineEnd) {
    // Written by the older program: CR CR LF line ends; names found whatever the file's case.
    Write("ostravel.CFG", CfgText({"Options prog.opt", "machine.par", "cn.par", "", "aux.fct", "x.fpu",
                                   "septieme", "C:\\Mes programmes\\piece.pcb"}, "\r\r\n"));
    NcConfiguration cfg = Config();
    // The argument decides whether the program name is kept, but does not replace it: the path
    // from the file comes back below, not "piece".
    ASSERT_EQ(cfg.LoadMainConfiguration("piece"), 0);
    EXPECT_EQ(cfg.names[CfgProgramOptions], "Options prog.opt");
    EXPECT_EQ(cfg.names[CfgIselParameters], "");
    EXPECT_EQ(cfg.names[CfgMachining], "");  // always emptied
    EXPECT_EQ(cfg.names[CfgSeventh], "septieme");
    EXPECT_EQ(cfg.names[CfgProgram], "C:\\Mes programmes\\piece.pcb");
    // Loading again into the same object must also clear what the first load left there.
    ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
    EXPECT_EQ(cfg.names[CfgProgram], "");  // emptied without a program name
}

TEST_F(MainConfig, SaveWritesOneCarriageReturnPerLine) {
    Write("OSTRAVEL.cfg", CfgText({"", "", "", "", "", "", "", ""}));
    NcConfiguration cfg = Config();
    ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
    cfg.names[CfgProgramOptions] = "Mes options.opt";
    cfg.names[CfgSeventh] = "Été";
    ASSERT_EQ(cfg.SaveMainConfiguration(), 0);
    // The existing file is rewritten under its own name, in Windows-1252.
    EXPECT_FALSE(Exists("Ostravel.cfg"));
    // After the options name come five empty ones, the seventh name with É and é as the single
    // bytes C9 and E9, and the empty program name.
    EXPECT_EQ(Read("OSTRAVEL.cfg"), "1\r\nMes options.opt*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n\xC9t\xE9*\r\n*\r\n");
    NcConfiguration back = Config();
    ASSERT_EQ(back.LoadMainConfiguration("p"), 0);
    EXPECT_EQ(back.names[CfgProgramOptions], "Mes options.opt");
    EXPECT_EQ(back.names[CfgSeventh], "Été");
    cfg.names[CfgSeventh] = "a\nb";
    // A line feed inside a name would split its line and shift the names after it, so saving is
    // refused.
    EXPECT_EQ(cfg.SaveMainConfiguration(), NcErrConfigInvalid);
}

TEST_F(MainConfig, ResolvePath) {
    std::filesystem::create_directories(dir_ / "Sous dossier");
    Write("Sous dossier/MACHINE.PAR", "x");
    NcConfiguration cfg = Config();
    // An empty name stays empty and does not turn into the folder itself, so it still reads as "no
    // file".
    EXPECT_EQ(cfg.ResolvePath(""), "");
    // Stored Windows separators, a blank in the folder, another case in the name.
    EXPECT_EQ(cfg.ResolvePath("sous dossier\\machine.par"), Path("Sous dossier/MACHINE.PAR"));
    // An absolute name is looked up in its own folder; a file still to be written keeps its name.
    EXPECT_EQ(cfg.ResolvePath(Path("Sous dossier/Machine.par")), Path("Sous dossier/MACHINE.PAR"));
    EXPECT_EQ(cfg.ResolvePath("nouveau.fpu"), Path("nouveau.fpu"));
}

TEST(ReplaceExtension, Cases) {
    EXPECT_EQ(ReplaceExtension("C:\\PROG\\PIECE.PCB", ".fpu"), "C:\\PROG\\PIECE.fpu");
    // Only a dot after the last separator, of either kind, starts an extension. The dot in the
    // folder v1.2 is left alone and .fpu is appended.
    EXPECT_EQ(ReplaceExtension("C:\\v1.2\\PIECE", ".fpu"), "C:\\v1.2\\PIECE.fpu");
    EXPECT_EQ(ReplaceExtension("/home/u/v1.2/piece", ".fpu"), "/home/u/v1.2/piece.fpu");
    EXPECT_EQ(ReplaceExtension("a.b.c", ".spa"), "a.b.spa");
    EXPECT_EQ(ControllerFamily(1), 0);
    // Types 10 and 19 fall into the same family, and 25 into the next; for the values tested the
    // family equals the tens digit.
    EXPECT_EQ(ControllerFamily(10), 1);
    EXPECT_EQ(ControllerFamily(19), 1);
    EXPECT_EQ(ControllerFamily(25), 2);
}

TEST_F(MainConfig, ChooseMachiningFile) {
    NcConfiguration cfg = Config();
    // The option wins over the program name: with it set the common file is chosen although
    // piece.PCB is named. Without it the program's name gets the .fpu extension, and a name of
    // blanks counts as no program.
    cfg.options.options = kOptionDefaultMachiningFile;
    cfg.names[CfgProgram] = "piece.PCB";
    cfg.ChooseMachiningFile();
    EXPECT_EQ(cfg.names[CfgMachining], "CfgUsina.fpu");
    cfg.options.options = 0;
    cfg.ChooseMachiningFile();
    EXPECT_EQ(cfg.names[CfgMachining], "piece.fpu");
    cfg.names[CfgProgram] = "   ";
    cfg.ChooseMachiningFile();
    EXPECT_EQ(cfg.names[CfgMachining], "");
}

TEST_F(MainConfig, EmptyNamesTakeDefaultsAndCreateTheMachiningFile) {
    Write("Ostravel.cfg", CfgText({"", "", "", "", "", "", "", ""}));
    NcConfiguration cfg = Config();
    ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
    FakeDriver driver;
    ASSERT_EQ(cfg.LoadParameterFiles(driver), 0);
    EXPECT_EQ(cfg.names[CfgMachining], "CfgUsina.fpu");
    EXPECT_TRUE(Exists("CfgUsina.fpu"));
    EXPECT_EQ(Read("CfgUsina.fpu").size(), kMachiningFileSize);
    // With no controller or auxiliary file named, the controller parameters come from defaults and
    // then from the machine record, and the auxiliary table is cleared. Travel and scales come
    // last because they build on those parameters.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"defaults 0", "from config 0", "clear aux",
                                                      "travel 0", "scales"}));
    // Default machine: X, Y, Z present; feed = min(600, 3000).
    EXPECT_EQ(driver.present, (std::array<bool, 9>{true, true, true, false, false, false, false, false, false}));
    EXPECT_FLOAT_EQ(driver.feed, 600);
    EXPECT_TRUE(driver.feedChanged);
    EXPECT_FLOAT_EQ(driver.reference, 0);
}

TEST_F(MainConfig, MissingNamedFilesAreCreated) {
    Write("Ostravel.cfg", CfgText({"prog.opt", "", "Cn.par", "", "aux.fct", "", "", ""}));
    NcConfiguration cfg = Config();
    ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
    FakeDriver driver;
    ASSERT_EQ(cfg.LoadParameterFiles(driver), 0);
    EXPECT_EQ(Read("prog.opt").size(), kProgramOptionsFileSize);
    // The controller file is written after the scales, once its parameters are final. The absent
    // aux.fct is neither compiled nor loaded; the table is just cleared.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"defaults 0", "from config 0", "clear aux",
                                                      "travel 0", "scales", "write 0 Cn.par"}));
    // The marks must be down again once the files are written, or a freshly created file would
    // still count as changed.
    EXPECT_FALSE(cfg.marks.options || cfg.marks.controller || cfg.marks.machining);
}

TEST_F(MainConfig, ExistingFilesAreReadCaseInsensitively) {
    MachineParameters m;
    SetMachineDefaults(m);
    m.version = 3.2f;
    m.controllerType = 10;  // Isel
    m.maxFeed = 400;
    Write("MACHINE.PAR", EncodeMachineParameters(m));
    Write("isel.par", "x");
    Write("aux.fct", "x");
    Write("AUX.SPA", "x");
    ProgramOptions o;
    SetProgramOptionsDefaults(o);
    // Clears the default-file option, so piece.pcb leads to piece.fpu, which is on disk as
    // Piece.FPU.
    o.options = 0;  // machining file named after the program
    Write("Prog.opt", EncodeProgramOptions(o));
    MachiningParameters p;
    SetMachiningDefaults(p);
    p.toolReference = 42;
    Write("Piece.FPU", EncodeMachiningParameters(p));
    Write("ostravel.cfg", CfgText({"prog.opt", "machine.par", "", "Isel.par", "aux.fct", "", "", "piece.pcb"}));

    NcConfiguration cfg = Config();
    ASSERT_EQ(cfg.LoadMainConfiguration("piece.pcb"), 0);
    FakeDriver driver;
    // Preset to the clamped feed, so that a needless SetProgrammedFeed would be caught by
    // feedChanged below.
    driver.feed = 400;
    ASSERT_EQ(cfg.LoadParameterFiles(driver), 0);
    EXPECT_EQ(cfg.family, 1);
    EXPECT_EQ(cfg.names[CfgMachining], "piece.fpu");
    // Files that exist are read, so neither "defaults" nor "clear aux" appears. The log shows the
    // spelling on disk: Isel.par was found as isel.par, and the source next to aux.fct as AUX.SPA.
    // It is compiled into aux.fct before that file is loaded.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"read 1 isel.par", "from config 1",
                                                      "compile AUX.SPA aux.fct", "load aux aux.fct",
                                                      "travel 1", "scales"}));
    EXPECT_FALSE(driver.feedChanged);  // min(600, 400) is already the programmed feed
    // 42 stands only in Piece.FPU, so it proves that file was read and not replaced by a new one
    // with defaults.
    EXPECT_FLOAT_EQ(driver.reference, 42);
}

TEST_F(MainConfig, LoadStopsAtTheFirstError) {
    MachineParameters m;
    SetMachineDefaults(m);
    m.version = 3.2f;
    // Type 25 gives family 2, which the load refuses before it touches the driver.
    m.controllerType = 25;
    Write("m.par", EncodeMachineParameters(m));
    Write("Ostravel.cfg", CfgText({"", "m.par", "cn.par", "", "", "", "", ""}));
    NcConfiguration cfg = Config();
    ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
    FakeDriver driver;
    EXPECT_EQ(cfg.LoadParameterFiles(driver), NcErrNotImplemented);
    EXPECT_TRUE(driver.calls.empty());  // no controller file read

    // A failing compilation of the auxiliary-function source stops the load.
    m.controllerType = 1;
    Write("m.par", EncodeMachineParameters(m));
    Write("aux.spa", "x");
    Write("Ostravel.cfg", CfgText({"", "m.par", "", "", "aux.fct", "", "", ""}));
    NcConfiguration cfg2 = Config();
    ASSERT_EQ(cfg2.LoadMainConfiguration(), 0);
    FakeDriver failing;
    // 401 comes from the fake alone, so getting it back shows that the compiler's code is passed
    // on unchanged.
    failing.compileError = 401;
    EXPECT_EQ(cfg2.LoadParameterFiles(failing), 401);
}

// A parameter file cut short stops the load with an error that names it; the record keeps
// the values it had, never zeros (speed unit 0, port 0).
TEST_F(MainConfig, FileCutShortIsNamedInTheError) {
    ProgramOptions o;
    SetProgramOptionsDefaults(o);
    // The file says port 3 and the record below holds 2, so a partly decoded file would show up as
    // 3 and a zeroed record as 0.
    o.comPort = 3;
    Write("prog.opt", EncodeProgramOptions(o).substr(0, 1100));
    MachiningParameters p;
    SetMachiningDefaults(p);
    Write("CfgUsina.fpu", EncodeMachiningParameters(p).substr(0, 200));
    // The second case names no options file, so the load gets past the options to the damaged
    // CfgUsina.fpu. In the first case the options file fails before that one matters.
    struct Case { const char* what; const char* optionsName; const char* damaged; } cases[] = {
        {"program options", "prog.opt", "prog.opt"},
        {"machining parameters", "", "CfgUsina.fpu"},
    };
    for (const Case& c : cases) {
        Write("Ostravel.cfg", CfgText({c.optionsName, "", "", "", "", "", "", ""}));
        NcConfiguration cfg = Config();
        ASSERT_EQ(cfg.LoadMainConfiguration(), 0);
        // Set after the main configuration is loaded and before the parameter files, as these are
        // the values that must survive the failure.
        cfg.options.comPort = 2;
        cfg.options.speedUnit = 1;
        FakeDriver driver;
        EXPECT_EQ(cfg.LoadParameterFiles(driver), NcErrFileRead) << c.what;
        EXPECT_EQ(cfg.failedFile, Path(c.damaged)) << c.what;
        const std::string message = cfg.ErrorMessage(NcErrFileRead);
        EXPECT_NE(message.find("222"), std::string::npos) << message;
        EXPECT_NE(message.find(Path(c.damaged)), std::string::npos) << message;
        EXPECT_EQ(cfg.options.comPort, 2) << c.what;
        EXPECT_EQ(cfg.options.speedUnit, 1) << c.what;
        // The scales are the last step of a load without files to write, so their absence shows
        // that the load broke off.
        EXPECT_TRUE(std::find(driver.calls.begin(), driver.calls.end(), "scales") == driver.calls.end()) << c.what;
    }
}

// The machine's maximum feed reaches the controller library with the machine file; a machine
// file without a usable one is refused and named rather than clamping every feed to 0.
TEST_F(MainConfig, MaximumFeedComesFromTheMachineFile) {
    struct Case { const char* what; bool writeFile; float maxFeed; int error; float expected; };
    const Case cases[] = {
        {"machine file with 4500", true, 4500, 0, 4500},
        {"no machine file: the default machine", false, 0, 0, 3000},
        {"machine file with 0", true, 0, NcErrConfigParameter, 0},
        {"machine file with a negative feed", true, -10, NcErrConfigParameter, 0},
        {"machine file with NaN", true, std::numeric_limits<float>::quiet_NaN(), NcErrConfigParameter, 0},
    };
    for (const Case& c : cases) {
        // Without this the second case would find the 4500 file of the first and not fall back to
        // the default machine's 3000.
        std::filesystem::remove(dir_ / "m.par");
        if (c.writeFile) {
            MachineParameters m;
            SetMachineDefaults(m);
            m.version = 3.2f;
            m.maxFeed = c.maxFeed;
            Write("m.par", EncodeMachineParameters(m));
        }
        Write("Ostravel.cfg", CfgText({"", "m.par", "", "", "", "", "", ""}));
        NcConfiguration cfg = Config();
        ASSERT_EQ(cfg.LoadMainConfiguration(), 0) << c.what;
        FakeDriver driver;
        EXPECT_EQ(cfg.LoadParameterFiles(driver), c.error) << c.what;
        // The fake starts at 0, so the 0 expected for refused files means that no bad value
        // reached the driver.
        EXPECT_FLOAT_EQ(driver.maxFeed, c.expected) << c.what;
        if (c.error == 0) {
            EXPECT_TRUE(cfg.failedFile.empty()) << c.what;
            EXPECT_GT(driver.feed, 0) << c.what;   // the default feed, clamped to the maximum
            continue;
        }
        EXPECT_EQ(cfg.failedFile, Path("m.par")) << c.what;
        const std::string message = cfg.ErrorMessage(c.error);
        EXPECT_NE(message.find("Paramètre de configuration incorrect"), std::string::npos) << message;
        EXPECT_NE(message.find(Path("m.par")), std::string::npos) << message;
        EXPECT_TRUE(driver.calls.empty()) << c.what;   // nothing read after the machine file
    }
}

TEST_F(MainConfig, AxisChecks) {
    struct Case { const char* what; uint32_t xFlags; float upper, lower; bool framedXActive; int error; };
    // Only X varies. The second and fourth case pass despite a travel of 0..0, because an axis
    // that is not driven or not in use needs no travel; the fourth also shows that an unused axis
    // may be inactive in the controller.
    const Case cases[] = {
        {"travel 0..0", kAxisInUse, 0, 0, true, NcErrTravelUndefined},
        {"not driven passes", kAxisInUse | kAxisNotDriven, 0, 0, true, 0},
        {"inactive in the controller", kAxisInUse, 100, 0, false, NcErrAxisInactiveInCn},
        {"not in use", 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        NcConfiguration cfg = Config();
        SetMachineDefaults(cfg.machine);
        SetMachiningDefaults(cfg.machining);
        // 7 differs from the default reference of 0 and from the fake's initial -1, so it can only
        // come from this record.
        cfg.machining.toolReference = 7;
        cfg.machine.axes[0].flags = c.xFlags;
        cfg.machine.axes[0].upperLimit = c.upper;
        cfg.machine.axes[0].lowerLimit = c.lower;
        FakeDriver driver;
        driver.framedActive[0] = c.framedXActive;
        EXPECT_EQ(cfg.CheckAxesAndStartDriver(driver), c.error) << c.what;
        EXPECT_FLOAT_EQ(driver.reference, 7) << c.what;  // copied in every case
        // Y is sound in each case, so its flag shows whether the driver was set up at all: an
        // error on X keeps the other axes from being marked present too.
        EXPECT_EQ(driver.present[1], c.error == 0) << c.what;
        // Travel and scales are logged only when the checks pass; after an error the log stays
        // empty.
        EXPECT_EQ(driver.calls.empty(), c.error != 0) << c.what;
    }
}

}  // namespace
}  // namespace control
