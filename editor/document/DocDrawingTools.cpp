// The drawing tool bar's commands: the main buttons choose a tool's mode and
// open its flyout, the flyout buttons choose the variant and ask its
// parameter. The view takes the clicks; only the automatic hatching builds
// its entity here.
#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Hachure.h"

#include <cmath>
#include <memory>

namespace {

// The entity category whose default layer receives a tool's entities.
enum class ToolLayer { kNone, kDrawing, kText, kHatch, kDimension, kSurface };

// Marks the layer the tool draws on and asks for it to be shown; false when
// the user cancelled.
bool ToolLayerVisible(CCaoDoc& doc, ToolLayer layer)
{
    if (layer == ToolLayer::kNone)
        return true;
    doc.ClearNeededLayers();
    switch (layer) {
    case ToolLayer::kDrawing: doc.MarkNeededLayer(doc.m_drawingDefaults.layer); break;
    case ToolLayer::kText: doc.MarkNeededLayer(doc.m_textDefaults.layer); break;
    case ToolLayer::kHatch: doc.MarkNeededLayer(doc.m_hatchDefaults.layer); break;
    case ToolLayer::kDimension: doc.MarkNeededLayer(doc.m_dimensionDefaults.layer); break;
    case ToolLayer::kSurface: doc.MarkNeededLayer(doc.m_surfaceDefaults.layer); break;
    case ToolLayer::kNone: break;
    }
    return doc.EnsureLayersVisible() >= 0;
}

void StartTool(CCaoDoc& doc, ToolLayer layer, int mode, int flyout)
{
    if (!ToolLayerVisible(doc, layer))
        return;
    doc.SetInteractionMode(mode);
    if (flyout >= 0 && doc.GetMainFrame() != nullptr)
        doc.GetMainFrame()->ShowToolFlyout(flyout);
}

// Pressed in its mode; in any other mode the tool's flyout is put away.
void UpdateTool(const CCaoDoc& doc, DocCmdUI& ui, int mode, int flyout)
{
    ui.check = doc.m_interaction.mode == mode ? 1 : 0;
    if (ui.check == 0 && flyout >= 0 && doc.GetMainFrame() != nullptr)
        doc.GetMainFrame()->HideToolFlyout(flyout);
}

// Steps common to every flyout button: layer check, fresh tool input, the
// variant kept, the flyout put away. False when the layer check cancelled.
bool ChooseVariant(CCaoDoc& doc, ToolLayer layer, int& variant, int value, int flyout)
{
    if (!ToolLayerVisible(doc, layer))
        return false;
    doc.m_interaction.inputPointCount = 0;
    doc.ResetToolInput();
    variant = value;
    if (doc.GetMainFrame() != nullptr)
        doc.GetMainFrame()->HideToolFlyout(flyout);
    return true;
}

// Ends a flyout command that asked a parameter: OK keeps the answer and
// shows the tool's prompt, a cancel goes back to selection with the kept
// value untouched.
template <typename T>
void KeepAnswer(CCaoDoc& doc, bool ok, T answer, T& kept)
{
    if (ok) {
        kept = answer;
        doc.ShowModePrompt();
    } else {
        doc.SetInteractionMode(kModeSelection);
    }
}

}  // namespace

// ---- Main buttons ----

void CCaoDoc::OnCircleTool() { StartTool(*this, ToolLayer::kDrawing, kModeCircleTool, kFlyoutCircle); }
void CCaoDoc::OnUpdateCircleTool(DocCmdUI& ui) const { UpdateTool(*this, ui, kModeCircleTool, kFlyoutCircle); }
void CCaoDoc::OnShapeTool() { StartTool(*this, ToolLayer::kDrawing, kModeShapeTool, kFlyoutShape); }
void CCaoDoc::OnUpdateShapeTool(DocCmdUI& ui) const { UpdateTool(*this, ui, kModeShapeTool, kFlyoutShape); }
void CCaoDoc::OnTextTool() { StartTool(*this, ToolLayer::kText, kModeTextTool, -1); }
void CCaoDoc::OnUpdateTextTool(DocCmdUI& ui) const { UpdateTool(*this, ui, kModeTextTool, -1); }
void CCaoDoc::OnFilletTool() { StartTool(*this, ToolLayer::kNone, kModeFilletTool, kFlyoutFillet); }
void CCaoDoc::OnUpdateFilletTool(DocCmdUI& ui) const { UpdateTool(*this, ui, kModeFilletTool, kFlyoutFillet); }
void CCaoDoc::OnHatchTool() { StartTool(*this, ToolLayer::kHatch, kModeHatchTool, kFlyoutHatch); }
void CCaoDoc::OnUpdateHatchTool(DocCmdUI& ui) const { UpdateTool(*this, ui, kModeHatchTool, kFlyoutHatch); }
void CCaoDoc::OnDimensionTool()
{
    StartTool(*this, ToolLayer::kDimension, kModeDimensionTool, kFlyoutDimension);
}
void CCaoDoc::OnUpdateDimensionTool(DocCmdUI& ui) const
{
    UpdateTool(*this, ui, kModeDimensionTool, kFlyoutDimension);
}

// ---- Flyout buttons without a parameter ----

namespace {
void PlainVariant(CCaoDoc& doc, ToolLayer layer, int& variant, int value, int flyout)
{
    if (ChooseVariant(doc, layer, variant, value, flyout))
        doc.ShowModePrompt();
}
}  // namespace

#define VELMAR_PLAIN_VARIANT(Name, Layer, Field, Value, Flyout)                                  \
    void CCaoDoc::On##Name() { PlainVariant(*this, ToolLayer::Layer, m_interaction.Field, Value, Flyout); } \
    void CCaoDoc::OnUpdate##Name(DocCmdUI& ui) const { ui.check = m_interaction.Field == (Value) ? 1 : 0; }

VELMAR_PLAIN_VARIANT(CircleCentreRadius, kDrawing, circleVariant, kCircleCentrePoint, kFlyoutCircle)
VELMAR_PLAIN_VARIANT(CircleThreePoints, kDrawing, circleVariant, kCircleThreePoints, kFlyoutCircle)
VELMAR_PLAIN_VARIANT(Arc, kDrawing, circleVariant, kCircleArcEndsCentre, kFlyoutCircle)
VELMAR_PLAIN_VARIANT(Rectangle, kDrawing, shapeVariant, kShapeRectangle, kFlyoutShape)
VELMAR_PLAIN_VARIANT(ManualHatch, kHatch, hatchVariant, kHatchManualContour, kFlyoutHatch)
VELMAR_PLAIN_VARIANT(HorizontalDimension, kDimension, dimensionVariant, kDimension181, kFlyoutDimension)
VELMAR_PLAIN_VARIANT(VerticalDimension, kDimension, dimensionVariant, kDimension182, kFlyoutDimension)
VELMAR_PLAIN_VARIANT(AlignedDimension, kDimension, dimensionVariant, kDimension183, kFlyoutDimension)
VELMAR_PLAIN_VARIANT(RadiusDimension, kDimension, dimensionVariant, kDimensionArc, kFlyoutDimension)
VELMAR_PLAIN_VARIANT(AngleDimension, kDimension, dimensionVariant, kDimensionAngle, kFlyoutDimension)

#undef VELMAR_PLAIN_VARIANT

// ---- Flyout buttons with a parameter ----

void CCaoDoc::OnPolygon()
{
    if (!ChooseVariant(*this, ToolLayer::kDrawing, m_interaction.shapeVariant, kShapePolygon, kFlyoutShape))
        return;
    int sides = m_interaction.polygonSides;
    const bool ok = m_dialogs != nullptr && m_dialogs->AskPolygonSides(sides) && sides >= 3;
    KeepAnswer(*this, ok, sides, m_interaction.polygonSides);
}
void CCaoDoc::OnUpdatePolygon(DocCmdUI& ui) const { ui.check = m_interaction.shapeVariant == kShapePolygon ? 1 : 0; }

void CCaoDoc::OnSpiral()
{
    if (!ChooseVariant(*this, ToolLayer::kDrawing, m_interaction.shapeVariant, kShapeSpiral, kFlyoutShape))
        return;
    int turns = m_interaction.spiralTurns;
    const bool ok = m_dialogs != nullptr && m_dialogs->AskSpiralTurns(turns) && turns >= 1;
    KeepAnswer(*this, ok, turns, m_interaction.spiralTurns);
}
void CCaoDoc::OnUpdateSpiral(DocCmdUI& ui) const { ui.check = m_interaction.shapeVariant == kShapeSpiral ? 1 : 0; }

void CCaoDoc::OnFillet()
{
    if (!ChooseVariant(*this, ToolLayer::kNone, m_interaction.filletVariant, kFillet, kFlyoutFillet))
        return;
    double radius = m_curveMemory.filletRadius;
    const bool ok = m_dialogs != nullptr && m_dialogs->AskFilletRadius(radius) && radius >= 0.0;
    KeepAnswer(*this, ok, radius, m_curveMemory.filletRadius);
}
void CCaoDoc::OnUpdateFillet(DocCmdUI& ui) const { ui.check = m_interaction.filletVariant == kFillet ? 1 : 0; }

void CCaoDoc::OnChamfer()
{
    if (!ChooseVariant(*this, ToolLayer::kNone, m_interaction.filletVariant, kChamfer, kFlyoutFillet))
        return;
    double side = m_curveMemory.chamferSide;
    const bool ok = m_dialogs != nullptr && m_dialogs->AskChamferSide(side) && side >= 0.0;
    KeepAnswer(*this, ok, side, m_curveMemory.chamferSide);
}
void CCaoDoc::OnUpdateChamfer(DocCmdUI& ui) const { ui.check = m_interaction.filletVariant == kChamfer ? 1 : 0; }

// ---- Automatic hatching ----

// One hatching whose loops are the selected polylines, curves and arcs, each
// discretised on its own: the even-odd filling turns a loop inside another
// into a hole. Nothing is added (and no undo step opened) without a loop.
void CCaoDoc::OnAutoHatch()
{
    if (!ToolLayerVisible(*this, ToolLayer::kHatch))
        return;
    m_interaction.inputPointCount = 0;
    ResetToolInput();
    if (m_frame != nullptr)
        m_frame->HideToolFlyout(kFlyoutHatch);

    auto hatch = std::make_unique<CHachure>();
    for (int i = 0; i < GetEntityCount(); ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetSelectionState() != 1)
            continue;
        const int type = e->GetType();
        if (type != 2 && type != 3 && type != 4)
            continue;
        CDiscretisation d;
        if (e->Discretize(m_segmentationStep, d, 0.0) > 0 && d.count > 0)
            hatch->AddLoop(d.count, d.points.data());
    }
    if (hatch->GetLoopCount() == 0)
        return;
    hatch->SetSpacing(m_hatchDefaults.spacing);
    hatch->SetAngle(m_hatchDefaults.angle);
    // A hatching too dense to draw is refused by AddEntity with its message;
    // it must not leave an empty undo step behind.
    hatch->BuildDisplayCache();
    if (hatch->IsRefused()) {
        AddEntity(std::move(hatch));
        return;
    }
    BeginUndoStep();
    AddEntity(std::move(hatch));
    SetModifiedFlag();
    UpdateViews();
}

void CCaoDoc::OnUpdateAutoHatch(DocCmdUI& ui) const { ui.check = 0; }

// ---- Surface tool ----

void CCaoDoc::OnSurfaceTool()
{
    if (!ToolLayerVisible(*this, ToolLayer::kSurface))
        return;
    if (m_selectedCount <= 0) {
        ShowMessage(kMsgSelectEntities, kMbOk, LoadText(kMsgSelectEntities));
        return;
    }
    m_interaction.surfaceBuildVariant = -1;
    SetInteractionMode(kModeSurfaceBuildTool);
    if (m_frame != nullptr)
        m_frame->ShowToolFlyout(kFlyoutSurface);
}

void CCaoDoc::OnUpdateSurfaceTool(DocCmdUI& ui) const
{
    UpdateTool(*this, ui, kModeSurfaceBuildTool, kFlyoutSurface);
}

