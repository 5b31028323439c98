// The commands that start the construction tools: fillet and chamfer, and
// the surfaces from profiles. Each asks its one value through the
// document's dialogs; the view then collects the points and picks.
#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"

#include <cmath>

namespace {

// "Sélection invalide pour cette opération"
constexpr int kMsgInvalidSelection = 30098;

// The surfaces are drawn on their category's layer: it must be visible first.
bool SurfaceLayerShown(CCaoDoc& doc)
{
    doc.ClearNeededLayers();
    doc.MarkNeededLayer(doc.m_surfaceDefaults.layer);
    return doc.EnsureLayersVisible() >= 0;
}

void HideSurfaceFlyout(CCaoDoc& doc)
{
    if (doc.GetMainFrame() != nullptr)
        doc.GetMainFrame()->HideToolFlyout(kFlyoutSurface);
}

// A flyout button: fresh tool input, the surface tool's mode (kept when the
// surface button already set it) with the chosen variant, the flyout put away.
void EnterSurfaceTool(CCaoDoc& doc, int variant)
{
    doc.m_interaction.inputPointCount = 0;
    doc.ResetToolInput();
    if (doc.m_interaction.mode != kModeSurfaceBuildTool)
        doc.SetInteractionMode(kModeSurfaceBuildTool);
    doc.m_interaction.surfaceBuildVariant = variant;
    HideSurfaceFlyout(doc);
}

// Asks the value; OK keeps it and shows the tool's prompt, any other end
// returns to selection mode and leaves the kept value alone.
template <typename T, typename Ask>
void AskToolValue(CCaoDoc& doc, T& kept, Ask ask, bool (*accept)(T))
{
    IDocDialogs* dialogs = doc.GetDialogs();
    T value = kept;
    if (dialogs == nullptr || !ask(*dialogs, value) || !accept(value)) {
        doc.SetInteractionMode(kModeSelection);
        return;
    }
    kept = value;
    doc.ShowModePrompt();
}

template <typename T>
bool Any(T)
{
    return true;
}

bool IsSurfaceTool(const CCaoDoc& doc, int variant)
{
    return doc.m_interaction.mode == kModeSurfaceBuildTool && doc.m_interaction.surfaceBuildVariant == variant;
}

}  // namespace

void CCaoDoc::OnRevolutionSurfaceTool()
{
    if (!SurfaceLayerShown(*this))
        return;
    EnterSurfaceTool(*this, kSurfaceRevolution);
    // An angle of (almost) nothing would build flat surfaces: it counts as a cancel.
    AskToolValue<double>(
        *this, m_surfaceMemory.revolutionAngle,
        [](IDocDialogs& d, double& v) { return d.AskRevolutionAngle(v); },
        [](double v) { return std::fabs(v) >= 1e-10; });
}

void CCaoDoc::OnExtrudedSurfaceTool()
{
    if (!SurfaceLayerShown(*this))
        return;
    EnterSurfaceTool(*this, kSurfaceExtrusion);
    InteractionState& s = m_interaction;
    IDocDialogs* dialogs = GetDialogs();
    int method = s.extrusionGuideOption;
    if (dialogs == nullptr || !dialogs->AskExtrusionMethod(method) || (method != 0 && method != 1)) {
        SetInteractionMode(kModeSelection);
        return;
    }
    s.extrusionGuideOption = method;
    s.extrusionGuideCurve = -1;
    // The profiles a guided extrusion carries: the selected polylines, curves and arcs.
    std::vector<int>& profiles = m_surfaceMemory.guideProfiles;
    profiles.clear();
    for (int i = 0; i < GetEntityCount(); ++i) {
        const CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        const int t = e->GetType();
        if (t == kEntPolyligne || t == kEntCourbeBezier || t == kEntArcCercle)
            profiles.push_back(i);
    }
    ShowModePrompt();
}

void CCaoDoc::OnLoftedSurfaceTool()
{
    if (!SurfaceLayerShown(*this))
        return;
    InteractionState& s = m_interaction;
    s.loftExpectedCount = 0;
    s.chainedProfileCount = 0;
    s.loftProfiles.clear();
    s.loftDirections.clear();
    int count = 0;
    for (int i = 0; i < GetEntityCount(); ++i) {
        const CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 1)
            continue;
        const int t = e->GetType();
        if (t == kEntGroupe)
            continue;
        if (t != kEntPoint && t != kEntPolyligne && t != kEntCourbeBezier && t != kEntArcCercle) {
            count = 0;
            break;
        }
        ++count;
    }
    if (count == 0) {
        ShowMessage(kMsgInvalidSelection, kMbOk, LoadText(kMsgInvalidSelection));
        SetInteractionMode(kModeSelection);
        HideSurfaceFlyout(*this);
        return;
    }
    EnterSurfaceTool(*this, kSurfaceChainedProfiles);
    s.loftExpectedCount = count;
    ShowModePrompt();
}

void CCaoDoc::OnBoundedPlaneTool()
{
    if (!SurfaceLayerShown(*this))
        return;
    EnterSurfaceTool(*this, kSurfaceBoundedPlane);
    BuildBoundedPlane();
    ShowModePrompt();
}

// The surface commands build from the selection: greyed without one.
void CCaoDoc::OnUpdateRevolutionSurfaceTool(DocCmdUI& ui) const
{
    ui.enabled = m_selectedCount > 0;
    ui.check = IsSurfaceTool(*this, kSurfaceRevolution) ? 1 : 0;
}

void CCaoDoc::OnUpdateExtrudedSurfaceTool(DocCmdUI& ui) const
{
    ui.enabled = m_selectedCount > 0;
    ui.check = IsSurfaceTool(*this, kSurfaceExtrusion) ? 1 : 0;
}

void CCaoDoc::OnUpdateLoftedSurfaceTool(DocCmdUI& ui) const
{
    ui.enabled = m_selectedCount > 0;
    ui.check = IsSurfaceTool(*this, kSurfaceChainedProfiles) ? 1 : 0;
}

void CCaoDoc::OnUpdateBoundedPlaneTool(DocCmdUI& ui) const
{
    ui.enabled = m_selectedCount > 0;
    ui.check = m_interaction.surfaceBuildVariant == kSurfaceBoundedPlane ? 1 : 0;
}
