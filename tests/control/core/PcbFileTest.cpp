/*
 * Tests the binary program format from both sides and then the check of a program's values.
 * PcbWriter appends one record per call, and PcbReader hands the records back one at a time
 * through Next, which returns 0 or an error code. Some byte images are spelled out by hand, so a
 * mistake shared by writer and reader cannot hide in the round trip. FindPcbDamage works on
 * finished bytes and reports the fault, the error and the offset of the record to blame.
 */
#include "control/core/PcbFile.h"

#include <gtest/gtest.h>

#include <limits>

#include "control/core/NcErrors.h"

namespace control {
namespace {

using Bytes = std::vector<uint8_t>;

// A record begins with its type byte, and numbers are stored low byte first, so label 258 becomes
// 02 01. A point adds a mask naming the values that follow: 0x60 stands for X and Y, 0x10 for Z.
// In the arc, 0x81 is R plus bit 7, which announces a second mask, and 0x48 there names U and I.
// Homing names axes without values, so its mask stands alone.
TEST(PcbWriter, ByteImagesOfTheFormat) {
    struct Case { const char* what; Bytes expected; Bytes got; };
    // Gives each case a fresh writer, so no bytes of one case run into the next.
    auto make = [](auto write) { PcbWriter w; write(w); return w.TakeBytes(); };
    const Case cases[] = {
        {"rapid X10 Y20", {0x00, 0x60, 0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0xA0, 0x41},
         make([](PcbWriter& w) { w.Rapid(PcbPointRecord::Xy(10, 20)); })},
        {"feed 10 mm/s", {0x05, 0x00, 0x00, 0x16, 0x44}, make([](PcbWriter& w) { w.Feed(10 * 60.0f); })},
        {"tool 3", {0x07, 0x03, 0x00}, make([](PcbWriter& w) { w.ToolChange(3); })},
        {"feed move Z-5", {0x01, 0x10, 0x00, 0x00, 0xA0, 0xC0},
         make([](PcbWriter& w) { w.Linear(PcbPointRecord::OnlyZ(-5)); })},
        {"homing X Y", {0xFD, 0x60},
         make([](PcbWriter& w) { w.Homing(PcbPointRecord().Name(PcbX).Name(PcbY)); })},
        {"label", {0x0D, 0x02, 0x01, 0x03, 0x00}, make([](PcbWriter& w) { w.Label(258, 3); })},
        {"spindle ccw", {0xFA, 0x02}, make([](PcbWriter& w) { w.SpindleState(2); })},
        {"arc with U and I: second mask", {0x02, 0x81, 0x48, 0x00, 0x00, 0x80, 0x3F,
                                           0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40},
         make([](PcbWriter& w) { w.Move(PcbArcCw, PcbPointRecord().Set(PcbR, 1).Set(PcbU, 2).Set(PcbI, 3)); })},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(PcbWriter, DefinitionLengths) {
    PcbWriter w;
    w.ToolDefinition(PcbToolDef{});
    // The length byte counts what comes after it. A nameless tool has 21 bytes of fields, which
    // makes 23 with the type and the length byte; the stock record has 27, which makes 29.
    EXPECT_EQ(w.Size(), 23u);
    EXPECT_EQ(w.Bytes()[1], 21);
    PcbWriter s;
    s.StockDefinition(PcbStockDef{});
    EXPECT_EQ(s.Size(), 29u);
    EXPECT_EQ(s.Bytes()[1], 27);
    // Names too long for the length byte are cut, never wrapped.
    PcbToolDef t;
    // Beside the 21 bytes of fields, the length byte leaves room for 255 - 21 = 234 letters, so
    // 300 are cut to that and the record takes 2 + 255 = 257 bytes.
    t.name.assign(300, 'n');
    PcbWriter l;
    l.ToolDefinition(t);
    EXPECT_EQ(l.Bytes()[1], 255);
    EXPECT_EQ(l.Size(), 257u);
}

// Every record kind survives a write and a read, byte for byte.
TEST(PcbReader, RoundTripOfEveryRecordKind) {
    PcbWriter w;
    w.Text("Programme d'essai");
    PcbStockDef stock{10, 20, 30, 100, 200, 15, 1, 2, 0, "Chêne"};
    w.StockDefinition(stock);
    PcbToolDef tool{2, 255, 0, 0, 1, 6, 20, 30, 45, "Fraise"};
    w.ToolDefinition(tool);
    w.ToolChange(2);
    w.SpindleSpeed(18000);
    w.Feed(750);
    w.Rapid(PcbPointRecord::Xyz(1, 2, 3));
    w.BeginNonStop();
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.Move(PcbArcCcw, PcbPointRecord().Set(PcbX, 5).Set(PcbI, 1).Set(PcbJ, 2).Set(PcbK, 0.5f));
    w.EndNonStop();
    w.GFunction(4, PcbPointRecord().Set(PcbX, 1));
    w.MFunction(12);
    w.PointSeries({{1, 2}, {3, 4}});
    w.Label(1, 2);
    w.DataBlock(std::string("\x01\x02\x03", 3));
    w.OptimisedMarker();
    w.DwellMs(500);
    w.SpindleState(1);
    w.DwellSeconds(3);
    w.PartOrigin(PcbPointRecord().Set(PcbZ, 2));
    w.Homing(PcbPointRecord().Name(PcbZ).Name(PcbT));
    // On its own, Xy writes the single mask 0x60. The flag forces a second, empty mask, which the
    // reader has to remember for the copy to match.
    PcbPointRecord twoMasks = PcbPointRecord::Xy(1, 1);
    twoMasks.secondMask = true;  // a second mask byte of 0 is kept
    w.Rapid(twoMasks);
    w.InitCn();
    w.End();
    const Bytes original = w.Bytes();

    PcbReader r(original);
    PcbWriter copy;
    PcbRecord rec;
    int count = 0;
    while (!r.Finished()) {
        // This must be an assertion that leaves the test: a failed Next does not advance, so the
        // loop would otherwise run forever on the same record.
        ASSERT_EQ(r.Next(rec), 0) << "record " << count;
        // The copy is written from the decoded fields alone, so equal bytes at the end show that
        // decoding lost nothing.
        copy.Write(rec);
        ++count;
    }
    EXPECT_EQ(copy.Bytes(), original);
    EXPECT_EQ(count, 25);
    EXPECT_TRUE(r.AtEnd());
}

TEST(PcbReader, DecodesFields) {
    PcbWriter w;
    w.ToolDefinition(PcbToolDef{3, 1, 2, 3, 2, 6, 20, 30, 3, "Boule"});
    w.Rapid(PcbPointRecord::Xy(10, 20));
    w.End();
    PcbReader r(w.Bytes());
    PcbRecord rec;
    ASSERT_EQ(r.Next(rec), 0);
    EXPECT_EQ(rec.type, PcbToolDefinition);
    EXPECT_EQ(rec.tool.number, 3);
    EXPECT_EQ(rec.tool.shape, 2);
    EXPECT_FLOAT_EQ(rec.tool.usableHeight, 30);
    EXPECT_EQ(rec.tool.name, "Boule");
    ASSERT_EQ(r.Next(rec), 0);
    // The tool record before it takes 23 bytes plus the 5 letters of "Boule", hence 28. The rapid
    // itself is a type, a mask and two floats of 4 bytes, hence 10.
    EXPECT_EQ(rec.offset, 28u);
    EXPECT_EQ(rec.length, 10u);
    EXPECT_TRUE(rec.point.Has(PcbX));
    EXPECT_FALSE(rec.point.Has(PcbZ));
    EXPECT_FLOAT_EQ(rec.point.Value(PcbY), 20);
}

// Hostile and broken programs: the reader answers with an error, never reads past the end.
TEST(PcbReader, BadInput) {
    // Each case breaks one rule of the format. A length may promise more than is there, like the
    // data block that claims 0xFFFF bytes and holds one, or less than the fixed fields need, like
    // a stock length of 26 where 27 is the least. Running out of bytes without an end record is an
    // error as well, even when all records before it were whole.
    struct Case { const char* what; Bytes bytes; int error; size_t goodRecords; };
    const Case cases[] = {
        {"type 12", {12, 8}, NcErrPcbUnknownCommand, 0},
        {"type 17", {17}, NcErrPcbUnknownCommand, 0},
        {"type 201", {201, 8}, NcErrPcbUnknownCommand, 0},
        {"type 255", {255}, NcErrPcbUnknownCommand, 0},
        {"second mask with bit 7", {0, 0x80, 0x80, 8}, NcErrPcbBitFields, 0},
        {"no end record", {14, 15}, NcErrPcbInvalid, 2},
        {"empty program", {}, NcErrPcbInvalid, 0},
        {"point values cut", {0, 0x60, 0, 0, 0x20, 0x41, 0, 0}, NcErrPcbInvalid, 0},
        {"second mask missing", {1, 0x80}, NcErrPcbInvalid, 0},
        {"feed cut", {5, 0, 0}, NcErrPcbInvalid, 0},
        {"text longer than the data", {4, 10, 'a', 'b'}, NcErrPcbInvalid, 0},
        {"series longer than the data", {11, 2, 0, 0, 0, 0, 0, 0, 0, 0}, NcErrPcbInvalid, 0},
        {"tool length below its fields", {100, 5, 1, 2, 3, 4, 5, 8}, NcErrPcbInvalid, 0},
        {"stock length below its fields", {101, 26, 0}, NcErrPcbInvalid, 0},
        {"tool definition cut", {100, 30, 1, 2, 3}, NcErrPcbInvalid, 0},
        {"data block cut", {16, 0xFF, 0xFF, 1}, NcErrPcbInvalid, 0},
        {"G number cut", {9, 1}, NcErrPcbInvalid, 0},
        {"label cut", {13, 1, 0, 2}, NcErrPcbInvalid, 0},
        {"homing masks cut", {253}, NcErrPcbInvalid, 0},
        {"dwell cut", {251}, NcErrPcbInvalid, 0},
    };
    for (const Case& c : cases) {
        // A copy of exactly the bytes, so that a read past the end is caught by the sanitizers.
        std::vector<uint8_t> exact(c.bytes);
        PcbReader r(exact.data(), exact.size());
        PcbRecord rec;
        int error = 0;
        // Counts the records read before the failure. For {14, 15} both are good, and the third
        // call fails because no end record follows. An end record would not be counted, since the
        // reader is finished by then.
        size_t good = 0;
        while ((error = r.Next(rec)) == 0 && !r.Finished()) ++good;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(good, c.goodRecords) << c.what;
        EXPECT_LE(r.Position(), exact.size()) << c.what;
    }
}

TEST(PcbReader, ErrorLeavesPositionOnTheRecord) {
    // Type 14 is a single byte, so the unknown type 12 sits at offset 1. The failed call still
    // fills in the type and offset of the record, which lets the caller report it, and leaves the
    // position there.
    const Bytes bytes = {14, 12, 8};
    PcbReader r(bytes);
    PcbRecord rec;
    ASSERT_EQ(r.Next(rec), 0);
    EXPECT_EQ(r.Next(rec), NcErrPcbUnknownCommand);
    EXPECT_EQ(rec.type, 12);
    EXPECT_EQ(rec.offset, 1u);
    EXPECT_EQ(r.Position(), 1u);
}

TEST(PcbFormat, KnownTypes) {
    int known = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int t = 0; t < 256; ++t) known += IsKnownPcbRecordType(uint8_t(t));
    EXPECT_EQ(known, 25);  // 0..16 without 12, 100, 101, 200, 249..254
    EXPECT_FALSE(IsKnownPcbRecordType(12));
    EXPECT_FALSE(IsKnownPcbRecordType(201));
    EXPECT_TRUE(IsKnownPcbRecordType(16));
}

// Two cuts at the feed and spindle speed in force.
void cut(PcbWriter& w) {
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.Linear(PcbPointRecord::Xy(20, 0));
}

// The check of a program's values: refused only where a cut would use them, at the record that
// gives them; a program that does something without moving is no fault; one that does nothing is.
TEST(PcbDamage, OnlyWhatACutWouldUseIsAFault) {
    using Build = void (*)(PcbWriter&);
    const struct Row {
        const char* what;
        Build build;
        // True when the program sets the spindle speed instead of the operator. Only then is a
        // speed of 0 at a cut a fault.
        bool regulated;
        PcbFault fault;
        size_t offset;   // the faulty record's byte
    } rows[] = {
        {"feed 0, rapids, then a usable feed before the first cut",
         [](PcbWriter& w) { w.Feed(0); w.Rapid(PcbPointRecord::Xyz(0, 0, 5)); w.Rapid(PcbPointRecord::Xy(5, 5));
                            w.Feed(600); cut(w); }, false, PcbFault::None, 0},
        {"feed -5 then a usable feed",
         [](PcbWriter& w) { w.Feed(-5); w.Feed(600); cut(w); }, false, PcbFault::None, 0},
        {"feed 0 after the last cut", [](PcbWriter& w) { w.Feed(600); cut(w); w.Feed(0); }, false, PcbFault::None, 0},
        {"feed 0 at a cut", [](PcbWriter& w) { w.Feed(0); w.Rapid(PcbPointRecord::Xyz(0, 0, 5)); cut(w); },
         false, PcbFault::UnusableFeed, 0},
        {"feed -5 at a cut", [](PcbWriter& w) { w.Feed(-5); cut(w); }, false, PcbFault::UnusableFeed, 0},
        {"feed not a number at an arc",
         [](PcbWriter& w) { w.Feed(std::numeric_limits<float>::quiet_NaN());
                            w.Move(PcbArcCw, PcbPointRecord::Xy(10, 0).Set(PcbR, 5)); },
         false, PcbFault::UnusableFeed, 0},
        {"feed 1e-30 at a point series", [](PcbWriter& w) { w.Feed(1e-30f); w.PointSeries({{1, 2}}); },
         false, PcbFault::UnusableFeed, 0},
        {"the slowest feed", [](PcbWriter& w) { w.Feed(kSlowestFeed); cut(w); }, false, PcbFault::None, 0},
        {"spindle 0 at a cut, speed set by the operator", [](PcbWriter& w) { w.SpindleSpeed(0); cut(w); },
         false, PcbFault::None, 0},
        {"spindle 0 at a cut, speed set by the program", [](PcbWriter& w) { w.SpindleSpeed(0); cut(w); },
         true, PcbFault::ZeroSpindle, 0},
        {"spindle 0 then a speed before the cut", [](PcbWriter& w) { w.SpindleSpeed(0); w.SpindleSpeed(9000); cut(w); },
         true, PcbFault::None, 0},
        {"a warm-up", [](PcbWriter& w) { w.SpindleSpeed(12000); w.SpindleState(1); w.DwellSeconds(30);
                                         w.SpindleState(0); }, true, PcbFault::None, 0},
        {"a homing alone", [](PcbWriter& w) { w.Homing(PcbPointRecord{}.Name(PcbZ).Name(PcbX)); }, false,
         PcbFault::None, 0},
        {"an output alone", [](PcbWriter& w) { w.MFunction(7); }, false, PcbFault::None, 0},
        {"a dwell alone", [](PcbWriter& w) { w.DwellMs(500); }, false, PcbFault::None, 0},
        {"nothing but definitions", [](PcbWriter& w) { w.ToolDefinition({}); w.ToolChange(2); w.Feed(0); },
         false, PcbFault::NothingToDo, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PcbWriter w;
        // Seven letters after a type and a length byte make 9 bytes, which is where the first
        // record of each row begins.
        w.Text("en-tete");   // the records begin at byte 9
        row.build(w);
        w.End();
        const Bytes bytes = w.TakeBytes();
        PcbLoadRules rules;
        rules.regulatedSpindle = row.regulated;
        // The true means that an unknown record ends the program, as the loader takes it. None of
        // these rows holds one, so it does not affect them.
        const PcbDamage d = FindPcbDamage(bytes.data(), bytes.size(), true, rules);
        EXPECT_EQ(d.fault, row.fault);
        if (row.fault == PcbFault::None) {
            EXPECT_EQ(d.error, 0);
            continue;
        }
        EXPECT_EQ(d.error, NcErrPcbInvalid);
        if (row.fault == PcbFault::NothingToDo) {
            // No single record is to blame for an empty program, so the fault is placed on the end
            // record, which is the last byte.
            EXPECT_EQ(d.offset, bytes.size() - 1);
        } else {
            // In the rows with an unusable feed or spindle speed, the record that gives the value
            // comes first and so lies at byte 9. The cut that would use it comes later and is
            // reported separately in cutOffset.
            EXPECT_EQ(d.offset, 9u);   // the record that gives the value
            EXPECT_GT(d.cutOffset, d.offset);
        }
    }
}

// An unknown record ends the program where the loader takes it so, unless nothing came before
// it: then it is the program's fault, at its byte.
TEST(PcbDamage, AnUnknownRecordAfterNothingIsTheFault) {
    const Bytes first = {220, 0, 0, 0, 8};
    EXPECT_EQ(FindPcbDamage(first.data(), first.size(), true).fault, PcbFault::UnknownRecord);
    // The text record takes 3 bytes, so the unknown type 220 lies at offset 3. A text makes the
    // machine do nothing, so the unknown record is still the fault.
    const Bytes afterText = {PcbText, 1, 'a', 220, 8};
    const PcbDamage d = FindPcbDamage(afterText.data(), afterText.size(), true);
    EXPECT_EQ(d.fault, PcbFault::UnknownRecord);
    EXPECT_EQ(d.offset, 3u);
    // Switching the spindle does count as doing something, so the unknown record after it merely
    // ends the program. With false as the last argument the same bytes are a fault.
    const Bytes afterSpindle = {PcbSpindleState, 1, 220, 8};
    EXPECT_EQ(FindPcbDamage(afterSpindle.data(), afterSpindle.size(), true).fault, PcbFault::None);
    EXPECT_EQ(FindPcbDamage(afterSpindle.data(), afterSpindle.size(), false).fault, PcbFault::UnknownRecord);
}

TEST(PcbDamage, UsableFeeds) {
    EXPECT_TRUE(UsableFeed(kSlowestFeed));
    EXPECT_TRUE(UsableFeed(600));
    // The limit itself is usable, but 0.5 is already too slow. Not-a-number needs care in the
    // check: every ordering comparison with it is false, so a test that only rejects feeds below
    // the limit would let it through. Infinity passes a lower limit too and has to be refused
    // separately.
    for (const float f : {0.0f, -5.0f, 1e-30f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()})
        EXPECT_FALSE(UsableFeed(f)) << f;
}

}  // namespace
}  // namespace control
