// The remote driver of a running program: off unless a private folder is named, and through it
// a test outside the process reads controls, types, clicks, answers a message box the click
// opened, and cannot press a greyed button nor reach a window behind a modal one.
#include <gtest/gtest.h>

#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ui/Commands.h"
#include "platform/ui/Internal.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/DriverClient.h"
#include "tests/platform/ui/PumpUntil.h"

namespace fs = std::filesystem;
using zephan_test_support::DriverClient;

namespace {

// Each test gets an empty folder of its own and starts the driver itself. A test that calls
// Converse must first set program_ and start the driver under that same name, since the client
// works out the socket from dir_ and program_.
class TestDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        static int serial = 0;
        // The process id keeps two runs at the same time apart, and the counter keeps the tests of
        // one run apart. The removal that follows clears what an earlier process with the same id
        // may have left.
        dir_ = fs::temp_directory_path() / ("zephan-drv-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The variable belongs to the whole process, so it is unset here; otherwise the next test
    // would inherit the name of a folder that is gone.
    void TearDown() override
    {
        ::unsetenv("ZEPHAN_UI_DRIVER");
        fs::remove_all(dir_);
    }
    // Runs the client's requests on a thread of their own while this thread runs the events.
    void Converse(const std::function<void(DriverClient&)>& requests)
    {
        std::atomic<bool> done{false};
        std::thread client([&] {
            DriverClient c;
            const ui::testing::DriverSocket socket = ui::testing::DriverSocketOf(dir_.string(), program_);
            if (c.Connect(socket.name, socket.abstract))
                requests(c);
            else
                connectFailed_ = true;
            done = true;
        });
        // Events must run here while the client waits for its replies, so the join comes after the
        // pumping and not in its place.
        const bool finished = zephan_test_support::PumpUntil([&] { return done.load(); });
        client.join();  // bounded: every request of the client has its own limit
        // These checks come after the join because a failed ASSERT returns at once, and destroying
        // a thread that is still joinable ends the process. They leave only Converse: the calling
        // test goes on, with its reply strings still empty.
        ASSERT_TRUE(finished);
        ASSERT_FALSE(connectFailed_) << "nothing listened";
    }

    fs::path dir_;
    std::string program_;
    std::atomic<bool> connectFailed_{false};
};

// A folder too deep for a socket file's path (a long temporary folder) is served all the same,
// on a name of the abstract namespace.
TEST_F(TestDriverTest, ListensOnlyWhenAPrivateFolderIsNamed)
{
    // Pads the path past what a socket address holds, 108 bytes on Linux. With a test folder of 30
    // characters this gives 90 letters, so the folder's path has 30 + 1 + 90 = 121; a folder of
    // 120 or more still gets one letter.
    const std::string deep(std::max<int>(1, 120 - int(dir_.string().size())), 'd');
    struct Case {
        const char* what;
        bool setVariable;
        fs::perms perms;
        std::string below;   // the driver folder below the test's own
        bool listens;
    };
    const Case cases[] = {
        {"no variable", false, fs::perms::owner_all, "", false},
        {"a folder others may enter", true, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, "",
         false},
        {"a private folder", true, fs::perms::owner_all, "", true},
        {"a private folder too deep for a socket file", true, fs::perms::owner_all, deep, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each case, Priv1 to Priv4, gives each its own socket, so a driver
        // started by one case cannot answer in place of another.
        program_ = "Priv" + std::to_string(++n);
        const fs::path folder = c.below.empty() ? dir_ : dir_ / c.below;
        fs::create_directories(folder);
        // The bits are set outright because those of a newly created folder depend on the umask of
        // whoever runs the test.
        fs::permissions(folder, c.perms, fs::perm_options::replace);
        if (c.setVariable)
            ::setenv("ZEPHAN_UI_DRIVER", folder.c_str(), 1);
        else
            ::unsetenv("ZEPHAN_UI_DRIVER");
        EXPECT_EQ(ui::testing::StartDriverFromEnvironment(program_), c.listens);
        const ui::testing::DriverSocket socket = ui::testing::DriverSocketOf(folder.string(), program_);
        // A socket file where its path fits a socket address (the temporary folder may be deep
        // enough for none to fit).
        const std::string file = (folder / (program_ + ".driver")).string();
        // The comparison is strict to leave room for the closing null: in an array of 108 bytes a
        // path of 107 fits and one of 108 does not.
        const bool fits = file.size() < sizeof(sockaddr_un{}.sun_path);
        EXPECT_EQ(socket.abstract, !fits);
        // Guards the case itself: if the padded path did fit, the case would only repeat the one
        // before it and the abstract name would go untested.
        if (!c.below.empty())
            ASSERT_FALSE(fits) << file;
        EXPECT_EQ(fs::exists(file), c.listens && fits);
        DriverClient client;
        // Connecting is tried in the refused cases too, so that the returned value is checked
        // against what a client really meets.
        EXPECT_EQ(client.Connect(socket.name, socket.abstract), c.listens);
    }
    // The link's target is private from here on, so its permission bits cannot be the ground for
    // the refusal expected below.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    // A link to a private folder is refused too: it could be turned to another folder.
    fs::create_directory_symlink(dir_, dir_.string() + "-link");
    ::setenv("ZEPHAN_UI_DRIVER", (dir_.string() + "-link").c_str(), 1);
    EXPECT_FALSE(ui::testing::StartDriverFromEnvironment("Linked"));
    // The link stands beside the test's folder, not in it, so TearDown would not remove it. Only
    // the link goes, not the folder it points to.
    fs::remove(dir_.string() + "-link");
}

TEST_F(TestDriverTest, ReadsTypesClicksAndAnswersTheMessageBoxTheClickOpened)
{
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_UI_DRIVER", dir_.c_str(), 1);
    program_ = "Drive";
    ASSERT_TRUE(ui::testing::StartDriverFromEnvironment(program_));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* ask = new QPushButton("Demander", &window);
    auto* greyed = new QPushButton("Grisé", &window);
    layout->addWidget(edit);
    layout->addWidget(ask);
    layout->addWidget(greyed);
    // Radio buttons without text, as a form draws its own labels: only the indicator takes a click.
    auto* first = new QRadioButton(&window);
    auto* second = new QRadioButton(&window);
    // The width puts the centre of each button at least 150 pixels from its left edge, well away
    // from the indicator, so a click aimed at the middle of the widget would change nothing.
    first->setMinimumWidth(300);
    second->setMinimumWidth(300);
    // Starting with the first one checked makes the later click on 1005 show twice: the second
    // turns on and the first turns off.
    first->setChecked(true);
    layout->addWidget(first);
    layout->addWidget(second);
    ui::detail::SetCtrlId(first, 1004);
    ui::detail::SetCtrlId(second, 1005);
    ui::detail::SetCtrlId(&window, 300);
    ui::detail::SetCtrlId(edit, 1001);
    ui::detail::SetCtrlId(ask, 1002);
    ui::detail::SetCtrlId(greyed, 1003);
    greyed->setEnabled(false);
    int greyedClicks = 0, answer = 0, finishedCount = 0, focusLost = 0;
    // Counts the focus losses and returns false so that the event still reaches the edit, which
    // needs it to emit editingFinished.
    struct FocusWatch : QObject {
        int* lost;
        explicit FocusWatch(int* l) : lost(l) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::FocusOut)
                ++*lost;
            return false;
        }
    } watch(&focusLost);
    edit->installEventFilter(&watch);
    std::string finished;
    QObject::connect(edit, &QLineEdit::editingFinished, [&] {
        finished = edit->text().toStdString();
        ++finishedCount;
    });
    QObject::connect(greyed, &QPushButton::clicked, [&] { ++greyedClicks; });
    // The box is modal, so this handler stays on the stack until a button is chosen and answer is
    // set only then. The client has to get its reply to the click before that, or it could never
    // answer the box.
    QObject::connect(ask, &QPushButton::clicked, [&] { answer = ui::AfxMessageBox("Continuer ?", ui::MB_YESNO); });
    window.setWindowTitle("Fenêtre");
    window.show();

    // The client's thread fills these and the test reads them only after Converse has joined it,
    // so they need no lock.
    std::string windows, found, box, blocked, afterBox, greyedReply, radio, unknown, absent;
    Converse([&](DriverClient& c) {
        EXPECT_EQ(c.Ask("ping"), "ok Drive");
        windows = c.Ask("windows");
        EXPECT_TRUE(DriverClient::Ok(c.Ask("set 1001 25.5")));
        // The reply to a request is not taken as proof that its effect is visible yet, so the
        // control is polled until the text shows.
        zephan_test_support::WaitUntil([&] { return c.Ask("find 1001").find("25.5") != std::string::npos; });
        found = c.Ask("find 1001");
        EXPECT_TRUE(DriverClient::Ok(c.Ask("click 1002")));
        zephan_test_support::WaitUntil([&] { return DriverClient::Ok(c.Ask("msgbox")); });
        box = c.Ask("msgbox");
        blocked = c.Ask("set 1001 30");  // the window behind the box takes no input
        // The payload is the box's text followed by the button ids, here three fields: the
        // question, IDYES and IDNO. Index 2 is therefore the second button.
        const auto fields = DriverClient::Split(DriverClient::Payload(box), '\t');
        // The second button is "Non".
        if (fields.size() == 3) {
            EXPECT_TRUE(DriverClient::Ok(c.Ask("click " + fields[2])));
        }
        // The box must be gone before the next requests, or they would be refused as blocked and
        // the greyed button's own error would not be seen.
        zephan_test_support::WaitUntil([&] { return !DriverClient::Ok(c.Ask("msgbox")); });
        afterBox = c.Ask("msgbox");
        greyedReply = c.Ask("click 1003");
        EXPECT_TRUE(DriverClient::Ok(c.Ask("click 1005")));
        // The radio button has no text, hence the two tabs in a row; the last field is the one
        // that becomes 1 when it is checked.
        zephan_test_support::WaitUntil([&] { return c.Ask("find 1005") == "ok QRadioButton\t1\t\t1"; });
        radio = c.Ask("find 1005");
        absent = c.Ask("click 4242");
        unknown = c.Ask("fly 1002");
    });
    // Searched for inside the reply, because other top-level windows may be listed with this one.
    EXPECT_NE(windows.find("300\tQWidget\tFenêtre\t0"), std::string::npos) << windows;
    EXPECT_EQ(found, "ok QLineEdit\t1\t25.5\t0");
    EXPECT_EQ(finished, "25.5");  // the edit was left, as the user moves on
    // One departure from the edit only: neither the refused "30" nor the opening of the box adds a
    // second.
    EXPECT_EQ(finishedCount, 1);
    EXPECT_GE(focusLost, 1);      // what a window watching the focus loss sees
    EXPECT_EQ(box, "ok Continuer ?\t" + std::to_string(ui::IDYES) + "\t" + std::to_string(ui::IDNO));
    EXPECT_EQ(answer, ui::IDNO);
    // Finding the text at position 0 is a test of the prefix, which leaves the rest of the message
    // free.
    EXPECT_EQ(blocked.rfind("err window blocked by the modal window", 0), 0u) << blocked;
    EXPECT_EQ(afterBox, "err no message box");
    EXPECT_EQ(greyedReply, "err control 1003 is greyed");
    EXPECT_EQ(greyedClicks, 0);
    EXPECT_EQ(radio, "ok QRadioButton\t1\t\t1");
    EXPECT_FALSE(first->isChecked());
    EXPECT_EQ(absent, "err no control 4242");
    EXPECT_EQ(unknown, "err unknown request fly");
}

TEST_F(TestDriverTest, AFileDialogTakesThePathTypedIntoItsNameField)
{
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_UI_DRIVER", dir_.c_str(), 1);
    program_ = "Files";
    ASSERT_TRUE(ui::testing::StartDriverFromEnvironment(program_));
    QPushButton save("Enregistrer");
    ui::detail::SetCtrlId(&save, 1010);
    QString chosen;
    // Atomic because the click handler sets it on the event thread while the client polls it from
    // its own.
    std::atomic<bool> ended{false};
    QObject::connect(&save, &QPushButton::clicked, [&] {
        // The static call blocks until the dialog closes. Qt's own dialog is asked for because a
        // native one would not be made of widgets in this process that the driver could reach.
        chosen = QFileDialog::getSaveFileName(&save, "Enregistrer sous", QString::fromStdString(dir_.string()),
                                              "Fichiers (*.pcb)", nullptr, QFileDialog::DontUseNativeDialog);
        ended = true;
    });
    save.show();
    const std::string path = (dir_ / "piece.pcb").string();
    std::string reply, noDialog;
    Converse([&](DriverClient& c) {
        // Asked before the click, while no dialog is open, to get the refusal; the same request is
        // then repeated until the dialog is there to take it.
        noDialog = c.Ask("file " + path);
        EXPECT_TRUE(DriverClient::Ok(c.Ask("click 1010")));
        zephan_test_support::WaitUntil([&] { return DriverClient::Ok(reply = c.Ask("file " + path)); });
        // The handler stores the path before it raises this flag, so a successful wait means that
        // chosen is filled.
        zephan_test_support::WaitUntil([&] { return ended.load(); });
    });
    EXPECT_EQ(noDialog, "err no file dialog");
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(chosen.toStdString(), path);
}

TEST(TestDriverEscape, TextsWithLineBreaksTabsAndBackslashesComeBackWhole)
{
    // The hard cases are the backslashes: in "C:\\chemin\\n" a real backslash stands before the
    // letter n and must not come back as a line break, and "fin\\" ends on one with nothing after
    // it.
    for (const std::string text : {"", "a", "deux\nlignes", "col\tonne", "C:\\chemin\\n", "fin\\"}) {
        const std::string e = ui::testing::DriverEscape(text);
        EXPECT_EQ(e.find('\n'), std::string::npos);
        // A raw tab would split a text in two, since tabs separate the fields of a reply.
        EXPECT_EQ(e.find('\t'), std::string::npos);
        EXPECT_EQ(ui::testing::DriverUnescape(e), text);
    }
}

}  // namespace
