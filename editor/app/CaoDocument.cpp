/*
 * Joins the framework's document to the drawing held in m_doc, so that menus, dialogs and file
 * handling act on that drawing. Construction first hands m_doc its dialogs, property sheet,
 * progress window and clipboard, then binds the commands; from then on a command runs a method of
 * m_doc or a machining function, and update handlers carry the state back to the menu or button.
 * Path, title and modified flag exist on both sides, in ui::Document and in m_doc, and the methods
 * at the end keep the two in step. Save and close merge the modified flags before they ask m_doc
 * to act.
 */
#include "editor/app/CaoDocument.h"

#include "editor/app/CaoApp.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/editing/FontChoice.h"
#include "editor/editing/ViewDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/DlgCompteRendu.h"
#include "editor/machining/DlgUsinageAuto.h"
#include "editor/machining/MachiningOrder.h"
#include "editor/machining/MachiningWizard.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Dialog.h"

namespace velmar {

// The save dialog of the drawing's file commands; the document's other
// dialogs stay with whoever provides them.
class CDocFileDialogs : public IDocDialogs {
public:
    // The next provider in the chain is borrowed, not owned: it must outlive this object, and it
    // may be null.
    explicit CDocFileDialogs(IDocDialogs* others) : m_others(others) {}
    // The layers dialog of the editing windows.
    bool EditLayers(CCaoDoc& doc) override
    {
        // The dialog borrows the drawing's address for the modal run only; OK alone reports true
        // to the caller.
        CDlgCalques dlg;
        dlg.document = &doc;
        return dlg.DoModal() == ui::IDOK;
    }
    // Without a next provider the answer is false, the same as a cancelled dialog, so the caller
    // needs no separate null case. EditStockAndMaterial follows the same rule.
    bool EditStockInSheet(StockEditValues& v) override
    {
        return m_others != nullptr && m_others->EditStockInSheet(v);
    }
    bool EditStockAndMaterial(StockEditValues& v) override
    {
        return m_others != nullptr && m_others->EditStockAndMaterial(v);
    }
    // The angle of the drawing tools' angle constraint.
    bool AskAngle(double& degrees) override { return RunValue<CDlgAngle>(degrees, &CDlgAngle::angle); }
    // The construction tools' dialogs.
    bool AskFilletRadius(double& radius) override { return RunValue<CDlgConge>(radius, &CDlgConge::radius); }
    bool AskChamferSide(double& side) override { return RunValue<CDlgChanfrein>(side, &CDlgChanfrein::side); }
    bool AskRevolutionAngle(double& degrees) override
    {
        return RunValue<CDlgRevolution>(degrees, &CDlgRevolution::angle);
    }
    bool AskExtrusionMethod(int& method) override { return RunValue<CDlgExtrusion>(method, &CDlgExtrusion::method); }
    // The font dialog of the editing windows.
    bool ChooseFont(FontChoice& font) override { return RunFontDialog(font); }
    // The text tool's one line.
    bool AskText(std::string& text) override { return RunValue<CDlgSaisieTexte>(text, &CDlgSaisieTexte::text); }
    // The numeric entry sheet of the editing windows.
    bool AskNumericEntry(NumericEntryValues& v, int page) override { return RunNumericEntrySheet(v, page); }
    // The drawing tools' parameter dialogs, pre-filled with the kept value.
    bool AskPolygonSides(int& sides) override { return RunValue<CDlgPolygone>(sides, &CDlgPolygone::sides); }
    bool AskSpiralTurns(int& turns) override { return RunValue<CDlgSpirale>(turns, &CDlgSpirale::turns); }
    // The request carries values both ways: the folder, proposed name and filter index go into the
    // dialog, and the chosen path and filter index come back in it. A cancel returns before either
    // is written, so the caller's request stays as it was.
    bool AskSaveFile(SaveFileRequest& request) override
    {
        std::string filter;
        for (const std::string& entry : request.filters)
            filter += entry + "|";
        // One more bar ends the list. Entries A and B give "A|B||", and an empty list gives a
        // single bar.
        filter += "|";
        ui::FileDialog dlg(false, request.defaultExtension, request.proposedName, filter);
        dlg.SetInitialFolder(request.initialFolder);
        dlg.SetFilterIndex(request.chosenFilter);
        if (dlg.DoModal() != ui::IDOK)
            return false;
        // The filter index is read back along with the path because the user may have changed the
        // file type in the dialog; it replaces the index that was passed in.
        request.chosenPath = dlg.GetPathName();
        request.chosenFilter = dlg.GetFilterIndex();
        return true;
    }

private:
    // Runs the dialog pre-set with value; after OK the value is the dialog's.
    template <typename Dlg, typename T>
    static bool RunValue(T& value, T Dlg::*member)
    {
        // The dialog class is named by the caller and T is deduced from both arguments, so the
        // dialog's field must have the very type of the caller's variable: int for the spiral's
        // turns, double for the fillet radius. A mismatch does not compile.
        Dlg dlg;
        dlg.*member = value;
        if (dlg.DoModal() != ui::IDOK)
            return false;
        // Reached after OK only. A cancelled dialog leaves the caller's value untouched, even if
        // the user had typed another one.
        value = dlg.*member;
        return true;
    }

    IDocDialogs* m_others;
};

// The system clipboard as the document reads it.
class CSystemClipboard : public IClipboard {
public:
    // Nothing is cached: each question goes to the clipboard at that moment, so the answer to
    // HasData may no longer hold when Data is called.
    bool HasData(const std::string& mimeType) const override { return ui::ClipboardHasData(mimeType); }
    std::vector<unsigned char> Data(const std::string& mimeType) const override
    {
        return ui::ClipboardData(mimeType);
    }
};

namespace {
// One object serves all documents, which is possible because it has no state of its own.
CSystemClipboard g_clipboard;

// Binds one document command and, when given, its update handler.
template <typename Target>
void Bind(ui::CommandTarget& t, Target& doc, unsigned id, void (Target::*command)(),
          void (Target::*update)(DocCmdUI&) const = nullptr)
{
    // The member pointer is copied into the handler, but the target is held by reference and must
    // live as long as the command target. Here the target is m_doc, a member of the very document
    // that holds the handlers.
    t.OnCommand(id, [&doc, command] { (doc.*command)(); });
    // A command bound without an update method gets no update handler at all, which leaves its
    // enabled state to the framework's default treatment.
    if (update != nullptr)
        t.OnUpdate(id, [&doc, update](ui::CmdUI& ui) {
            // A fresh state is made for each query, so a method that sets only one of the two
            // fields leaves the other at its default and nothing carries over from the previous
            // query.
            DocCmdUI state;
            (doc.*update)(state);
            ui.Enable(state.enabled);
            ui.SetCheck(state.check);
        });
}
}  // namespace

// The dialogs form a chain: m_fileDialogs passes what it does not handle to m_pageDialogs, which
// was given the dialogs m_doc had at the start. Members are initialised in the order the class
// declares them, not in the order written here, so m_doc must be declared before m_pageDialogs,
// and that one before m_fileDialogs.
CCaoDocument::CCaoDocument()
    : m_pageDialogs(std::make_unique<CDocPageDialogs>(m_doc.GetDialogs())),
      m_fileDialogs(std::make_unique<CDocFileDialogs>(m_pageDialogs.get())),
      m_progress(std::make_unique<CDlgProgression>())
{
    // m_doc receives plain pointers; this document keeps ownership of the objects behind them. The
    // chain is complete before it replaces the dialogs it was built on.
    m_doc.SetDialogs(m_fileDialogs.get());
    m_doc.SetPropertySheet(&m_sheet);
    m_doc.SetProgressWindow(m_progress.get());
    m_doc.SetClipboard(&g_clipboard);
    InstallMaterialStoreReader(m_doc);
    // A native save makes the file the drawing's and enters it in the recent files.
    m_doc.savedHandler = [this](const std::string& path) {
        // The base class method is called on purpose, since the override would also write the path
        // back into m_doc, which has just reported it. The title is read after the path is set, so
        // a title the framework derives from the new path reaches m_doc too.
        ui::Document::SetPathName(path, true);
        ui::Document::SetModifiedFlag(false);
        m_doc.SetTitle(GetTitle());
    };
    BindCommands();
}

// The address is compared first because the drawing being closed may be a background one, and the
// active drawing must then stay active. Both lookups can give null: there may be no application
// object, or no main frame if loading it failed.
CCaoDocument::~CCaoDocument()
{
    // The main frame must not keep pointing at a drawing that is gone.
    if (CCaoApp* app = CCaoApp::Get())
        if (CMainFrame* main = app->GetMainFrame())
            if (main->GetActiveCaoDocument() == &m_doc)
                main->SetActiveDocument(nullptr);
}

void CCaoDocument::BindCommands()
{
    // Handlers that capture d by reference refer to m_doc itself, not to this local name, so they
    // remain valid after the function returns.
    CCaoDoc& d = m_doc;
    Bind(*this, d, kCmdEditUndo, &CCaoDoc::OnEditUndo, &CCaoDoc::OnUpdateEditUndo);
    Bind(*this, d, kCmdEditRedo, &CCaoDoc::OnEditRedo, &CCaoDoc::OnUpdateEditRedo);
    Bind(*this, d, kCmdSelectAll, &CCaoDoc::OnSelectAll, &CCaoDoc::OnUpdateSelectAll);
    Bind(*this, d, kCmdLockSelection, &CCaoDoc::OnLockSelection);
    Bind(*this, d, kCmdUnlockAll, &CCaoDoc::OnUnlockAll);
    Bind(*this, d, kCmdMagneticGrid, &CCaoDoc::OnMagneticGrid, &CCaoDoc::OnUpdateMagneticGrid);
    Bind(*this, d, kCmdMagneticObjects, &CCaoDoc::OnMagneticObjects,
         &CCaoDoc::OnUpdateMagneticObjects);
    Bind(*this, d, kCmdToggle3D, &CCaoDoc::OnToggle3D, &CCaoDoc::OnUpdateToggle3D);
    Bind(*this, d, kCmdModuleFao, &CCaoDoc::OnModuleFao, &CCaoDoc::OnUpdateModuleFao);
    Bind(*this, d, kCmdModuleCao, &CCaoDoc::OnModuleCao, &CCaoDoc::OnUpdateModuleCao);
    Bind(*this, d, kCmdLayers, &CCaoDoc::OnLayers);
    Bind(*this, d, kCmdRefresh, &CCaoDoc::OnRefresh);
    Bind(*this, d, kCmdFilterReplace, &CCaoDoc::OnFilterReplace, &CCaoDoc::OnUpdateFilterReplace);
    Bind(*this, d, kCmdFilterAdd, &CCaoDoc::OnFilterAdd, &CCaoDoc::OnUpdateFilterAdd);
    Bind(*this, d, kCmdFilterRemove, &CCaoDoc::OnFilterRemove, &CCaoDoc::OnUpdateFilterRemove);
    Bind(*this, d, kCmdDeselectAll, &CCaoDoc::OnDeselectAllCommand, &CCaoDoc::OnUpdateDeselectAll);
    Bind(*this, d, kCmdSelectMachinings, &CCaoDoc::OnSelectMachinings,
         &CCaoDoc::OnUpdateSelectMachinings);
    Bind(*this, d, kCmdSelectDrawings, &CCaoDoc::OnSelectDrawings,
         &CCaoDoc::OnUpdateSelectDrawings);
    Bind(*this, d, kCmdToggleGrid, &CCaoDoc::OnToggleGrid, &CCaoDoc::OnUpdateToggleGrid);
    Bind(*this, d, kCmdStockDimensions, &CCaoDoc::OnStockDimensions);
    Bind(*this, d, kCmdProperties, &CCaoDoc::OnProperties, &CCaoDoc::OnUpdateProperties);
    Bind(*this, d, kCmdPointEdit, &CCaoDoc::OnPointEdit, &CCaoDoc::OnUpdatePointEdit);
    Bind(*this, d, kCmdZoomWindow, &CCaoDoc::OnZoomWindow, &CCaoDoc::OnUpdateZoomWindow);
    Bind(*this, d, kCmdPointTool, &CCaoDoc::OnPointTool, &CCaoDoc::OnUpdatePointTool);
    Bind(*this, d, kCmdPolylineTool, &CCaoDoc::OnPolylineTool, &CCaoDoc::OnUpdatePolylineTool);
    Bind(*this, d, kCmdCurveTool, &CCaoDoc::OnCurveTool, &CCaoDoc::OnUpdateCurveTool);
    // Drawing tool bar and its flyouts.
    Bind(*this, d, kCmdCircleTool, &CCaoDoc::OnCircleTool, &CCaoDoc::OnUpdateCircleTool);
    Bind(*this, d, kCmdShapeTool, &CCaoDoc::OnShapeTool, &CCaoDoc::OnUpdateShapeTool);
    Bind(*this, d, kCmdTextTool, &CCaoDoc::OnTextTool, &CCaoDoc::OnUpdateTextTool);
    Bind(*this, d, kCmdFilletTool, &CCaoDoc::OnFilletTool, &CCaoDoc::OnUpdateFilletTool);
    Bind(*this, d, kCmdHatchTool, &CCaoDoc::OnHatchTool, &CCaoDoc::OnUpdateHatchTool);
    Bind(*this, d, kCmdDimensionTool, &CCaoDoc::OnDimensionTool, &CCaoDoc::OnUpdateDimensionTool);
    Bind(*this, d, kCmdCircleCentreRadius, &CCaoDoc::OnCircleCentreRadius,
         &CCaoDoc::OnUpdateCircleCentreRadius);
    Bind(*this, d, kCmdCircleThreePoints, &CCaoDoc::OnCircleThreePoints,
         &CCaoDoc::OnUpdateCircleThreePoints);
    Bind(*this, d, kCmdArc, &CCaoDoc::OnArc, &CCaoDoc::OnUpdateArc);
    Bind(*this, d, kCmdRectangle, &CCaoDoc::OnRectangle, &CCaoDoc::OnUpdateRectangle);
    Bind(*this, d, kCmdPolygon, &CCaoDoc::OnPolygon, &CCaoDoc::OnUpdatePolygon);
    Bind(*this, d, kCmdSpiral, &CCaoDoc::OnSpiral, &CCaoDoc::OnUpdateSpiral);
    Bind(*this, d, kCmdFillet, &CCaoDoc::OnFillet, &CCaoDoc::OnUpdateFillet);
    Bind(*this, d, kCmdChamfer, &CCaoDoc::OnChamfer, &CCaoDoc::OnUpdateChamfer);
    Bind(*this, d, kCmdManualHatch, &CCaoDoc::OnManualHatch, &CCaoDoc::OnUpdateManualHatch);
    Bind(*this, d, kCmdAutoHatch, &CCaoDoc::OnAutoHatch, &CCaoDoc::OnUpdateAutoHatch);
    Bind(*this, d, kCmdHorizontalDimension, &CCaoDoc::OnHorizontalDimension,
         &CCaoDoc::OnUpdateHorizontalDimension);
    Bind(*this, d, kCmdVerticalDimension, &CCaoDoc::OnVerticalDimension,
         &CCaoDoc::OnUpdateVerticalDimension);
    Bind(*this, d, kCmdAlignedDimension, &CCaoDoc::OnAlignedDimension,
         &CCaoDoc::OnUpdateAlignedDimension);
    Bind(*this, d, kCmdRadiusDimension, &CCaoDoc::OnRadiusDimension, &CCaoDoc::OnUpdateRadiusDimension);
    Bind(*this, d, kCmdAngleDimension, &CCaoDoc::OnAngleDimension, &CCaoDoc::OnUpdateAngleDimension);
    Bind(*this, d, kCmdPasteMetafile, &CCaoDoc::PasteMetafile, &CCaoDoc::OnUpdatePasteMetafile);
    Bind(*this, d, kCmdEscape, &CCaoDoc::OnEscape);
    Bind(*this, d, kCmdRemoveLastPoint, &CCaoDoc::OnRemoveLastPoint);
    // Two command ids, one for each key, run the same method, so both keys behave alike.
    Bind(*this, d, kCmdPointEditKey, &CCaoDoc::OnPointEditKey);
    Bind(*this, d, kCmdPointEditKeypad, &CCaoDoc::OnPointEditKey);
    Bind(*this, d, kCmdOriginTool, &CCaoDoc::OnOriginTool);
    Bind(*this, d, kCmdResetOrigin, &CCaoDoc::OnResetOrigin);
    // Editing commands: the transformations and follow object are always
    // enabled and do nothing without a selection.
    Bind(*this, d, kCmdWeld, &CCaoDoc::OnWeld, &CCaoDoc::OnUpdateWeld);
    Bind(*this, d, kCmdGroup, &CCaoDoc::OnGroup, &CCaoDoc::OnUpdateGroup);
    Bind(*this, d, kCmdUngroup, &CCaoDoc::OnUngroup, &CCaoDoc::OnUpdateUngroup);
    Bind(*this, d, kCmdEditClear, &CCaoDoc::OnEditClear, &CCaoDoc::OnUpdateEditClear);
    Bind(*this, d, kCmdTranslation, &CCaoDoc::OnTranslation);
    Bind(*this, d, kCmdScale, &CCaoDoc::OnScale);
    Bind(*this, d, kCmdSymmetry, &CCaoDoc::OnSymmetry);
    Bind(*this, d, kCmdRotation, &CCaoDoc::OnRotation);
    Bind(*this, d, kCmdAlignment, &CCaoDoc::OnAlignment, &CCaoDoc::OnUpdateAlignment);
    Bind(*this, d, kCmdFollowObject, &CCaoDoc::OnFollowObject);
    Bind(*this, d, kCmdExtractEdges, &CCaoDoc::OnExtractEdges, &CCaoDoc::OnUpdateExtractEdges);
    Bind(*this, d, kCmdLabels, &CCaoDoc::OnLabels);
    // Point editing, intersection, incision and conversions.
    Bind(*this, d, kCmdDeletePoint, &CCaoDoc::OnDeletePoint, &CCaoDoc::OnUpdateDeletePoint);
    Bind(*this, d, kCmdAddPoint, &CCaoDoc::OnAddPoint, &CCaoDoc::OnUpdateAddPoint);
    Bind(*this, d, kCmdSplitObject, &CCaoDoc::OnSplitObject, &CCaoDoc::OnUpdateSplitObject);
    Bind(*this, d, kCmdIntersection, &CCaoDoc::OnIntersection, &CCaoDoc::OnUpdateIntersection);
    Bind(*this, d, kCmdIncision, &CCaoDoc::OnIncision, &CCaoDoc::OnUpdateIncision);
    Bind(*this, d, kCmdConvertToCurves, &CCaoDoc::OnConvertToCurves, &CCaoDoc::OnUpdateConvertToCurves);
    Bind(*this, d, kCmdConvertToPolylines, &CCaoDoc::OnConvertToPolylines,
         &CCaoDoc::OnUpdateConvertToPolylines);
    Bind(*this, d, kCmdExplodeText, &CCaoDoc::OnExplodeText, &CCaoDoc::OnUpdateExplodeText);
    // Construction tools.
    Bind(*this, d, kCmdRevolutionSurfaceTool, &CCaoDoc::OnRevolutionSurfaceTool,
         &CCaoDoc::OnUpdateRevolutionSurfaceTool);
    Bind(*this, d, kCmdExtrudedSurfaceTool, &CCaoDoc::OnExtrudedSurfaceTool, &CCaoDoc::OnUpdateExtrudedSurfaceTool);
    Bind(*this, d, kCmdLoftedSurfaceTool, &CCaoDoc::OnLoftedSurfaceTool, &CCaoDoc::OnUpdateLoftedSurfaceTool);
    Bind(*this, d, kCmdBoundedPlaneTool, &CCaoDoc::OnBoundedPlaneTool, &CCaoDoc::OnUpdateBoundedPlaneTool);
    Bind(*this, d, kCmdSurfaceTool, &CCaoDoc::OnSurfaceTool, &CCaoDoc::OnUpdateSurfaceTool);
    // The snap commands share one method that takes the id as an argument, which Bind cannot
    // express since it accepts methods without parameters. The id is captured by value because the
    // loop variable is gone when the handler runs.
    for (int id : {kCmdSnapCentre, kCmdSnapCopyX, kCmdSnapCopyY, kCmdSnapCopyZ, kCmdSnapParallel,
                   kCmdSnapTangent, kCmdSnapAngle, kCmdSnapPerpendicular, kCmdSnapOnEntity,
                   kCmdSnapIntersection}) {
        OnCommand(static_cast<unsigned>(id), [&d, id] { d.OnSnapCommand(id); });
        OnUpdate(static_cast<unsigned>(id), [&d, id](ui::CmdUI& ui) {
            DocCmdUI state;
            d.OnUpdateSnapCommand(id, state);
            ui.Enable(state.enabled);
            ui.SetCheck(state.check);
        });
    }
    // The flags are merged before the save so that a change recorded only on the framework's side,
    // such as the one ChangePathExtension marks, is also seen by m_doc.
    OnCommand(kCmdFileSave, [this] {
        MergeModifiedFlags();
        m_doc.OnFileSave();
    });
    OnCommand(kCmdFileSaveAs, [this] {
        MergeModifiedFlags();
        m_doc.OnFileSaveAs();
    });
    // The machining context menu: the wizard, which the layer links run too.
    InstallMachiningWizard();
    Bind(*this, d, kCmdNewMachining, &CCaoDoc::OnNewMachining, &CCaoDoc::OnUpdateNewMachining);
    // These commands differ in the method they run but share one update method, which receives the
    // id to tell them apart.
    const std::pair<unsigned, void (CCaoDoc::*)()> modify[] = {
        {kCmdModifyMachiningAll, &CCaoDoc::OnModifyMachiningAll},
        {kCmdViewRoughingTool, &CCaoDoc::OnViewRoughingTool},
        {kCmdViewFinishingTool, &CCaoDoc::OnViewFinishingTool},
        {kCmdViewRoughingParameters, &CCaoDoc::OnViewRoughingParameters},
        {kCmdViewFinishingParameters, &CCaoDoc::OnViewFinishingParameters},
        {kCmdViewComplementaryParameters, &CCaoDoc::OnViewComplementaryParameters},
        {kCmdViewCuttingParameters, &CCaoDoc::OnViewCuttingParameters}};
    for (const auto& [id, command] : modify) {
        // The init-captures copy the pair's parts into the handler. Copies are required, since the
        // table is a local array that ends with this function, and a structured binding cannot be
        // captured by plain name before C++20.
        OnCommand(id, [&d, command = command] { (d.*command)(); });
        // Only the enabled state is passed on; these entries never get a check mark from here.
        OnUpdate(id, [&d, id = id](ui::CmdUI& ui) {
            DocCmdUI state;
            d.OnUpdateModifyMachining(static_cast<int>(id), state);
            ui.Enable(state.enabled);
        });
    }
    BindMachiningOutput();
}

// The machining menu's output commands: the report and the machining file
// need a toolpath of the order on a visible layer, simulation and execution
// the machine-control program.
void CCaoDocument::BindMachiningOutput()
{
    // The fixed unsigned type lets the lists below be walked as plain command ids.
    enum : unsigned { kSimulate = 32900, kGenerate = 32901, kExecute = 32902, kReport = 32906 };
    CCaoDoc& d = m_doc;
    InstallMachiningReportWindow();
    // The hook receives the drawing as its argument and captures nothing, so it acts on the
    // drawing it is called with.
    d.linkedLayerMachining = [](CCaoDoc& doc) { AutoMachineLinkedLayers(doc); };
    OnCommand(kReport, [&d] { ShowMachiningReport(d); });
    OnCommand(kGenerate, [&d] { GenerateMachiningFile(d); });
    // Simulation and execution take the same path; the flag alone separates them, true for
    // simulation and false for execution.
    OnCommand(kSimulate, [&d] { RunMachineControl(d, true); });
    OnCommand(kExecute, [&d] { RunMachineControl(d, false); });
    for (unsigned id : {kReport, kGenerate})
        OnUpdate(id, [&d](ui::CmdUI& ui) { ui.Enable(HasReportableMachining(d)); });
    // The drawing plays no part here: availability is a question about the machine-control
    // program, so the handler captures nothing and the entries can be enabled even when the report
    // is not.
    for (unsigned id : {kSimulate, kExecute})
        OnUpdate(id, [](ui::CmdUI& ui) { ui.Enable(MachineControlAvailable()); });
    // The machinings linked to the CAD layers.
    constexpr unsigned kLayerLinks = 32924;
    OnCommand(kLayerLinks, [&d] { OnLayerLinkedMachinings(d); });
    // Enabled whatever the drawing contains.
    OnUpdate(kLayerLinks, [](ui::CmdUI& ui) { ui.Enable(true); });
}

// The framework's side is reset first, and m_doc is not touched if that fails. Otherwise the
// result is m_doc's own.
bool CCaoDocument::OnNewDocument()
{
    if (!ui::Document::OnNewDocument())
        return false;
    return m_doc.OnNewDocument();
}

// m_doc does the reading, and the base class's open is not called. After a failure the path in
// m_doc is not set here.
bool CCaoDocument::OnOpenDocument(const std::string& path)
{
    if (!m_doc.OnOpenDocument(path))
        return false;
    m_doc.SetPathName(path);
    return true;
}

// SaveDocumentTo answers 0 for success. With any other value both modified flags stay as they
// were, so the unsaved changes are still known as such.
bool CCaoDocument::OnSaveDocument(const std::string& path)
{
    if (m_doc.SaveDocumentTo(path) != 0)
        return false;
    // Both flags have to drop together. If one stayed true, the next MergeModifiedFlags would
    // raise the other again and a saved drawing would count as modified.
    SetModifiedFlag(false);
    m_doc.SetModifiedFlag(false);
    return true;
}

// Either side may learn of a change first, so the result is true if one of them is: false in the
// framework and true in m_doc gives true in both. Both are read before either is written, and a
// merge never clears a flag that was set.
void CCaoDocument::MergeModifiedFlags()
{
    const bool modified = IsModified() || m_doc.IsModified();
    SetModifiedFlag(modified);
    m_doc.SetModifiedFlag(modified);
}

// The merge comes first so that m_doc decides with the changes of both sides in view. The result
// tells the framework whether the close may go on.
bool CCaoDocument::SaveModified()
{
    MergeModifiedFlags();
    const bool close = m_doc.SaveModified();
    // m_doc may have changed its flag while handling the question, so its value is copied back
    // rather than assumed.
    SetModifiedFlag(m_doc.IsModified());
    return close;
}

void CCaoDocument::SetTitle(const std::string& title)
{
    ui::Document::SetTitle(title);
    m_doc.SetTitle(title);
}

// The framework's side goes first, because the title handed to m_doc is read from it after the
// path has changed.
void CCaoDocument::SetPathName(const std::string& path, bool addToMRU)
{
    ui::Document::SetPathName(path, addToMRU);
    m_doc.SetPathName(path);
    m_doc.SetTitle(GetTitle());
}

// Only a drawing of format 1 is converted and asked about. Once the format is 2, a further call
// returns at once, so the question is not repeated.
void CCaoDocument::AskStockForMachining()
{
    if (m_doc.GetDrawing().header.format != 1)
        return;
    // The format is set before the dialog opens, so the editing code already finds a format 2
    // drawing. The dialog's outcome does not change it back.
    m_doc.GetDrawing().header.format = 2;
    m_doc.EditStockAndMaterial();
}

// m_doc works out the new path from the framework's one, and the result is then copied back. The
// application calls this with "zpn" after it opens a file named on the command line or handed over
// by a second start.
int CCaoDocument::ChangePathExtension(const std::string& extension)
{
    const int result = m_doc.ChangePathExtension(GetPathName(), extension);
    // The base method is enough since m_doc already has the path, and false keeps the new name out
    // of the recent files, where only a real save should enter it.
    ui::Document::SetPathName(m_doc.GetPathName(), false);
    m_doc.SetTitle(GetTitle());
    // Set whatever the result is, as the drawing now bears a path it has not been saved under by
    // this step. The flag of m_doc follows at the next merge.
    SetModifiedFlag(true);
    return result;
}

}  // namespace velmar
