#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"

using namespace control::pilot;
using kirvtest::Frame;
using kirvtest::GenerousWaits;
using kirvtest::ShortWaits;
using kirvtest::LinkTest;

namespace {

class ErrorOps : public NcControllerOps {
public:
    int ReadControllerError() override { return readResult; }
    int readResult = 0;
};

// Waits until the emulator has seen `n` bytes (the last answer of a send may still be in
// flight, long on a loaded machine).
void WaitReceived(const devices::FramedEmulator& emu, size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (emu.ReceivedBytes().size() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(FramedCheckBytes, SumAndXorOfTheText) {
    struct Case {
        const char* text;
        uint8_t sum, x;
    } cases[] = {{"", 0, 0}, {"A", 0x41, 0x41}, {"AB", 0x83, 0x03}, {"R?", 0x91, 0x6D}};
    for (const Case& c : cases) {
        uint8_t s = 9, x = 9;
        FramedCnCheckBytes(c.text, s, x);
        EXPECT_EQ(s, c.sum) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
    }
    std::string many(300, '\xFF');
    uint8_t s, x;
    FramedCnCheckBytes(many, s, x);
    EXPECT_EQ(s, static_cast<uint8_t>(300 * 255 % 256));
    EXPECT_EQ(x, 0);
}

TEST_F(LinkTest, EmptyTextIsFramedAndAcknowledged) {
    ASSERT_EQ(FramedCnSend("", true, true), kOk);
    WaitReceived(emu, 5);
    EXPECT_EQ(emu.ReceivedBytes(), std::string("\x06\x02\x03\x00\x00", 5));
    EXPECT_EQ(Nc().AckPending, 0);
}

TEST_F(LinkTest, IdleExecutorWaitsForOwnAckEvenWhenAskedNotTo) {
    ASSERT_EQ(FramedCnSend("G0", true, false), kOk);
    EXPECT_EQ(Nc().AckPending, 0);
    EXPECT_EQ(emu.AcceptedFrames(), std::vector<std::string>{"G0"});
    EXPECT_EQ(Nc().LastFrameText, "G0");
}

TEST_F(LinkTest, PipelinedFramesCollectTheAckDuringTheNextFrame) {
    Nc().ExecutorBusy = -1;
    ASSERT_EQ(FramedCnSend("R/X1", true, false), kOk);
    EXPECT_EQ(Nc().AckPending, -1);
    ASSERT_EQ(FramedCnSend("R/X2", true, false), kOk);
    EXPECT_EQ(Nc().AckPending, -1);
    EXPECT_EQ(Nc().MotionCommandsSent, 2);
    ASSERT_TRUE(emu.WaitAccepted(2, 1000));
    EXPECT_EQ(emu.AcceptedFrames(), (std::vector<std::string>{"R/X1", "R/X2"}));
}

TEST_F(LinkTest, RefusedFrameIsRepairedWithTheExactSequence) {
    Nc().ExecutorBusy = -1;
    emu.RefuseNextFrames(1);
    ASSERT_EQ(FramedCnSend("R/X1", true, false), kOk);
    ASSERT_EQ(FramedCnSend("R/X2", true, false), kOk);
    std::string expected = Frame("R/X1") + std::string("\x06\x02R/X2\x03") + Frame("R/X2", true).substr(7) +
                           Frame("R/X1") + Frame("R/X2");
    WaitReceived(emu, expected.size());
    EXPECT_EQ(emu.ReceivedBytes(), expected);
    ASSERT_TRUE(emu.WaitAccepted(2, 1000));
    EXPECT_EQ(emu.AcceptedFrames(), (std::vector<std::string>{"R/X1", "R/X2"}));
    EXPECT_EQ(Nc().LastFrameText, "R/X2");
    EXPECT_EQ(Nc().MotionCommandsSent, 2);
}

// The acknowledgement of a pipelined frame never comes back: the next send reports it once
// (the frame may or may not have been taken, so it is not sent again), the own frame of that
// send is dropped by the controller, and the link is usable at once, whatever comes next.
TEST_F(LinkTest, LostAcknowledgementIsReportedOnceThenTheLineIsUsable) {
    struct Case {
        const char* name;
        bool nextPipelined;  // the send that finds the loss
    } cases[] = {{"during the run", true}, {"after the run", false}};
    for (const Case& c : cases) {
        emu.ClearLogs();
        Nc().ExecutorBusy = -1;
        emu.DropNextAcks(1);
        ASSERT_EQ(FramedCnSend("R/X1", true, false), kOk) << c.name;
        Nc().ExecutorBusy = c.nextPipelined ? -1 : 0;
        ShortWaits();   // for the acknowledgement that was dropped
        EXPECT_EQ(FramedCnSend("R/X2", true, false), kErrNoAck) << c.name;
        GenerousWaits();
        EXPECT_EQ(Nc().AckPending, 0) << c.name;
        EXPECT_EQ(Nc().LastFrameText, "R/X1") << c.name;
        Nc().ExecutorBusy = 0;
        ASSERT_EQ(FramedCnSend("BSS", true, true), kOk) << c.name;
        std::string reply;
        emu.SetReply("LM", "P");
        ASSERT_EQ(FramedCnExchange("LM", reply), kOk) << c.name;
        EXPECT_EQ(reply, "P") << c.name;
        // Each frame reached the controller once; the one sent with the loss did not.
        EXPECT_EQ(emu.AcceptedFrames(), (std::vector<std::string>{"R/X1", "BSS", "LM"})) << c.name;
    }
}

TEST_F(LinkTest, ThreeRefusalsGiveNoAcknowledgement) {
    for (bool eot : {false, true}) {
        emu.ClearLogs();
        if (eot)
            emu.AnswerEotNextFrames(3);
        else
            emu.RefuseNextFrames(3);
        Nc().LastFrameText = "before";
        EXPECT_EQ(FramedCnSend("M3", true, true), kErrNoAck) << eot;
        WaitReceived(emu, 3 * Frame("M3").size());
        EXPECT_EQ(emu.ReceivedBytes(), Frame("M3") + Frame("M3") + Frame("M3"));
        EXPECT_TRUE(emu.AcceptedFrames().empty());
        EXPECT_EQ(Nc().LastFrameText, "before");  // a failed send keeps the resend source
    }
}

TEST_F(LinkTest, TwoRefusalsThenAcceptance) {
    emu.RefuseNextFrames(2);
    EXPECT_EQ(FramedCnSend("M3", true, true), kOk);
    EXPECT_EQ(emu.AcceptedFrames(), std::vector<std::string>{"M3"});
}

TEST_F(LinkTest, SilentControllerTimesOutWithinBound) {
    Silence(true);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FramedCnSend("M3", true, true), kErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(LinkTest, DelayedAnswerWithinTheLimitIsTaken) {
    emu.SetAnswerDelayMs(40);
    EXPECT_EQ(FramedCnSend("M3", true, true), kOk);
}

TEST_F(LinkTest, HangUpIsReportedNotTakenForSuccess) {
    emu.HangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int rc = FramedCnSend("M3", true, true);
    EXPECT_NE(rc, kOk);
    EXPECT_NE(rc, kErrNoAck);
}

TEST_F(LinkTest, ExchangeReturnsTheReplyAndAcknowledgesIt) {
    emu.SetReply("?V", "V1.0");
    std::string reply;
    ASSERT_EQ(FramedCnExchange("?V", reply), kOk);
    EXPECT_EQ(reply, "V1.0");
    EXPECT_EQ(Nc().AckPending, 0);
    WaitReceived(emu, Frame("?V").size() + 1);
    EXPECT_EQ(emu.ReceivedBytes(), Frame("?V") + "\x06");
}

TEST_F(LinkTest, EotReplyIsNotAcknowledged) {
    emu.SetReply("?V", "V1.0");
    emu.SetReplyWithEot(true);
    std::string reply;
    ASSERT_EQ(FramedCnExchange("?V", reply), kOk);
    EXPECT_EQ(reply, "V1.0");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(emu.ReceivedBytes(), Frame("?V"));
}

TEST_F(LinkTest, CorruptedReplyIsNeverAccepted) {
    emu.SetReply("?V", "V1.0");
    emu.CorruptNextReplies(1);
    std::string reply = "old";
    EXPECT_EQ(FramedCnExchange("?V", reply), kErrBadReply);
    EXPECT_EQ(reply, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(emu.ReceivedBytes(), Frame("?V"));  // not acknowledged
}

// The controller leaves out a reply's check byte whose value is 0x00, 0x11 or 0x13: the reply is
// taken without waiting for it, the check bytes that do come are still verified, and nothing of
// the reply is left on the line for the next exchange.
TEST_F(LinkTest, RepliesWithCheckBytesLeftOutOrPresent) {
    struct Case {
        const char* reply;
        const char* what;
    } cases[] = {
        {"SR66", "sum 0x11 left out, xor 0x01 sent"},
        {"SR68", "sum 0x13 left out, xor 0x0F sent"},
        {"AA", "sum 0x82 sent, xor 0x00 left out"},
        {"ZZ]", "sum 0x11 left out, xor 0x5D sent"},
        {"", "both 0x00 left out"},
        {";_w", "sum 0x11 and xor 0x13 left out"},
        {"S", "sum 0x53 and xor 0x53 sent"},
        {"V1.0", "both sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu.SetReply("?Q", c.reply);
        std::string reply = "old";
        ASSERT_EQ(FramedCnExchange("?Q", reply), kOk);
        EXPECT_EQ(reply, c.reply);
        emu.SetReply("?V", "V1.0");
        ASSERT_EQ(FramedCnExchange("?V", reply), kOk);  // nothing stale in front of it
        EXPECT_EQ(reply, "V1.0");
    }
    // A real controller's run count whose sum is 0x11.
    emu.SetReply("R?", "SR66");
    char letter = 0;
    int count = 0;
    ASSERT_EQ(FramedCnQueryRunCount(&letter, &count), kOk);
    EXPECT_EQ(letter, 'R');
    EXPECT_EQ(count, 66);
    // A check byte that is sent but wrong still refuses the reply.
    emu.SetReply("?Q", "AA");
    emu.CorruptNextReplies(1);
    std::string reply = "old";
    EXPECT_NE(FramedCnExchange("?Q", reply), kOk);
    EXPECT_EQ(reply, "");
}

TEST_F(LinkTest, MalformedReplies) {
    std::string reply = "old";
    // A reply that is there ends the wait at once: the limits are generous for the bytes'
    // passage through the pseudo-terminal on a loaded machine.
    emu.SendRaw("abc\x03");
    EXPECT_EQ(ReceptionComm1(reply, 2000, 2.0), kErrBadReply);
    EXPECT_EQ(reply, "");

    emu.SendRaw("\x02" "abc");
    EXPECT_EQ(ReceptionComm1(reply, 2000, 0.1), kErrTimeout);

    emu.SendRaw("\x02" "toolong\x04");
    reply = "old";
    EXPECT_EQ(ReceptionComm1(reply, 4, 2.0), kErrReplyTooLong);
    EXPECT_EQ(reply, "");

    emu.SendRaw("x\x02" "ok\x04");
    EXPECT_EQ(ReceptionComm1(reply, 2000, 2.0), kOk);
    EXPECT_EQ(reply, "ok");
}

// The remains of an interrupted reply in front of a complete one: the reply is taken from the
// last STX before its terminator, and the bytes before it are dropped and counted.
TEST_F(LinkTest, StalePartialFrameBeforeAReplyIsDropped) {
    auto withChecks = [](const std::string& text) {
        uint8_t sum = 0, x = 0;
        FramedCnCheckBytes(text, sum, x);
        return std::string("\x02") + text + "\x03" + static_cast<char>(sum) + static_cast<char>(x);
    };
    struct Case {
        const char* name;
        std::string bytes;
        long dropped;
    } cases[] = {{"EOT", std::string("\x02SR1\x02SR9\x04"), 4},
                 {"ETX", "\x02SR1" + withChecks("SR9"), 4},
                 {"noise and two stale starts", std::string("zz\x02S\x02SR\x02SR9\x04"), 7}};
    for (const Case& c : cases) {
        const long before = FramedLinkDiscardedBytes();
        emu.SendRaw(c.bytes);
        std::string reply;
        ASSERT_EQ(ReceptionComm1(reply, 2000, 2.0), kOk) << c.name;
        EXPECT_EQ(reply, "SR9") << c.name;
        EXPECT_EQ(FramedLinkDiscardedBytes() - before, c.dropped) << c.name;
    }
}

TEST_F(LinkTest, ZeroTimeLimitTakesOnlyWhatHasArrived) {
    std::string reply = "kept";
    EXPECT_EQ(ReceptionComm1(reply, 2000, 0.0), kOk);
    EXPECT_EQ(reply, "kept");
    emu.SendRaw("\x02" "re");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReceptionComm1(reply, 2000, 0.0), kOk);
    EXPECT_EQ(reply, "kept");
    emu.SendRaw("ady\x04");
    // Whatever has arrived is taken at each call; the rest of the reply comes in its time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ReceptionComm1(reply, 2000, 0.0), kOk);
    } while (reply != "ready" && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(reply, "ready");
}

TEST_F(LinkTest, RunCountQuery) {
    ErrorOps ops;
    SetNcControllerOps(&ops);
    struct Case {
        const char* reply;
        int rc;
        char letter;
        int count;
    } cases[] = {{"SR12", kOk, 'R', 12}, {"SP0", kOk, 'P', 0}, {"SS", kErrControllerInactive, 0, 0},
                 {"E", kErrControllerError, 0, 0}, {"SE3", kErrControllerError, 0, 0}, {"Ex", kErrBadReply, 0, 0},
                 {"SR1x", kErrBadReply, 0, 0}};
    for (const Case& c : cases) {
        emu.SetReply("R?", c.reply);
        char letter = 0;
        int count = -1;
        EXPECT_EQ(FramedCnQueryRunCount(&letter, &count), c.rc) << c.reply;
        if (c.rc == kOk) {
            EXPECT_EQ(letter, c.letter);
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(Nc().MotionCommandsDone, c.count);
        }
    }
    ops.readResult = 231;
    emu.SetReply("R?", "E");
    EXPECT_EQ(FramedCnQueryRunCount(nullptr, nullptr), 231);
    SetNcControllerOps(nullptr);
}

TEST_F(LinkTest, RunCountQueryRepairsACorruptedReply) {
    emu.SetReply("R?", "SR7");
    emu.CorruptNextReplies(2);
    int count = 0;
    EXPECT_EQ(FramedCnQueryRunCount(nullptr, &count), kOk);
    EXPECT_EQ(count, 7);
    emu.CorruptNextReplies(4);
    EXPECT_EQ(FramedCnQueryRunCount(nullptr, &count), kErrBadReply);
}

TEST_F(LinkTest, QueueRoomWaitPollsUntilTheControllerCatchesUp) {
    std::atomic<int> polls{0};
    emu.SetReplyHandler([&](const std::string& cmd, std::string& reply) {
        if (cmd != "R?") return false;
        int n = ++polls;
        reply = "SR" + std::to_string(n >= 3 ? 1 : 0);
        return true;
    });
    Nc().MotionCommandsSent = 201;
    Nc().MotionCommandsDone = 0;
    EXPECT_EQ(FramedCnWaitQueueRoom(), kOk);
    EXPECT_EQ(polls.load(), 3);
    EXPECT_EQ(Nc().MotionCommandsDone, 1);
    Nc().MotionCommandsSent = 200;
    Nc().MotionCommandsDone = 0;
    EXPECT_EQ(FramedCnWaitQueueRoom(), kOk);
    EXPECT_EQ(polls.load(), 3);
}

TEST_F(LinkTest, QueueRoomWaitGivesUpOnAControllerThatNeverCatchesUp) {
    emu.SetReply("R?", "SR0");
    Timings().restWaitLimit = 0.2;
    Nc().timings.queueRoomSleepMs = 5;
    Nc().MotionCommandsSent = 201;
    Nc().MotionCommandsDone = 0;
    EXPECT_EQ(FramedCnWaitQueueRoom(), kErrMoveTooLong);
}

TEST_F(LinkTest, WithoutControllerNothingTouchesTheLine) {
    Nc().NoController = -1;
    EXPECT_EQ(FramedCnSend("R/X1", true, true), kOk);
    EXPECT_EQ(FramedCnSend("raw", false, false), kOk);
    std::string reply;
    EXPECT_EQ(ReceptionComm1(reply, 2000, 0.1), kOk);
    char letter = 0;
    int count = 0;
    EXPECT_EQ(FramedCnQueryRunCount(&letter, &count), kOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(letter, 'R');
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(emu.ReceivedBytes(), "");
}

TEST_F(LinkTest, RawSendIsAckThenBytes) {
    ASSERT_EQ(FramedCnSend(std::string("\x11\x1b" "8\rK\r"), false, false), kOk);
    WaitReceived(emu, 7);
    EXPECT_EQ(emu.ReceivedBytes(), std::string("\x06\x11\x1b" "8\rK\r"));
    EXPECT_EQ(Nc().MotionCommandsSent, 0);
}
