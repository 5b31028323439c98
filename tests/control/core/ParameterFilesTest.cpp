/*
 * Pins down the binary images of the machine, program option and machining records, their
 * defaults, and the files that hold them. The encoders turn a record into a byte string, which is
 * checked at fixed offsets or written to the fixture's folder whole, altered or cut short. The
 * Read functions take over what is stored, while the Load functions also upgrade or repair values
 * after reading. Errors come back as codes, with 0 for success, and the record passed in shows
 * which values were replaced.
 */
#include "control/core/ParameterFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "control/core/NcErrors.h"
#include "TestFolder.h"

namespace control {
namespace {

using ParameterFiles = testing::TestFolder;

// Copies the bytes instead of casting the pointer, because a string's data carries no promise of
// float alignment. The caller must keep offset + 4 within the image; nothing here checks it.
float FloatAt(const std::string& image, size_t offset) {
    float f;
    std::memcpy(&f, image.data() + offset, 4);
    return f;
}
int32_t IntAt(const std::string& image, size_t offset) {
    int32_t v;
    std::memcpy(&v, image.data() + offset, 4);
    return v;
}

TEST(ParameterRecords, ImagesHaveTheFileSizesAndOffsets) {
    MachineParameters m;
    SetMachineDefaults(m);
    m.version = 3.2f;
    const std::string mi = EncodeMachineParameters(m);
    ASSERT_EQ(mi.size(), kMachineFileSize);
    EXPECT_FLOAT_EQ(FloatAt(mi, 60), 3000);
    EXPECT_EQ(IntAt(mi, 92), 3);
    EXPECT_FLOAT_EQ(FloatAt(mi, 104), 0.05f);
    EXPECT_FLOAT_EQ(FloatAt(mi, 124), 3.2f);
    // Only the low byte is compared, since the defaults leave the high word of the flags as it
    // was.
    EXPECT_EQ(IntAt(mi, 80) & 0xFF, 0x80);
    // The nine axis records follow the 132-byte main record at 84 bytes each. Y is axis 1, so its
    // upper limit lies at 132 + 84 + 12 = 228, and Z's tool-change position at 132 + 168 + 32 =
    // 332.
    EXPECT_FLOAT_EQ(FloatAt(mi, 132 + 84 + 12), 20000);       // Y upper limit
    EXPECT_FLOAT_EQ(FloatAt(mi, 132 + 2 * 84 + 32), 19998);   // Z tool-change position

    ProgramOptions o;
    SetProgramOptionsDefaults(o);
    const std::string oi = EncodeProgramOptions(o);
    ASSERT_EQ(oi.size(), kProgramOptionsFileSize);
    EXPECT_EQ(IntAt(oi, 44), 2);
    EXPECT_EQ(IntAt(oi, 1100), 0x9A);
    EXPECT_EQ(IntAt(oi, 1112), 1);

    MachiningParameters p;
    SetMachiningDefaults(p);
    const std::string pi = EncodeMachiningParameters(p);
    ASSERT_EQ(pi.size(), kMachiningFileSize);
    EXPECT_FLOAT_EQ(FloatAt(pi, 64), 600);
    EXPECT_FLOAT_EQ(FloatAt(pi, 108), 1);
    // Here the main record takes 144 bytes and each axis 60, so the Z origin lies at 264 and the Y
    // factor at 216.
    EXPECT_FLOAT_EQ(FloatAt(pi, 144 + 2 * 60), 80);  // Z part origin
    EXPECT_FLOAT_EQ(FloatAt(pi, 144 + 60 + 12), 1);  // Y factor
}

TEST(ParameterRecords, MachineDefaults) {
    MachineParameters m;
    // The starting patterns hold bits that the defaults must clear next to bits they must keep.
    // From the low byte 0xFF only bits 2 and 7 remain, which gives 0x84.
    m.flags = 0xABCD00FFu;
    for (auto& a : m.axes) a.flags = 0x12340026u;  // bits 1, 2, 5 and the high word
    m.extension.bytes = {7, 8};
    SetMachineDefaults(m);
    EXPECT_EQ(m.flags, 0xABCD0084u);  // bit 2 and high word kept, bit 7 set
    // X, Y and Z in use, Y and Z homed towards the negative end, A to W not driven.
    EXPECT_EQ(m.axes[0].flags, 0x12340006u | 0x19u);
    // 0x59 is X's 0x19 plus bit 6. Bits 1 and 2 of the starting pattern stay, while bit 5 must be
    // gone on every axis.
    EXPECT_EQ(m.axes[1].flags, 0x12340006u | 0x59u);
    EXPECT_EQ(m.axes[2].flags, 0x12340006u | 0x59u);
    for (int i = 3; i < kParamAxisCount; ++i) EXPECT_EQ(m.axes[size_t(i)].flags, 0x12340006u | 0x98u) << i;
    EXPECT_FLOAT_EQ(m.axes[0].parkPosition, 1);
    EXPECT_FLOAT_EQ(m.axes[1].parkPosition, 19998);
    EXPECT_FLOAT_EQ(m.axes[3].parkPosition, 0);
    EXPECT_FLOAT_EQ(m.axes[1].toolChangePosition, 1);
    EXPECT_EQ(m.extension.bytes[0], 7);  // kept
}

TEST(ParameterRecords, OptionDefaultsKeepBit10AndHighWord) {
    ProgramOptions o;
    // With all bits set beforehand, the result shows exactly what is kept: the high word and bit
    // 10 (0x0400). The rest of the low word becomes 0x9A.
    o.options = 0xFFFFFFFFu;
    SetProgramOptionsDefaults(o);
    EXPECT_EQ(o.options, 0xFFFF0400u | 0x9Au);
}

TEST_F(ParameterFiles, RoundTrip) {
    MachineParameters m;
    SetMachineDefaults(m);
    m.text[0] = 'M';
    // Non-zero values go into fields that the defaults do not explain, some at the last index of
    // their array, so that a byte dropped or shifted on the way through the file shows up.
    m.stored100 = {1, 2, 3, 4};
    m.axes[4].stored[43] = 9;
    m.extension.more[39] = -5;
    m.version = 3.2f;
    ASSERT_EQ(WriteMachineFile(Path("m.par"), m), 0);
    MachineParameters back;
    ASSERT_EQ(ReadMachineFile(Path("m.par"), back), 0);
    // Comparing the encoded images covers every field that reaches the file, without a comparison
    // for each one.
    EXPECT_EQ(EncodeMachineParameters(back), EncodeMachineParameters(m));

    MachiningParameters p;
    SetMachiningDefaults(p);
    // Padding bytes are carried through the file as well, so a rewritten file does not differ from
    // its source there.
    p.axes[8].pad10 = {3, 4};
    p.pad94 = {5, 6};
    ASSERT_EQ(WriteMachiningFile(Path("a.fpu"), p), 0);
    MachiningParameters pb;
    ASSERT_EQ(ReadMachiningFile(Path("a.fpu"), pb), 0);
    EXPECT_EQ(EncodeMachiningParameters(pb), EncodeMachiningParameters(p));
}

// A file may end after a whole record (old files without the later records); one that ends
// inside a record is damaged: a read error, and nothing of it is taken.
TEST_F(ParameterFiles, FilesCutShort) {
    MachineParameters machineFile;
    SetMachineDefaults(machineFile);
    // The marker values 1234, 4 and 900 differ from those preset in the loop below, so a value
    // taken from the file can be told from one left alone.
    machineFile.maxFeed = 1234;
    const std::string machine = EncodeMachineParameters(machineFile);
    ProgramOptions optionsFile;
    SetProgramOptionsDefaults(optionsFile);
    optionsFile.comPort = 4;
    const std::string options = EncodeProgramOptions(optionsFile);
    MachiningParameters machiningFile;
    SetMachiningDefaults(machiningFile);
    machiningFile.defaultFeed = 900;
    const std::string machining = EncodeMachiningParameters(machiningFile);

    enum Kind { Machine, Options, Machining };
    // The valid lengths follow from the record sizes. A machine file may end at 132, at 132 + 9 *
    // 84 = 888 or at 1076 with its extension; an options file is one record of 1152; a machining
    // file may end at 144 or at 144 + 9 * 60 = 684.
    struct Case { const char* what; Kind kind; size_t size; int error; } cases[] = {
        {"machine main record only", Machine, 132, 0},
        {"machine without extension", Machine, 132 + 9 * 84, 0},
        {"machine whole", Machine, 1076, 0},
        {"machine empty", Machine, 0, NcErrFileRead},
        {"machine main record cut", Machine, 100, NcErrFileRead},
        {"machine X axis cut", Machine, 132 + 40, NcErrFileRead},
        {"machine extension cut", Machine, 132 + 9 * 84 + 10, NcErrFileRead},
        {"options whole", Options, 1152, 0},
        {"options empty", Options, 0, NcErrFileRead},
        {"options cut", Options, 1000, NcErrFileRead},
        {"machining main record only", Machining, 144, 0},
        {"machining whole", Machining, 684, 0},
        {"machining main record cut", Machining, 143, NcErrFileRead},
        {"machining last axis cut", Machining, 683, NcErrFileRead},
    };
    for (const Case& c : cases) {
        // Values the reader must keep unless the file holds whole records for them.
        MachineParameters m;
        m.maxFeed = 77;
        m.axes[0].upperLimit = 77;
        m.extension.ints[0] = 5;
        ProgramOptions o;
        o.comPort = 9;
        o.speedUnit = 2;
        MachiningParameters p;
        p.defaultFeed = 77;
        p.axes[8].partOrigin = 77;
        int error = 0;
        switch (c.kind) {
        case Machine:
            Write("f", machine.substr(0, c.size));
            error = ReadMachineFile(Path("f"), m);
            EXPECT_FLOAT_EQ(m.maxFeed, c.error ? 77 : 1234) << c.what;
            // X's record ends at byte 216, so a file of 132 bytes reads without error but leaves
            // 77 here. The file with the cut extension holds X whole, yet its error must keep the
            // axis unchanged too.
            EXPECT_FLOAT_EQ(m.axes[0].upperLimit, c.size >= 132 + 84 && !c.error ? 20000 : 77) << c.what;
            // Only the full 1076 bytes bring in the extension, whose first integer is 0 in the
            // written file.
            EXPECT_EQ(m.extension.ints[0], c.size == 1076 ? 0 : 5) << c.what;
            break;
        case Options:
            Write("f", options.substr(0, c.size));
            error = ReadProgramOptionsFile(Path("f"), o);
            EXPECT_EQ(o.comPort, c.error ? 9 : 4) << c.what;
            EXPECT_EQ(o.speedUnit, c.error ? 2 : 1) << c.what;
            break;
        case Machining:
            Write("f", machining.substr(0, c.size));
            error = ReadMachiningFile(Path("f"), p);
            EXPECT_FLOAT_EQ(p.defaultFeed, c.error ? 77 : 900) << c.what;
            // The last axis ends at byte 684, so one byte less must leave its origin at 77.
            EXPECT_FLOAT_EQ(p.axes[8].partOrigin, c.size == 684 ? 0 : 77) << c.what;
            break;
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(ParameterFiles, Errors) {
    MachineParameters m;
    // An empty path counts as nothing to do, for reading as well as writing, and gives no error.
    EXPECT_EQ(ReadMachineFile("", m), 0);
    EXPECT_EQ(ReadMachineFile(Path("absent"), m), NcErrFileAccess);
    EXPECT_EQ(WriteMachiningFile("", MachiningParameters{}), 0);
    EXPECT_EQ(WriteMachiningFile(Path("no/such/a.fpu"), MachiningParameters{}), NcErrFileAccess);
    // Nothing but a regular file of a parameter file's size is read, and none of them waits:
    // a FIFO without a writer, an endless device, a folder, a file far too large.
    ASSERT_EQ(::mkfifo(Path("fifo.fpm").c_str(), 0600), 0);
    // One byte stretched to 1 MiB makes a file far above the 1076 bytes of a machine file without
    // writing that much data.
    std::ofstream(Path("huge.fpm")) << "x";
    std::filesystem::resize_file(Path("huge.fpm"), 1 << 20);
    ::alarm(20);
    // The alarm set just before ends the whole test process after 20 seconds if a read hangs, for
    // instance on opening the FIFO. It has to be cancelled after the loop, or it would strike a
    // later test.
    for (const std::string& path : {Path("fifo.fpm"), std::string("/dev/zero"), Path(""), Path("huge.fpm")})
        EXPECT_EQ(ReadMachineFile(path, m), NcErrFileRead) << path;
    ::alarm(0);
}

TEST_F(ParameterFiles, UpgradeTo32) {
    struct Case { int32_t type; int32_t jerkMode; float precision, segment, jerk, f116, speedChange; };
    const Case cases[] = {
        {2, 1, 0.03f, 0.03f, 0.1f, 30, 1000},
        {3, 3, 0.03f, 0.03f, 0.03f, 30, 1000},
        {1, 1, 0.05f, 0.03f, 0.15f, 50, 50},  // other types only get the version
    };
    for (const Case& c : cases) {
        MachineParameters file;
        SetMachineDefaults(file);
        // The older version number is what sets off the upgrade. The type and jerk mode stored
        // beside it decide which values are rewritten.
        file.version = 3.0f;
        file.controllerType = c.type;
        file.jerkMode = c.jerkMode;
        Write("m.par", EncodeMachineParameters(file));
        MachineParameters m;
        ASSERT_EQ(LoadMachineParameters(Path("m.par"), m), 0);
        EXPECT_FLOAT_EQ(m.version, 3.2f);
        EXPECT_FLOAT_EQ(m.precision, c.precision) << c.type;
        EXPECT_FLOAT_EQ(m.minSegmentTime, c.segment) << c.type;
        EXPECT_FLOAT_EQ(m.jerkTime, c.jerk) << c.type;
        EXPECT_FLOAT_EQ(m.stored116, c.f116) << c.type;
        // The upgrade raises the speed change only on axes in use. For types 2 and 3, X goes to
        // 1000 while C stays at 50.
        EXPECT_FLOAT_EQ(m.axes[0].maxSpeedChange, c.speedChange) << c.type;  // X in use
        EXPECT_FLOAT_EQ(m.axes[5].maxSpeedChange, 50) << c.type;            // C not in use
        EXPECT_EQ((m.flags & kMachineFeedOverrideLimited) != 0, c.type == 2 || c.type == 3);
    }
}

TEST_F(ParameterFiles, ExtensionResetWhenNotValid) {
    MachineParameters file;
    SetMachineDefaults(file);
    // The file already carries 3.2, so the reset of the extension is seen apart from the upgrade
    // of older files.
    file.version = 3.2f;
    file.flags &= ~kMachineExtensionValid;
    file.extension.ints[2] = 9;
    file.extension.bytes = {1, 2};
    Write("m.par", EncodeMachineParameters(file));
    MachineParameters m;
    ASSERT_EQ(LoadMachineParameters(Path("m.par"), m), 0);
    // With the valid flag cleared, loading zeroes the integers but keeps the bytes, then sets the
    // flag so that the extension counts as valid from here on.
    EXPECT_EQ(m.extension.ints[2], 0);
    EXPECT_EQ(m.extension.bytes[1], 2);
    EXPECT_TRUE(m.flags & kMachineExtensionValid);
}

TEST_F(ParameterFiles, MachiningLoad) {
    MachiningParameters file;
    SetMachiningDefaults(file);
    // A factor of 0 is replaced by 1 on loading, whereas the 2.5 further down comes back
    // unchanged.
    file.unitFactor = 0;
    Write("a.fpu", EncodeMachiningParameters(file));
    MachiningParameters m;
    // Starts as true so that the false expected below proves that the load writes it.
    bool mark = true;
    ASSERT_EQ(LoadMachiningParameters(Path("a.fpu"), m, mark), 0);
    EXPECT_FLOAT_EQ(m.unitFactor, 1);
    EXPECT_FALSE(mark);

    file.unitFactor = 2.5f;
    file.stockThickness = 12;
    Write("a.fpu", EncodeMachiningParameters(file));
    ASSERT_EQ(LoadMachiningParameters(Path("a.fpu"), m, mark), 0);
    EXPECT_FLOAT_EQ(m.unitFactor, 2.5f);
    EXPECT_TRUE(mark);
    EXPECT_TRUE(m.flags & kMachiningStockGiven);
}

}  // namespace
}  // namespace control
