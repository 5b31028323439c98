// The parameter password, the board log translation and the board command console.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <filesystem>
#include <new>
#include <vector>

#include "control/app/BoardLogTranslation.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/ParameterPassword.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardCommand.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/profile/Profile.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace fs = std::filesystem;

// ---- Parameter password ----

CMotdePasse::CMotdePasse() : ui::Dialog(IDD_PASSWORD, "Mot de passe") {}
CMotdePasse::~CMotdePasse() { WipePassword(m_password); }

void CMotdePasse::Declare(ui::Form& form) { form.Edit(IDC_PASSWORD, m_password).Hidden().MaxChars(79); }

void CMotdePasse::OnOK()
{
    if (!UpdateData(true))
        return;
    platform::Profile profile("Rastor");
    const bool right = CheckParameterPassword(profile, m_password);
    WipePassword(m_password);
    SetDlgItemText(IDC_PASSWORD, "");
    if (right) {
        EndDialog(ui::IDOK);
        return;
    }
    ui::MessageBox(LoadStringById(611), "", ui::MB_OK);
    // Guessing is bounded: after the last wrong entry the prompt gives up as Annuler.
    if (++m_failures >= kPasswordAttempts)
        EndDialog(ui::IDCANCEL);
    else
        GetDlgItem(IDC_PASSWORD).SetFocus();
}

bool AskParameterPassword()
{
    CMotdePasse dlg;
    return dlg.DoModal() == ui::IDOK;
}

// ---- Board log translation ----

void OnTranslateLog()
{
    ui::FileDialog files(true, "", "", "Fichiers (*.log)|*.log||");
    if (files.DoModal() != ui::IDOK)
        return;
    const std::string path = files.GetPathName();
    const std::string output = (fs::path(path).parent_path() / kTranslatedLogName).string();
    ShowWaitMessageById(556);
    std::string text;
    {
        std::vector<uint8_t> bytes;
        platform::OpenStatus read = platform::OpenStatus::Ok;
        try {
            read = platform::ReadWholeFile(path, platform::kDefaultReadCap, bytes);
            if (read == platform::OpenStatus::Ok)
                text.assign(bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            CloseWaitWindow();
            ui::MessageBox(LoadStringById(563), "", ui::MB_OK);
            return;
        }
        if (read != platform::OpenStatus::Ok) {
            CloseWaitWindow();
            ui::MessageBox(platform::WithRefusalReason(FormatText(LoadStringById(562), path), path, read,
                                                       platform::kDefaultReadCap),
                           "", ui::MB_OK);
            return;
        }
    }
    float steps[3];
    {
        std::lock_guard<std::recursive_mutex> guard(control::board::BoardLock());
        std::copy(control::board::BoardState().stepsPerMm, control::board::BoardState().stepsPerMm + 3, steps);
    }
    const std::string lines = TranslateBoardLog(text, steps, [] { ui::PumpPendingEvents(); });
    // Written whole or not at all: a failed write leaves an earlier translation as it was.
    const bool written = platform::WriteFileAtomic(output, lines.data(), lines.size());
    CloseWaitWindow();
    if (!written)
        ShowErrorCode(320, output);
}

}  // namespace rastor

namespace rastor {

// ---- Board command console ----

namespace {
// The speed fields and their two companions (m/min, then steps per second).
struct SpeedField {
    unsigned edit, perMinute, hertz;
};
// The test trajectories' whole numbers and their ranges (mm, mm/s, mm/s²). The speed, the
// acceleration and the radius are divisors of the board's timing and must be given; an empty
// field of the others is 0.
struct TestField {
    unsigned id;
    const char* label;
    int min, max;
    bool required;
};
constexpr TestField kTestFields[] = {
    {IDC_TEST_SPEED, "Vitesse :", 1, 1000, true},
    {IDC_TEST_ACCELERATION, "Acceleration :", 1, 100000, true},
    {IDC_TEST_DELTA_V, "Delta V :", -1000, 1000, false},
    {IDC_SEGMENT_LENGTH, "Longueur segments :", -10000, 10000, false},
    {IDC_JUMP_COUNT, "Nombre de sauts :", 0, 10000, false},
    {IDC_RADIUS, "Rayon :", 1, 10000, true},
    {IDC_COEFF_X, "Coefficient X :", -1000, 1000, false},
    {IDC_COEFF_Y, "Coefficient Y :", -1000, 1000, false},
};
// Whether a test field's text is a value its buttons may send: one whole number of its range,
// or nothing where nothing is 0. The speed, the acceleration and the radius the test
// trajectories divide by are asked for, never taken as 0.
bool TestValueTaken(const TestField& f, const std::string& typed)
{
    if (typed.find_first_not_of(" \t") == std::string::npos)
        return !f.required;
    int v = 0;
    return ui::ReadWholeNumber(typed, &v) && v >= f.min && v <= f.max;
}
const TestField& TestFieldOf(unsigned id)
{
    for (const TestField& f : kTestFields)
        if (f.id == id)
            return f;
    return kTestFields[0];
}

constexpr SpeedField kSpeedFields[] = {{IDC_TEST_SPEED, IDC_TEST_SPEED_MMIN, IDC_TEST_SPEED_HZ},
                                       {IDC_TEST_ACCELERATION, IDC_TEST_ACCEL_MMIN, IDC_TEST_ACCEL_HZ},
                                       {IDC_TEST_DELTA_V, IDC_TEST_DELTA_MMIN, IDC_TEST_DELTA_HZ}};
}  // namespace

CDialogueTVK1::CDialogueTVK1() : ui::Dialog(IDD_BOARD_CONSOLE, "Dialog")
{
    OnCommand(IDC_SEND, [this] { OnSend(); });
    OnCommand(IDC_END_STREAM, [this] { Streaming(control::board::StreamEnd); });
    OnCommand(IDC_IMM_POS, [this] { OnImmPos(); });
    OnCommand(IDC_STREAM_RUN, [this] { Streaming(control::board::StreamStartMachining); });
    OnCommand(IDC_LOAD_CIRCLE, [this] { OnLoadCircle(); });
    OnCommand(IDC_FLUSH, [this] { Streaming(control::board::StreamFlushBuffer); });
    OnCommand(IDC_LOAD_JUMPS, [this] { OnLoadJumps(); });
}

CDialogueTVK1::~CDialogueTVK1() { GiveLineBack(); }

void CDialogueTVK1::Declare(ui::Form& form)
{
    form.Edit(IDC_REQUEST, m_request).Label("Demande :");
    form.Edit(IDC_REPLY, m_reply).Label("Reponse :").MultiLine();
    form.Button(IDC_SEND, "Envoyer");
    form.Group("Mode 15");
    form.Button(IDC_END_STREAM, "EndMM15");
    form.Button(IDC_IMM_POS, "ImmPos");
    form.Button(IDC_STREAM_RUN, "Usiner");
    form.Button(IDC_FLUSH, "Vider Buffer");
    const char* const hertz[] = {"hz", "hz/s", "hz"};
    for (size_t i = 0; i < 3; ++i) {
        const SpeedField& f = kSpeedFields[i];
        TestEdit(form, f.edit).OnChange([this, f] { ShowConversions(f.edit); });
        form.EditControl(f.perMinute).Label("m/min").Disabled();
        form.EditControl(f.hertz).Label(hertz[i]).Disabled();
    }
    TestEdit(form, IDC_SEGMENT_LENGTH);
    TestEdit(form, IDC_JUMP_COUNT);
    form.Check(IDC_JUMP_X, boxes_[0]).Label("X");
    form.Check(IDC_JUMP_Y, boxes_[1]).Label("Y");
    form.Check(IDC_JUMP_Z, boxes_[2]).Label("Z");
    form.Button(IDC_LOAD_JUMPS, "Charger sauts");
    TestEdit(form, IDC_RADIUS);
    TestEdit(form, IDC_COEFF_X);
    TestEdit(form, IDC_COEFF_Y);
    form.Check(IDC_CLOCKWISE, boxes_[3]).Label("Clockwise");
    form.Button(IDC_LOAD_CIRCLE, "ChargerCercle");
    form.EndGroup();
    // "Broche" has no action: shown greyed.
    form.Button(IDC_CONSOLE_SPINDLE, "Broche").Disabled();
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CDialogueTVK1::OnInitDialog()
{
    // Enter in a field moves on to the next one; only the OK button closes.
    ui::EnterMovesToTheNextControl(*this);
    if (!Flags().boardConnected)
        return true;
    // The console talks to the board on its own port while it is open.
    const int rc = control::board::BoardConsoleTakeLine();
    m_lineTaken = rc != control::board::BoardErrLinkRelease;
    if (rc != 0)
        ShowErrorCode(rc);
    return true;
}

void CDialogueTVK1::GiveLineBack()
{
    if (!m_lineTaken)
        return;
    m_lineTaken = false;
    if (const int rc = control::board::BoardConsoleReleaseLine(); rc != 0)
        ShowErrorCode(rc);
}

void CDialogueTVK1::OnOK()
{
    GiveLineBack();
    EndDialog(ui::IDOK);
}

void CDialogueTVK1::OnCancel()
{
    // Escape or the window's close: the port is given back all the same.
    GiveLineBack();
    ui::Dialog::OnCancel();
}

// A test value: one whole number of its range, or nothing (empty). The buttons read the
// values from the fields when they are pressed; the field only tells its name and range.
ui::Field CDialogueTVK1::TestEdit(ui::Form& form, unsigned id)
{
    const TestField& f = TestFieldOf(id);
    return form
        .Edit(
            id, [] { return std::string(); },
            [&f](const std::string& typed, bool) { return TestValueTaken(f, typed); })
        .Range(f.min, f.max)
        .Blank()
        .Label(f.label);
}

int CDialogueTVK1::IntOf(unsigned id) const
{
    int v = 0;
    ui::ReadWholeNumber(GetDlgItemText(id), &v);
    return v;
}

void CDialogueTVK1::ShowConversions(unsigned edit)
{
    for (const SpeedField& f : kSpeedFields) {
        if (f.edit != edit)
            continue;
        const int value = IntOf(edit);
        float steps;
        {
            std::lock_guard<std::recursive_mutex> guard(control::board::BoardLock());
            steps = control::board::BoardState().stepsPerMm[0];
        }
        SetDlgItemText(f.perMinute, std::to_string(int(value * 0.06)));
        SetDlgItemText(f.hertz, std::to_string((long long)(double(value) * steps)));
    }
}

void CDialogueTVK1::OnSend()
{
    // The raw command is the request alone: the streaming test's values have nothing to do with
    // it, and one of them being wrong never holds it back.
    m_request = GetDlgItemText(IDC_REQUEST);
    m_reply.clear();
    const int rc = Flags().boardConnected ? control::board::BoardCommandLocked(m_request, &m_reply)
                                          : control::pilot::NcApiSendRawCommand(m_request, m_reply);
    if (rc != 0)
        ShowErrorCode(rc);
    SetDlgItemText(IDC_REPLY, m_reply);
}

void CDialogueTVK1::Streaming(int (*call)())
{
    if (!Flags().boardConnected)
        return;
    if (const int rc = call(); rc != 0)
        ShowErrorCode(rc);
}

void CDialogueTVK1::OnImmPos()
{
    if (!Flags().boardConnected)
        return;
    int32_t x = 0, y = 0, z = 0;
    if (const int rc = control::board::StreamQueryPosition(&x, &y, &z); rc != 0) {
        ShowErrorCode(rc);
        return;
    }
    m_reply = "X" + std::to_string(x) + "\nY" + std::to_string(y) + "\nZ" + std::to_string(z);
    SetDlgItemText(IDC_REPLY, m_reply);
}

bool CDialogueTVK1::Given(std::initializer_list<unsigned> ids)
{
    // Each button checks the values it sends, and only those.
    for (unsigned id : ids) {
        const TestField& f = TestFieldOf(id);
        if (!TestValueTaken(f, GetDlgItemText(id))) {
            std::string name = f.label;
            name.erase(name.find_last_not_of(" :") + 1);
            ui::RefuseNumber(name, f.min, f.max, true);
            GetDlgItem(id).SetFocus();
            return false;
        }
    }
    return true;
}

void CDialogueTVK1::OnLoadCircle()
{
    if (!Flags().boardConnected ||
        !Given({IDC_TEST_SPEED, IDC_TEST_ACCELERATION, IDC_RADIUS, IDC_COEFF_X, IDC_COEFF_Y}))
        return;
    const int rc = control::board::StreamLoadTestCircle(IntOf(IDC_COEFF_X), IntOf(IDC_COEFF_Y), IntOf(IDC_RADIUS),
                                                        IsDlgButtonChecked(IDC_CLOCKWISE) != 0, IntOf(IDC_TEST_SPEED),
                                                        IntOf(IDC_TEST_ACCELERATION));
    if (rc != 0)
        ShowErrorCode(rc);
}

void CDialogueTVK1::OnLoadJumps()
{
    if (!Flags().boardConnected || !Given({IDC_TEST_SPEED, IDC_TEST_ACCELERATION, IDC_TEST_DELTA_V,
                                           IDC_SEGMENT_LENGTH, IDC_JUMP_COUNT}))
        return;
    const int rc = control::board::StreamLoadTestJumps(IsDlgButtonChecked(IDC_JUMP_X) != 0, IsDlgButtonChecked(IDC_JUMP_Y) != 0,
                                                       IsDlgButtonChecked(IDC_JUMP_Z) != 0,
                                                       IntOf(IDC_SEGMENT_LENGTH), IntOf(IDC_TEST_SPEED),
                                                       IntOf(IDC_TEST_ACCELERATION), IntOf(IDC_TEST_DELTA_V),
                                                       IntOf(IDC_JUMP_COUNT));
    if (rc != 0)
        ShowErrorCode(rc);
}

}  // namespace rastor
