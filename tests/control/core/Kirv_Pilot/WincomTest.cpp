/*
 * Runs the Wincom serial calls against a pseudo-terminal: the tests hold the master end and play
 * the controller, while the library opens the slave end under a COM name mapped in a profile. The
 * calls take no port handle, so they work on one current port that the library keeps, and the
 * fixture closes it after each of its tests. Tests on the fixture start with that port open and
 * mostly put bytes on the line before they receive. Checked are the device's termios state, the
 * error codes and exactly which bytes cross the line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "platform/serial/PseudoTerminal.h"

using namespace control::pilot;

namespace {

class WincomTest : public ::testing::Test {
protected:
    // The master has to be open before its slave path can be mapped, and the mapping must exist
    // before port 2 is opened. A failed ASSERT here makes gtest skip the test body but still run
    // TearDown.
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        profile.MapPort("COM2", pty.SlavePath());
        // The last two arguments are the hardware handshake (off) and XON/XOFF (on).
        ASSERT_EQ(WincomOpen(2, 9600, 0, 8, 1.0f, false, true), kOk);
    }
    void TearDown() override { WincomClose(); }
    // Waiting until the library's end is readable keeps the short time limits of the tests from
    // racing the pseudo-terminal.
    void Feed(const std::string& bytes) {
        ASSERT_EQ(pty.Write(bytes.data(), bytes.size(), 200), static_cast<long>(bytes.size()));
        ASSERT_TRUE(WincomPort()->WaitReadable(500));
    }
    kirvtest::ProfileScope profile;
    platform::serial::PseudoTerminal pty;
};

}  // namespace

TEST(WincomClosed, FailedOpenReportsOnEveryCall) {
    kirvtest::ProfileScope profile;
    profile.MapPort("COM5", "/dev/no-such-serial-device");
    EXPECT_EQ(WincomOpen(5, 9600, 0, 8, 1.0f, false, false), kErrOpen);
    EXPECT_EQ(WincomHandleState(), PortHandleState::Invalid);
    // After a failed open the drain reports a read error, whereas write and close report that
    // there is no port.
    EXPECT_EQ(ViderTampon(), kErrDriverRead);
    EXPECT_EQ(WincomWrite("x"), kErrNoPort);
    EXPECT_EQ(WincomClose(), kErrNoPort);
    EXPECT_EQ(WincomOpen(0, 9600, 0, 8, 1.0f, false, false), kErrOpen);
    EXPECT_EQ(WincomOpen(10, 9600, 0, 8, 1.0f, false, false), kErrOpen);
}

TEST(WincomClosed, RecordOnlyOpenKeepsSettingsForReopen) {
    kirvtest::ProfileScope profile;
    platform::serial::PseudoTerminal pty;
    ASSERT_TRUE(pty.Open());
    profile.MapPort("COM4", pty.SlavePath());
    // The last argument, false, records the settings without opening the device. SerialReopen
    // takes no arguments, so the 19200 baud, parity and two stop bits read back below can come
    // only from this record.
    EXPECT_EQ(WincomOpen(4, 19200, 2, 7, 2.0f, false, false, false), kOk);
    EXPECT_FALSE(WincomIsOpen());
    EXPECT_EQ(WincomSettings().baudRate, 19200);
    ASSERT_EQ(SerialReopen(), kOk);
    // What the device holds (a pseudo-terminal keeps no byte size or parity of its own).
    termios t {};
    ASSERT_EQ(tcgetattr(WincomPort()->NativeHandle(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);  // parity checked on input
    EXPECT_EQ(WincomClose(), kOk);
}

TEST_F(WincomTest, OpenSetsTheDevice) {
    struct Case {
        float stop;
        bool twoStopBits;
        bool xonXoff;
        bool handshake;
    } cases[] = {{1.0f, false, true, false}, {1.5f, true, false, true}, {2.0f, true, true, false}};
    for (const Case& c : cases) {
        // Each pass opens over the port left open by the one before, so a flag that is not cleared
        // again would show up in the next case.
        ASSERT_EQ(WincomOpen(2, 9600, 0, 8, c.stop, c.handshake, c.xonXoff), kOk);
        termios t {};
        ASSERT_EQ(tcgetattr(WincomPort()->NativeHandle(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
        // termios knows one or two stop bits only, so 1.5 is expected to set two.
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.stop;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.handshake) << c.stop;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff) << c.stop;
        // DC1 answers of the controller must reach the link layer: no output XON/XOFF.
        EXPECT_EQ(t.c_iflag & IXON, 0u);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        // Raw: no echo, no line editing, no output translation.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    }
}

// A close that fails (here: the descriptor is gone behind the port's back) is reported once;
// the port can be opened again at once, by each way of reopening it.
TEST_F(WincomTest, FailedCloseLeavesThePortUsable) {
    struct Case {
        const char* name;
        std::function<int()> failingClose;
        std::function<int()> reopen;
    } cases[] = {
        {"close", [] { return WincomClose(); }, [] { return WincomOpen(2, 9600, 0, 8, 1.0f, false, true); }},
        {"open over it", [] { return WincomOpen(2, 9600, 0, 8, 1.0f, false, true); },
         [] { return WincomOpen(2, 9600, 0, 8, 1.0f, false, true); }},
        {"reopen", [] { return SerialReopen(); }, [] { return SerialReopen(); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WincomIsOpen()) << c.name;
        // The port object still holds the descriptor's number, so the library's next close of it
        // fails.
        ASSERT_EQ(::close(WincomPort()->NativeHandle()), 0);
        // For the second and third case the failing call is itself an open: it reports the failed
        // close and leaves the port closed, and only the next call opens it.
        EXPECT_EQ(c.failingClose(), kErrClose) << c.name;
        EXPECT_FALSE(WincomIsOpen()) << c.name;
        ASSERT_EQ(c.reopen(), kOk) << c.name;
        ASSERT_EQ(WincomWrite("ok"), kOk) << c.name;
        char buf[8] = {};
        EXPECT_EQ(pty.Read(buf, sizeof buf, 500), 2) << c.name;
        EXPECT_EQ(std::string(buf, 2), "ok") << c.name;
    }
}

// A write that cannot finish in time (nobody reads the line) leaves none of its bytes queued:
// what had not reached the other end when the error came back never does, and the next frame
// follows at once.
TEST_F(WincomTest, TimedOutWriteLeavesNothingQueued) {
    SetWincomWriteTimeout(50);
    // 1 MiB is far more than a pseudo-terminal buffers, so the write must run into its limit.
    const std::string big(1 << 20, 'x');
    EXPECT_EQ(WincomWrite(big), kErrWrite);
    SetWincomWriteTimeout(2000);
    int arrived = 0;
    // Bytes already at the master's end cannot be taken back, so their number is noted and
    // expected ahead of "ok". A byte still queued would appear as an extra x.
    ASSERT_EQ(ioctl(pty.MasterFd(), FIONREAD, &arrived), 0);
    ASSERT_EQ(WincomWrite("ok"), kOk);
    std::string got;
    char buf[4096];
    for (long n; (n = pty.Read(buf, sizeof buf, 100)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, std::string(static_cast<size_t>(arrived), 'x') + "ok") << got.size() << " bytes";
}

TEST_F(WincomTest, ReceiveStopsAtEitherTerminatorAndKeepsTheRest) {
    // The literal is split because a hex escape takes in the hex digits that follow: "\x02AB"
    // would be one character.
    Feed(std::string("\x02" "AB\x04" "CD\x03" "EF", 9));
    std::string out;
    int term = 0;
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x04\x03", 0.5, &term), kOk);
    EXPECT_EQ(out, std::string("\x02" "AB\x04"));
    EXPECT_EQ(term, 0x04);
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x04\x03", 0.5, &term), kOk);
    EXPECT_EQ(out, "CD\x03");
    EXPECT_EQ(term, 0x03);
    // With a count of 2 and no terminators the count ends the read, and the terminator is reported
    // as 0xFF.
    ASSERT_EQ(WincomReceive(out, 2000, 2, {}, 0.5, &term), kOk);
    EXPECT_EQ(out, "EF");
    EXPECT_EQ(term, 0xFF);
}

TEST_F(WincomTest, NulBytesAreReceivedLikeAnyOther) {
    Feed(std::string("A\0B\x03", 4));
    std::string out;
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.5, nullptr), kOk);
    EXPECT_EQ(out, std::string("A\0B\x03", 4));
}

TEST_F(WincomTest, PartialInputAccumulatesAcrossNonBlockingReads) {
    Feed("12");
    std::string out;
    bool complete = true;
    // A call that finds no terminator still returns kOk. The "12" stays with the library, out
    // stays empty, and the next call delivers "123" with its terminator.
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, "\x03", nullptr), kOk);
    EXPECT_FALSE(complete);
    EXPECT_TRUE(out.empty());
    Feed("3\x03");
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, "\x03", nullptr), kOk);
    EXPECT_TRUE(complete);
    EXPECT_EQ(out, "123\x03");
    // A read without count or terminators takes everything and completes.
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, {}, nullptr), kOk);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(out.empty());
}

TEST_F(WincomTest, TimeOutDrainsInputWithinItsLimit) {
    Feed("no terminator");
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.05, nullptr), kErrTimeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The limit is 0.05 s; 45 leaves 5 ms for clock rounding.
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
    Feed("X\x03");
    // Had the 13 bytes of the timed-out text been kept, they would come back here in front of the
    // X.
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.5, nullptr), kOk);
    EXPECT_EQ(out, "X\x03");
}

TEST_F(WincomTest, CapacityLimits) {
    std::string out;
    bool complete = false;
    // 2000 is accepted in the other tests, 2001 is refused as a caller's error.
    EXPECT_EQ(WincomReadAvailable(out, 2001, complete, 0, {}, nullptr), kErrSoftware);
    Feed("abcdef");
    // Six bytes without a terminator do not fit a capacity of 4, which is reported at once as an
    // overflow and not as a timeout.
    EXPECT_EQ(WincomReceive(out, 4, 0, "\x03", 0.5, nullptr), kErrReceiveOverflow);
}

TEST_F(WincomTest, HangUpIsAReadFailureNotSilence) {
    pty.Close();
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WincomReceive(out, 2000, 0, "\x03", 2.0, nullptr), kErrDriverRead);
    // The limit given is 2 s, so returning within one second shows that the hang-up itself ended
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_NE(WincomWrite("x"), kOk);
}
