/*
 * Builds the settings pages for colours, folders and machining, together with the small dialogs
 * opened from them. The folder and machining pages load their members from the application profile
 * in their constructors, then Declare ties those members to controls. Buttons work on the members:
 * a secondary dialog gets copies of the values, and they come back only when it closes with OK.
 * The pages read settings but hold no code that stores them, so accepted edits stay in the
 * members.
 */
#include "editor/document/pages/OptionsPages.h"

#include "editor/document/pages/PageSupport.h"
#include "editor/document/pages/SettingsPassword.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/ui/CommonDialogs.h"

namespace {

// Red sits in the lowest byte: Rgb(255, 128, 0) gives 255 + 128 * 256 = 33023. Each part must stay
// within 0 to 255, or it spills into the next colour.
constexpr std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// The default is passed as text so that it goes through the same conversion as a stored value.
double Setting(const char* section, const char* entry, const char* def)
{
    return pages::LeadingNumber(GetCaoAppServices().GetProfileString(section, entry, def));
}

// Flags of these pages count only when stored as exactly 1.
int Flag(const char* section, const char* entry)
{
    return GetCaoAppServices().GetProfileInt(section, entry, 0) == 1 ? 1 : 0;
}

}  // namespace

// ---- Environment colours ----

CDlgCouleur::CDlgCouleur() : ui::PropertyPage(196, "Couleurs environnement")
{
    // The table holds addresses of this page's own members, so the handlers built from it are
    // valid only while this page object stays in place.
    const std::pair<unsigned, std::uint32_t*> buttons[] = {
        {1359, &m_backgroundCao}, {1068, &m_backgroundFao}, {1064, &m_grid},
        {1066, &m_selection},     {1067, &m_selectionBox},  {1114, &m_squareHandles},
        {1113, &m_roundHandles}};
    // The pointer is copied into the handler. The table is local and gone by the time a button is
    // clicked, so a captured reference to its entry would dangle.
    for (const auto& [id, colour] : buttons)
        OnCommand(id, [colour = colour] {
            ui::ColorDialog dlg(*colour);
            if (dlg.DoModal() == ui::IDOK)
                *colour = dlg.GetColor();
        });
    // No redisplay follows, because the page declares nothing but buttons with fixed captions.
    OnCommand(1065, [this] {
        m_backgroundCao = Rgb(255, 255, 255);
        m_backgroundFao = Rgb(255, 255, 0);
        m_grid = Rgb(192, 192, 192);
        m_selection = Rgb(255, 128, 0);
        m_selectionBox = Rgb(160, 0, 0);
        m_squareHandles = Rgb(160, 0, 0);
        m_roundHandles = Rgb(160, 0, 0);
    });
}

void CDlgCouleur::Declare(ui::Form& form)
{
    form.Button(1359, "Couleur de fond Cao");
    form.Button(1068, "Couleur de fond Fao");
    form.Button(1064, "Couleur de grille");
    form.Button(1066, "Couleur de la sélection");
    form.Button(1067, "Boîte de sélection");
    form.Button(1114, "Poignées carrées");
    form.Button(1113, "Poignées rondes");
    form.Button(1065, "Défaut");
}

// ---- Folder chooser ----

int CChoixDossier::Browse()
{
    // An empty title falls back to "Open", and an empty starting folder to m_root.
    ui::FolderDialog dlg(m_title.empty() ? std::string("Open") : m_title,
                         m_initial.empty() ? m_root : m_initial);
    // OK with an empty path counts as a cancel; m_path then keeps its former value.
    if (dlg.DoModal() != ui::IDOK || dlg.GetPath().empty())
        return 0;
    m_path = dlg.GetPath();
    return 1;
}

// ---- "Général" ----

CDlgFao2DAdv::CDlgFao2DAdv() : ui::PropertyPage(162, "Général")
{
    CaoAppServices& s = GetCaoAppServices();
    m_speedUnit = s.GetProfileInt("Preferences\\Avances", "UniteVitesse", 0);
    m_cfaoDir = s.GetProfileString("Path", "CfaoDir", "");
    m_usinageDir = s.GetProfileString("Path", "UsinageDir", "");
    // Each call pairs a folder edit with the label above it: 1007 with 1016, 1008 with 1015.
    OnCommand(1013, [this] { BrowseFolder(1007, 1016); });
    OnCommand(1014, [this] { BrowseFolder(1008, 1015); });
    OnCommand(1189, [] {
        CMotDePasseEtProtection dlg;
        dlg.DoModal();
    });
}

void CDlgFao2DAdv::Declare(ui::Form& form)
{
    // The setting is an index into this list (0 is mm/s, 3 is m/mn), so reordering the entries
    // would change the meaning of stored values.
    form.Combo(1186, m_speedUnit, {"mm/s", "mm/mn", "m/s", "m/mn"}).Label("Unité de vitesse :");
    form.Static(1016, "Dossier par défaut des fichiers CFAO :");
    form.Edit(1007, m_cfaoDir);
    form.Button(1013, "...");
    form.Static(1015, "Dossier par défaut des fichiers d'usinage :");
    form.Edit(1008, m_usinageDir);
    form.Button(1014, "...");
    form.Button(1189, "Mot de passe et Protection : ...");
}

void CDlgFao2DAdv::BrowseFolder(unsigned editId, unsigned labelId)
{
    CChoixDossier chooser(this);
    // The label's text doubles as the chooser's title.
    chooser.m_title = GetDlgItemText(labelId);
    std::string& field = editId == 1007 ? m_cfaoDir : m_usinageDir;
    // The edit is read directly, so browsing starts from what the user has typed so far. The
    // member takes this text even if the chooser is then cancelled.
    field = GetDlgItemText(editId);
    // The page ends its folders with a separator, which the chooser does not want.
    chooser.m_initial = field;
    // The size test leaves a lone "/" intact, while "/data//" becomes "/data".
    while (chooser.m_initial.size() > 1 &&
           (chooser.m_initial.back() == '/' || chooser.m_initial.back() == '\\'))
        chooser.m_initial.pop_back();
    if (chooser.Browse() != 1)
        return;
    std::string path = chooser.m_path;
    // Exactly one separator at the end, also for a root folder.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    // With all trailing separators removed first, "/" becomes empty and then "/" again, and "/a/b"
    // becomes "/a/b/". Only the control is set here; the member still holds the text read before
    // browsing.
    SetDlgItemText(editId, path + "/");
}

// ---- Advanced dialogs ----

CDlgEbaucheAvancee::CDlgEbaucheAvancee() : ui::Dialog(268, "Paramètres avancés d'ébauche") {}

void CDlgEbaucheAvancee::Declare(ui::Form& form)
{
    form.Edit(1276, m_tolerance).Range(0.01, 1.0).Label("Tolérance / Surface réelle (mm)");
    form.Edit(1275, m_stepover).Range(0.01, 100.0).Label("Incrément de Balayage (% du diamètre outil)");
    // Unlike the tolerance and the stepover, this value may be negative.
    form.Edit(1274, m_stock).Range(-100.0, 100.0).Label("Surépaisseur (mm)");
}

CDlgFinitionAvancee::CDlgFinitionAvancee() : ui::Dialog(269, "Paramètres avancés de finition") {}

void CDlgFinitionAvancee::Declare(ui::Form& form)
{
    // The three arrays share one index: 0 fine, 1 medium, 2 fast. The page that opens this dialog
    // fills its tolerance and crest arrays in the same order.
    const char* groups[3] = {"Qualité - Fin", "Qualité - Moyen", "Qualité - Rapide"};
    const unsigned tol[3] = {1278, 1222, 1223};
    const unsigned crest[3] = {1277, 1229, 1230};
    for (int k = 0; k < 3; ++k) {
        form.Group(groups[k]);
        form.Edit(tol[k], m_tolerance[k]).Range(0.01, 1.0).Label("Tolérance / Surface réelle (mm)");
        form.Edit(crest[k], m_crest[k]).Range(0.01, 1.0).Label("Hauteur de crête maxi (mm)");
    }
    form.EndGroup();
}

CDlgAutresParamAvances::CDlgAutresParamAvances()
    : ui::Dialog(270, "Autres paramètres avancés d'usinage")
{
}

void CDlgAutresParamAvances::Declare(ui::Form& form)
{
    form.Edit(1229, m_timeCoefficient).Range(0.01, 100.0).Label("Coefficient de temps (mm)");
    form.Check(1279, m_meshOriented).Label("Maillage bien orienté (STL)");
    form.Check(1285, m_showAdvanced)
        .Label("Montrer la boite de dialogue \"paramètres avancés\"");
}

// ---- "Avancés" ----

CDlgFaoAdv::CDlgFaoAdv() : ui::PropertyPage(267, "Avancés")
{
    // The texts below apply only when an entry is absent. The "Défaut" button uses the m_default
    // members instead, so changing one set leaves the other as it was.
    const char* adv = "Preferences\\Avances";
    const char* app = "Preferences\\Approche";
    m_retract = Setting(adv, "Retrait", "5.0");
    m_safety = Setting(adv, "DeltaZSecureForG0", "1.0");
    m_segmentation = Setting(adv, "Segmentation", "0.0025");
    m_values.roughTolerance = Setting(adv, "EbChtol", "0.1");
    m_values.roughStepover = Setting(adv, "EbStepover", "50.0");
    m_values.roughStock = Setting(adv, "EbStock", "0.5");
    m_values.fineTolerance[0] = Setting(adv, "FiChtolFin", "0.01");
    m_values.fineTolerance[1] = Setting(adv, "FiChtolMoy", "0.05");
    m_values.fineTolerance[2] = Setting(adv, "FiChtolRap", "0.10");
    m_values.crest[0] = Setting(adv, "FiScallopFin", "0.01");
    m_values.crest[1] = Setting(adv, "fiScallopMoy", "0.05");
    m_values.crest[2] = Setting(adv, "FiScallopRap", "0.10");
    m_values.timeCoefficient = Setting(adv, "CoeffTime", "1.0");
    m_meshOriented = Flag(adv, "MaillageOriente");
    m_showAdvanced = Flag(adv, "ShowDlgAdvPrm");
    m_useNormal = Flag(app, "UtiliseNormale");
    m_length = Setting(app, "Longueur", "3.0");
    m_useArc = Flag(app, "UtiliseArc");
    m_arcRadius = Setting(app, "Rayon", "100.0");

    // These values have no control on the page itself, so neither a read before the dialog nor a
    // redisplay after it is needed.
    OnCommand(1269, [this] {
        CDlgEbaucheAvancee dlg;
        dlg.m_tolerance = m_values.roughTolerance;
        dlg.m_stepover = m_values.roughStepover;
        dlg.m_stock = m_values.roughStock;
        if (dlg.DoModal() != ui::IDOK)
            return;
        m_values.roughTolerance = dlg.m_tolerance;
        m_values.roughStepover = dlg.m_stepover;
        m_values.roughStock = dlg.m_stock;
    });
    OnCommand(1270, [this] {
        CDlgFinitionAvancee dlg;
        for (int k = 0; k < 3; ++k) {
            dlg.m_tolerance[k] = m_values.fineTolerance[k];
            dlg.m_crest[k] = m_values.crest[k];
        }
        if (dlg.DoModal() != ui::IDOK)
            return;
        for (int k = 0; k < 3; ++k) {
            m_values.fineTolerance[k] = dlg.m_tolerance[k];
            m_values.crest[k] = dlg.m_crest[k];
        }
    });
    OnCommand(1271, [this] {
        CDlgAutresParamAvances dlg;
        dlg.m_timeCoefficient = m_values.timeCoefficient;
        // The two flags live outside m_values, so they are copied separately here and in the
        // "Défaut" handler.
        dlg.m_meshOriented = m_meshOriented;
        dlg.m_showAdvanced = m_showAdvanced;
        if (dlg.DoModal() != ui::IDOK)
            return;
        m_values.timeCoefficient = dlg.m_timeCoefficient;
        m_meshOriented = dlg.m_meshOriented;
        m_showAdvanced = dlg.m_showAdvanced;
    });
    // Typed text is not read first and is overwritten by the redisplay. Copying m_values also
    // resets what the three secondary dialogs edit, without opening them.
    OnCommand(1272, [this] {
        m_retract = m_defaultRetract;
        m_safety = m_defaultSafety;
        m_segmentation = m_defaultSegmentation;
        m_arcRadius = m_defaultArcRadius;
        m_length = m_defaultLength;
        m_useArc = m_defaultUseArc;
        m_useNormal = m_defaultUseNormal;
        m_values = m_defaultValues;
        m_meshOriented = m_defaultMeshOriented;
        m_showAdvanced = m_defaultShowAdvanced;
        // Which approach edits are enabled stays as it was.
        UpdateData(false);
    });
}

void CDlgFaoAdv::Declare(ui::Form& form)
{
    form.Edit(1190, m_retract).Range(0.0, 1000.0).Label("Hauteur de retrait : (mm.)");
    form.Edit(1193, m_safety).Range(0.0, 1000.0).Label("Z sécurité pour G0 : (mm.)");
    form.Edit(1191, m_segmentation).Range(0.0, 0.1).Label("Segmentation : (mm de flèche.)");
    form.Group("Usinage 3D - Usinage plans verticaux");
    form.Check(1260, m_useNormal).Label("Utiliser une approche normale à la surface").OnChange([this] {
        ApproachClicked();
    });
    form.Edit(1261, m_length).Range(0.0, 1000.0).Label("Longueur du vecteur d'approche (mm)");
    form.Group("Usinage 3D - Usinage concentrique");
    form.Check(1258, m_useArc).Label("utiliser une approche circulaire").OnChange([this] {
        ApproachClicked();
    });
    // The radius is relative to the tool: 100 means an arc as large as the tool radius.
    form.Edit(1259, m_arcRadius).Range(0.0, 1000.0).Label("Rayon (% du rayon outil)");
    form.EndGroup();
    form.Button(1269, "Ebauche...");
    form.Button(1270, "Finition...");
    form.Button(1271, "Global...");
    form.Button(1272, "Défaut");
}

// The flags were loaded in the constructor, but the edits can be enabled or greyed only once the
// controls exist.
bool CDlgFaoAdv::OnInitDialog()
{
    GetDlgItem(1261).EnableWindow(m_useNormal != 0);
    GetDlgItem(1259).EnableWindow(m_useArc != 0);
    return true;
}

// Shared by both check boxes, so it reads both and updates both edits whichever was clicked. A
// full page read could be refused because of a half-typed number elsewhere. Greying an edit leaves
// its length or radius value unchanged.
void CDlgFaoAdv::ApproachClicked()
{
    // The check boxes are read without the other fields' checks.
    m_useNormal = GetButton(1260).GetCheck() == ui::BST_CHECKED ? 1 : 0;
    m_useArc = GetButton(1258).GetCheck() == ui::BST_CHECKED ? 1 : 0;
    GetDlgItem(1261).EnableWindow(m_useNormal != 0);
    GetDlgItem(1259).EnableWindow(m_useArc != 0);
}
