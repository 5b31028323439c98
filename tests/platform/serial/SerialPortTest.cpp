/*
 * Tests the serial port layer without hardware by joining a SerialPort to a pseudo-terminal: the
 * test holds the master end and the port opens the slave path, so bytes written on one side are
 * read on the other. One fixture gives the port-name lookup a settings folder of its own, the
 * other opens a connected pair. Read results follow one convention throughout: a count, 0 when the
 * time ran out, -1 when the port is closed or hung up. Line settings are checked against the
 * termios state read straight from the port's descriptor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"
#include "platform/serial/SerialPort.h"

using namespace platform::serial;

namespace {

// The folder name joins the process id and the test name, so neither parallel runs nor two tests
// of one run share settings.
class ProfileDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("serial-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        setenv("ZEPHAN_PROFILE_DIR", dir_.c_str(), 1);
        // This must be the program name the tests give to platform::Profile; with another one,
        // ResolvePortPath would not see the entries they write.
        SetPortProfileProgram("SerialTest");
    }
    void TearDown() override {
        // The variable belongs to the whole process; left set, it would point later tests at a
        // deleted folder.
        unsetenv("ZEPHAN_PROFILE_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

// The pseudo-terminal is opened first because the port needs its slave path. Members are destroyed
// in reverse order, so the port goes before the master end it is connected to.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        ASSERT_TRUE(port.Open(pty.SlavePath()));
    }
    PseudoTerminal pty;
    SerialPort port;
};

}  // namespace

TEST_F(ProfileDir, PortNamesMapThroughProfileWithDefault) {
    // With no setting written yet, the default applies: COM numbers count from 1 and ttyS numbers
    // from 0, so COM1 gives ttyS0 and com4, in either case, ttyS3. COM0 has no counterpart and
    // gives an empty path, as do other names and trailing characters.
    EXPECT_EQ(ResolvePortPath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolvePortPath("com4"), "/dev/ttyS3");
    EXPECT_EQ(ResolvePortPath("COM0"), "");
    EXPECT_EQ(ResolvePortPath("LPT1"), "");
    EXPECT_EQ(ResolvePortPath("COM1x"), "");
    EXPECT_EQ(ResolvePortPath("/dev/pts/7"), "/dev/pts/7");
    platform::Profile profile("SerialTest");
    ASSERT_TRUE(profile.WriteString(kPortsSection, "COM1", "/dev/ttyUSB0"));
    // The setting wins over the default, and it takes effect at the next lookup, although COM1 was
    // already resolved above.
    EXPECT_EQ(ResolvePortPath("COM1"), "/dev/ttyUSB0");
    // A relative path in the setting is refused rather than taken from the current folder.
    ASSERT_TRUE(profile.WriteString(kPortsSection, "COM2", "ttyUSB1"));
    EXPECT_EQ(ResolvePortPath("COM2"), "");
}

TEST_F(ProfileDir, OpenByNameReachesPseudoTerminal) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Open());
    platform::Profile profile("SerialTest");
    ASSERT_TRUE(profile.WriteString(kPortsSection, "COM3", pty.SlavePath()));
    SerialPort port;
    ASSERT_TRUE(port.Open("COM3"));
    // DevicePath gives the resolved path, not the name COM3 passed to Open.
    EXPECT_EQ(port.DevicePath(), pty.SlavePath());
    ASSERT_EQ(port.Write("hi", 2, 100), 2);
    char buf[4] = {};
    EXPECT_EQ(pty.Read(buf, sizeof buf, 10000), 2);   // bounded, generous for a loaded machine
    EXPECT_EQ(std::string(buf, 2), "hi");
}

TEST(SerialPortOpen, RefusesOrdinaryFilesAndMissingDevices) {
    auto file = std::filesystem::temp_directory_path() / ("serial-plain-" + std::to_string(getpid()));
    std::ofstream(file) << "x";
    SerialPort port;
    // The file exists and is readable, so the refusal has to rest on its not being a terminal
    // device.
    EXPECT_FALSE(port.Open(file.string()));
    EXPECT_FALSE(port.IsOpen());
    std::filesystem::remove(file);
    EXPECT_FALSE(port.Open("/dev/does-not-exist-serial"));
    char c;
    // A port that is not open answers -1 even with a zero timeout, where an open but silent one
    // answers 0.
    EXPECT_EQ(port.Read(&c, 1, 0), -1);
    EXPECT_EQ(port.Write("x", 1, 0), -1);
    QueueStatus st;
    EXPECT_FALSE(port.Status(st));
}

TEST(SerialPortOpen, SecondOpenOfSameDeviceFails) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Open());
    SerialPort a, b;
    ASSERT_TRUE(a.Open(pty.SlavePath()));
    // The first port holds the device exclusively, even against another object in the same
    // process; its Close releases it.
    EXPECT_FALSE(b.Open(pty.SlavePath()));
    ASSERT_TRUE(a.Close());
    EXPECT_TRUE(b.Open(pty.SlavePath()));
}

TEST_F(PtyTest, BytesPassUnchangedIncludingControlAndNul) {
    // These are bytes a terminal may act on: 0x03 can raise a signal, 0x04 end the input, 0x11 and
    // 0x13 start and stop the flow, and 0x0D turn into 0x0A. They arrive intact only if the port
    // switches that processing off.
    const unsigned char sent[] = {0x00, 0x02, 'A', 0x03, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x04};
    ASSERT_EQ(pty.Write(sent, sizeof sent, 200), static_cast<long>(sizeof sent));
    unsigned char got[32];
    size_t n = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bytes may come in several pieces, so each read appends at got + n. A result of 0 is only a
    // 100 ms timeout and the loop goes on; -1 ends the test.
    while (n < sizeof sent && std::chrono::steady_clock::now() < end) {
        long r = port.Read(got + n, sizeof got - n, 100);
        ASSERT_GE(r, 0);
        n += static_cast<size_t>(r);
    }
    ASSERT_EQ(n, sizeof sent);
    EXPECT_EQ(0, memcmp(sent, got, sizeof sent));
}

TEST_F(PtyTest, StatusCountsWaitingBytesAndPurgeDiscardsThem) {
    ASSERT_EQ(pty.Write("abc", 3, 100), 3);
    ASSERT_TRUE(port.WaitReadable(10000));
    QueueStatus st;
    // The line discipline may hand bytes over in pieces, late on a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        ASSERT_TRUE(port.Status(st));
        if (st.inQueue == 3 || std::chrono::steady_clock::now() > end) break;
        usleep(1000);
    }
    EXPECT_EQ(st.inQueue, 3u);
    EXPECT_FALSE(st.hungUp);
    ASSERT_TRUE(port.Purge(PurgeInput | PurgeOutput));
    ASSERT_TRUE(port.Status(st));
    EXPECT_EQ(st.inQueue, 0u);
}

TEST_F(PtyTest, ReadTimesOutWithoutData) {
    char c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(&c, 1, 30), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Only a lower bound is checked, 5 ms under the timeout asked for, so a slow machine cannot
    // fail it.
    EXPECT_GE(ms, 25);
    EXPECT_EQ(port.Read(&c, 1, 0), 0);
    EXPECT_FALSE(port.WaitReadable(0));
}

TEST_F(PtyTest, HangUpIsReportedNotTakenForSilence) {
    pty.Close();
    char c;
    // Closing the master hangs up the slave. WaitReadable answers false here just as for silence;
    // the -1 from Read and HungUp tell the two apart.
    EXPECT_FALSE(port.WaitReadable(100));
    EXPECT_EQ(port.Read(&c, 1, 100), -1);
    EXPECT_TRUE(port.HungUp());
}

// The settings as the device holds them (tcgetattr), and GetSettings reporting the device.
TEST_F(PtyTest, SettingsReachTheDevice) {
    // All rows go through the same port, and the flags change between them, so a bit left over
    // from the row before shows up: RTS/CTS, for example, goes off, on, off.
    struct Case {
        uint32_t baud;
        speed_t speed;
        StopBits stop;
        Parity parity;
        bool parityCheck, rtsCts, xonIn, xonOut;
    } cases[] = {{9600, B9600, StopBits::Two, Parity::Even, true, false, true, false},
                 {19200, B19200, StopBits::One, Parity::None, false, true, false, true},
                 {115200, B115200, StopBits::OneAndHalf, Parity::Odd, true, false, false, false}};
    for (const Case& c : cases) {
        LineSettings s;
        s.baudRate = c.baud;
        s.stopBits = c.stop;
        s.parity = c.parity;
        s.parityCheck = c.parityCheck;
        s.hardwareHandshake = c.rtsCts;
        s.xonXoffInput = c.xonIn;
        s.xonXoffOutput = c.xonOut;
        s.xonLimit = 1000;
        ASSERT_TRUE(port.SetSettings(s)) << c.baud;
        termios t {};
        ASSERT_EQ(tcgetattr(port.NativeHandle(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // termios has a single bit for stop bits, one or two, so OneAndHalf sets it as Two does.
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop != StopBits::One) << c.baud;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityCheck) << c.baud;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts) << c.baud;
        // IXOFF governs input, where this side tells the peer to pause; IXON governs output, where
        // this side obeys the peer.
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonIn) << c.baud;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonOut) << c.baud;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        LineSettings got;
        ASSERT_TRUE(port.GetSettings(got));
        EXPECT_EQ(got.baudRate, c.baud);
        EXPECT_EQ(got.stopBits, c.stop);  // 1.5, which the device holds as two, is kept
        EXPECT_EQ(got.hardwareHandshake, c.rtsCts);
        EXPECT_EQ(got.xonXoffInput, c.xonIn);
        EXPECT_EQ(got.xonXoffOutput, c.xonOut);
        EXPECT_EQ(got.xonLimit, 1000u);
    }
    LineSettings bad;
    bad.baudRate = 12345;
    // A rate outside the standard set is refused, not rounded to a near one.
    EXPECT_FALSE(port.SetSettings(bad));
    bad = LineSettings {};
    bad.byteSize = 9;
    EXPECT_FALSE(port.SetSettings(bad));
}

// GetSettings reads the device: a pseudo-terminal has no line format of its own (the kernel
// may keep eight bits without parity, or the change may be refused), and what the device holds
// is reported either way, not what was asked for.
TEST_F(PtyTest, GetSettingsReportsTheDeviceNotTheRequest) {
    LineSettings s;
    // The result of SetSettings is ignored because either outcome is allowed; the expectations are
    // derived from termios instead.
    s.byteSize = 7;
    s.parity = Parity::Even;
    port.SetSettings(s);
    termios t {};
    ASSERT_EQ(tcgetattr(port.NativeHandle(), &t), 0);
    LineSettings got;
    ASSERT_TRUE(port.GetSettings(got));
    EXPECT_EQ(got.byteSize, (t.c_cflag & CSIZE) == CS7 ? 7 : 8);
    EXPECT_EQ(got.parity != Parity::None, (t.c_cflag & PARENB) != 0);
}

// A close that fails (the descriptor is gone behind the port's back) still leaves the port
// closed and ready to open again.
TEST_F(PtyTest, FailedCloseLeavesThePortReusable) {
    // The descriptor is now invalid, so the port's own close fails.
    ASSERT_EQ(::close(port.NativeHandle()), 0);
    EXPECT_FALSE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(port.Open(pty.SlavePath()));
    ASSERT_EQ(port.Write("ok", 2, 100), 2);
    char buf[4] = {};
    EXPECT_EQ(pty.Read(buf, sizeof buf, 10000), 2);   // bounded, generous for a loaded machine
    EXPECT_EQ(std::string(buf, 2), "ok");
}
