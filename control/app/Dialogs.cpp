// The About box and the machine model choice.
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include "control/app/Helpers.h"
#include "control/app/MachineStartup.h"
#include "control/app/ModelChoice.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardConnection.h"
#include "platform/base/ModuleVersion.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"
#include "platform/system/Process.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"

namespace rastor {

// ---- About ----

CAPropos::CAPropos() : ui::Dialog(IDD_ABOUT, "A propos de Rastor") {}

void CAPropos::Declare(ui::Form& form)
{
    form.EditControl(IDC_ABOUT_TEXT).MultiLine();
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CAPropos::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    // The program file's record; a record that cannot be read leaves the text empty.
    text = platform::AboutBoxText("Rastor.exe");
    ui::ShowReadOnlyText(GetDlgItem(IDC_ABOUT_TEXT).Widget(), platform::AboutBoxDisplayText(text));
    return true;
}

// ---- Model choice ----

namespace {

// Strip zones of the six families (x limits; y from 2 to 70, limits outside).
struct StripZone {
    int left, right;
    const char* name;
};
// Indexed by family number minus one, so the order matters: family 3 is kStrip[2], from x 187 to
// 241.
const StripZone kStrip[] = {{6, 74, "QVA4"},     {84, 178, "QVA2"}, {187, 241, "SORBEL"},
                            {252, 346, "RACKW7W8"}, {355, 474, "MZV"}, {484, 591, "QVM"}};

// Lets the dialog paint two plain static controls itself. Both get their painting from the
// callback, while only the one created with strip set passes mouse moves and presses on to
// HoverStrip and ClickStrip.
class StripFilter : public QObject {
public:
    StripFilter(CChoixMachine* dlg, bool strip, std::function<void(QWidget*)> paint)
        : dlg_(dlg), strip_(strip), paint_(std::move(paint)) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = static_cast<QWidget*>(o);
        if (e->type() == QEvent::Paint) {
            paint_(w);
            // Swallowing the event keeps the control from painting itself over what the callback
            // drew. Mouse events return false and still reach the control.
            return true;
        }
        if (strip_ && e->type() == QEvent::MouseMove) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            dlg_->HoverStrip(p.x(), p.y());
        } else if (strip_ && e->type() == QEvent::MouseButtonPress) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            dlg_->ClickStrip(p.x(), p.y());
        }
        return false;
    }

private:
    CChoixMachine* dlg_;
    bool strip_;
    std::function<void(QWidget*)> paint_;
};

const char kMachine[] = "Preferences\\Machine";
// The not-detected mode's text: where no board answered, then what the buttons do.
constexpr unsigned kStrNoBoardOnPort = 39956;
constexpr unsigned kStrNoBoardOnPorts = 39957;
constexpr unsigned kStrNotDetectedChoices = 39958;
constexpr unsigned kStrNoBoardSearched = 39959;
constexpr unsigned kStrModelChoiceNotStored = 802;

}  // namespace

CChoixMachine::CChoixMachine() : ui::Dialog(IDD_MACHINES, "Machines") {}

// With verify set, the result is 0 after OK and kModelChoiceCancelled for any other way out.
// Without it, the result is the code of the button pressed (6, 2 or 7), or 0 when the window
// closes otherwise.
int CChoixMachine::RunModelChoice(bool verify)
{
    // Set before DoModal because OnInitDialog reads it to decide which half of the controls to
    // show.
    verifyMode = verify;
    exitCode = 0;
    if (DoModal() != ui::IDOK && verify)
        exitCode = kModelChoiceCancelled;
    return exitCode;
}

void CChoixMachine::Declare(ui::Form& form)
{
    form.Static(IDC_STRIP, "");
    form.Static(IDC_NOT_DETECTED_TEXT, "");
    form.Static(IDC_MODEL_PICTURE, "");
    form.Radio(IDC_TYPE_1, type, {"Type 1", "Type 2", "Type 3,4"}).Columns(3);
    form.Static(IDC_OTHER_LABEL, "Autres modèles...");
    form.Combo(IDC_OTHER_MODELS, otherModel, {"", "ZT300", "ZT400_B1", "ZT400_B2"})
        .OnChange([this] {
            // The members first, so that showing the family puts back what the user sees.
            UpdateData(true);
            const int k = GetComboBox(IDC_OTHER_MODELS).GetCurSel();
            // Runs while chosenFamily still names the previous family, so the type is filed under
            // that one and not under the new choice.
            RememberType();
            otherModel = k;
            // The combo holds families 7 to 9 after an empty first entry: ZT400_B1 is entry 2,
            // hence family 8, and the empty entry means no family.
            chosenFamily = shownFamily = k > 0 ? k + 6 : 0;
            ShowFamily(shownFamily);
        });
    form.Check(IDC_VERIFY_NEXT, verifyNext).Label("Vérifier le modèle au prochain démarrage");
    form.Button(IDC_SORTIR, "Sortir");
    form.Button(IDC_ANNULER_ND, "Annuler");
    form.Button(IDC_OTHER_MACHINE, "autre machine");
    form.Buttons({{ui::IDOK, "OK"}, {ui::IDCANCEL, "Annuler"}});
    // All three buttons close with IDOK and differ only by exitCode, which RunModelChoice hands
    // back to its caller.
    OnCommand(IDC_SORTIR, [this] { exitCode = 6; EndDialog(ui::IDOK); });
    OnCommand(IDC_ANNULER_ND, [this] { exitCode = 2; EndDialog(ui::IDOK); });
    OnCommand(IDC_OTHER_MACHINE, [this] { exitCode = 7; EndDialog(ui::IDOK); });
}

bool CChoixMachine::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    // Cleared here because the not-detected mode returns early below: with both at 0, PaintStrip
    // draws no frame.
    shownFamily = chosenFamily = 0;
    if (QWidget* strip = GetDlgItem(IDC_STRIP).Widget()) {
        strip->setMinimumSize(600, 72);
        // Without tracking, Qt reports moves only while a button is held, and hovering would show
        // nothing.
        strip->setMouseTracking(true);
        strip->installEventFilter(new StripFilter(this, true, [this](QWidget* w) { PaintStrip(w); }));
    }
    if (QWidget* picture = GetDlgItem(IDC_MODEL_PICTURE).Widget()) {
        picture->setMinimumSize(350, 240);
        picture->installEventFilter(
            new StripFilter(this, false, [this](QWidget* w) { PaintModel(w); }));
    }
    if (!verifyMode) {
        // A port opened and no board answered: the window says so, naming the port(s) that
        // opened (else where it looked), and what each of its buttons does.
        const std::vector<int> opened = control::board::BoardPortsOpenedSilent();
        const std::vector<int>& ports = opened.empty() ? control::board::BoardSearchPorts() : opened;
        std::string names;
        // Ports 3 and 4 give "COM3, COM4".
        for (size_t i = 0; i < ports.size(); ++i)
            names += (i == 0 ? "COM" : ", COM") + std::to_string(ports[i]);
        const unsigned text = opened.empty()       ? kStrNoBoardSearched
                              : opened.size() == 1 ? kStrNoBoardOnPort
                                                   : kStrNoBoardOnPorts;
        SetDlgItemText(IDC_NOT_DETECTED_TEXT,
                       FormatText(LoadStringById(text), names) + "\n\n" + LoadStringById(kStrNotDetectedChoices));
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_NOT_DETECTED_TEXT).Widget()))
            label->setWordWrap(true);
        // The three type buttons have consecutive identifiers starting at IDC_TYPE_1, which
        // ShowFamily relies on too.
        for (unsigned id : {unsigned(IDC_VERIFY_NEXT), unsigned(IDC_OTHER_LABEL),
                            unsigned(IDC_OTHER_MODELS), unsigned(ui::IDOK), unsigned(ui::IDCANCEL),
                            unsigned(IDC_TYPE_1), unsigned(IDC_TYPE_1 + 1), unsigned(IDC_TYPE_1 + 2)})
            GetDlgItem(id).ShowWindow(false);
        // Return never quits: "Sortir" is taken only by a click (or its own Space), and Return
        // goes on to the choice of the machine.
        if (auto* quit = qobject_cast<QPushButton*>(GetDlgItem(IDC_SORTIR).Widget()))
            quit->setAutoDefault(false);
        if (auto* other = qobject_cast<QPushButton*>(GetDlgItem(IDC_OTHER_MACHINE).Widget())) {
            other->setDefault(true);
            other->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    for (unsigned id : {unsigned(IDC_SORTIR), unsigned(IDC_ANNULER_ND), unsigned(IDC_OTHER_MACHINE),
                        unsigned(IDC_NOT_DETECTED_TEXT)})
        GetDlgItem(id).ShowWindow(false);
    type = 2;
    // Families 1 and 2 share one remembered type and family 3 has its own, since it shows only the
    // first two buttons. ShowFamily reads these values back.
    rememberedType12 = 2;
    rememberedType3 = 0;
    modelKey = "Aucune";
    auto* app = CModulePilotageApp::Get();
    const std::string folder = app != nullptr ? app->DataFolderPath() : DataFolder();
    std::string head, name;
    // "Aucune" stays when the main configuration cannot be read or names no model, and the window
    // then opens with no family chosen.
    if (ReadMainConfigHead(folder, head) && ModelNameFromConfig(head, name))
        modelKey = name;
    const FamilyAndType ft = FamilyOfKey(modelKey);
    chosenFamily = ft.family;
    if (ft.family >= 1 && ft.family <= 3) {
        type = ft.type;
        if (ft.family == 3)
            rememberedType3 = ft.type;
        else
            rememberedType12 = ft.type;
    }
    // The configuration names a model that belongs to no known family: the user is told, and the
    // window goes on with nothing chosen.
    if (ft.family == 0 && modelKey != "Aucune")
        ui::MessageBox(LoadStringById(617), LoadStringById(511), ui::MB_OK);
    shownFamily = chosenFamily;
    platform::Profile profile("Rastor");
    verifyNext = profile.GetInt(kMachine, "VerifMod", 0) != 0;
    UpdateData(false);
    ShowFamily(shownFamily);
    return true;
}

// Files the type under chosenFamily, not shownFamily, so it must run before chosenFamily changes.
// Families other than 1 to 3 have no type to keep.
void CChoixMachine::RememberType()
{
    if (chosenFamily == 1 || chosenFamily == 2)
        rememberedType12 = type;
    else if (chosenFamily == 3)
        rememberedType3 = type;
}

// Brings the controls in line with a family without touching chosenFamily, which lets hovering use
// it as a preview. The type comes from the remembered values, so a type the user has just picked
// must be filed with RememberType first.
void CChoixMachine::ShowFamily(int family)
{
    if (family >= 1 && family <= 2)
        type = rememberedType12;
    else if (family == 3)
        type = rememberedType3;
    else
        type = 0;
    UpdateData(false);
    GetDlgItem(IDC_TYPE_1).ShowWindow(family >= 1 && family <= 3);
    GetDlgItem(IDC_TYPE_1 + 1).ShowWindow(family >= 1 && family <= 3);
    GetDlgItem(IDC_TYPE_1 + 2).ShowWindow(family >= 1 && family <= 2);
    // Comes after UpdateData(false), which fills the controls from the members and could put
    // another entry back. Family 8 selects entry 2; families below 7 select the empty one.
    GetComboBox(IDC_OTHER_MODELS).SetCurSel(family < 7 ? 0 : family - 6);
    if (QWidget* w = Widget())
        w->update();
}

void CChoixMachine::HoverStrip(int x, int y)
{
    if (!verifyMode)
        return;
    UpdateData(true);
    const int family = FamilyAtStripPoint(x, y);
    RememberType();
    // Between the zones or outside them the display falls back to the chosen family.
    shownFamily = family != 0 ? family : chosenFamily;
    ShowFamily(shownFamily);
}

void CChoixMachine::ClickStrip(int x, int y)
{
    if (!verifyMode)
        return;
    const int family = FamilyAtStripPoint(x, y);
    // A click outside the zones leaves the current choice alone.
    if (family == 0)
        return;
    UpdateData(true);
    RememberType();
    chosenFamily = shownFamily = family;
    ShowFamily(family);
}

void CChoixMachine::PaintStrip(QWidget* w)
{
    QPainter p(w);
    auto* app = CModulePilotageApp::Get();
    const std::string folder = app != nullptr ? app->DataFolderPath() : DataFolder();
    const std::string file = verifyMode ? "RES/Presentation.jpg" : "RES/RobotNondetecte.jpg";
    // A data folder without the picture (a new user's) draws the zones: nothing is opened then.
    const std::string path = platform::FindPathNoCase(folder, file);
    QImage image;
    if (!path.empty())
        image.load(QString::fromStdString(path));
    if (!image.isNull()) {
        // The picture is stretched to 600 by 400 whatever its own size, because the zone limits in
        // kStrip are pixels at that scale. The widget shows the part that fits in it.
        p.drawImage(QRect(0, 0, 600, 400), image);
    } else if (verifyMode) {
        // No picture installed: the families are drawn as named zones.
        for (const StripZone& z : kStrip) {
            p.drawRect(z.left, 2, z.right - z.left, 68);
            p.drawText(QRect(z.left, 2, z.right - z.left, 68), Qt::AlignCenter, z.name);
        }
    }
    auto frame = [&](int family, QColor colour) {
        // Families 7 to 9 and 0 have no zone on the strip; the test also keeps the index inside
        // kStrip.
        if (family < 1 || family > 6)
            return;
        const StripZone& z = kStrip[family - 1];
        p.setPen(QPen(colour, 4));
        p.drawRect(z.left, 2, z.right - z.left, 68);
    };
    // Blue marks a family that is only hovered. The chosen one is framed in red.
    if (shownFamily != chosenFamily)
        frame(shownFamily, QColor(0, 0, 250));
    frame(chosenFamily, QColor(250, 0, 0));
}

void CChoixMachine::PaintModel(QWidget* w)
{
    // Follows shownFamily, so the picture changes while hovering. A family without a picture, or a
    // file that cannot be loaded, leaves the area blank.
    const char* picture = FamilyPicture(shownFamily);
    if (picture[0] == 0)
        return;
    auto* app = CModulePilotageApp::Get();
    const std::string folder = app != nullptr ? app->DataFolderPath() : DataFolder();
    QImage image(QString::fromStdString(platform::FindPathNoCase(folder, picture)));
    if (image.isNull())
        return;
    QPainter p(w);
    p.drawImage(QRect(0, 0, 350, 240), image);
}

void CChoixMachine::OnOK()
{
    // The not-detected mode has no model to store, so Return or OK just closes the window.
    if (!verifyMode) {
        EndDialog(ui::IDOK);
        return;
    }
    if (!UpdateData(true))
        return;
    // Only family 5 needs this answer to settle its key.
    bool mzvBelow500 = false;
    if (chosenFamily == 5)
        mzvBelow500 = ui::MessageBox(LoadStringById(614), LoadStringById(511), ui::MB_YESNO) == ui::IDYES;
    // No key fits the choice: the window stays open so that the user can change it.
    if (!KeyOfChoice(chosenFamily, type, mzvBelow500, modelKey)) {
        ui::MessageBox(LoadStringById(613), LoadStringById(511), ui::MB_OK);
        return;
    }
    auto* app = CModulePilotageApp::Get();
    const std::string folder = app != nullptr ? app->DataFolderPath() : DataFolder();
    platform::Profile profile("Rastor");
    bool stored = true;
    if (!ApplyModelChoice(profile, folder, modelKey, verifyNext, &stored)) {
        // A choice not stored is told naming the settings file; nothing then offers to configure it.
        if (!stored)
            ui::MessageBox(NotStoredText(profile.FilePath(), LoadStringById(kStrModelChoiceNotStored)), "",
                           ui::MB_OK | ui::MB_ICONERROR);
        else
            ui::MessageBox(LoadStringById(615), LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    } else if (modelKey != "Aucune" && AsksForConfiguration(chosenFamily, modelKey) &&
               ui::MessageBox(LoadStringById(616), LoadStringById(511), ui::MB_YESNO) == ui::IDYES) {
        // The configurator sits beside the program and is started by its full path.
        const std::string configurator = platform::JoinPath(platform::ExecutableFolder(), "ostravel");
        if (platform::RunProcess({configurator}, folder) == -1)
            ShowErrorCode(311);
    }
    // The window closes even when storing or starting the configurator failed. The user has been
    // told, and RunModelChoice returns 0.
    EndDialog(ui::IDOK);
}

}  // namespace rastor
