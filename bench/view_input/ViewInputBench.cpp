// The view's mouse input on a drawing of 100,000 entities in an off-screen
// context, each figure in microseconds per mouse move, before any paint:
// a move of the polyline tool (constraints, provisional point, preview list),
// a hover over a selection of 1,000 entities (grip and selection picks), and
// one step of a handle drag on a polyline of 10,000 points (the handles
// moved, applied and the entity's list compiled again).
// Goals: the tool move under 1 ms; the hover and the drag step under 20 ms.
#include "editor/app/ViewInput.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Polyligne.h"
#include "platform/gfx/OffscreenGL.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kEntityCount = 100000;
// BM_HoverOverSelection picks every 97th entity, so the highest index is 999 * 97 = 96,903, which
// must stay below kEntityCount.
constexpr int kSelected = 1000;
constexpr int kLongPolyline = 10000;
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Passes the document's requests for new lists on to the core and the input, so their cost falls
// inside the timed moves, while the empty overrides keep painting out. Both pointers are used
// unchecked and must be set before the view is added to the document.
struct BenchView : IDocView {
    velmar::ViewCore* core = nullptr;
    velmar::ViewInput* input = nullptr;
    void RebuildEntityList(int i) override { core->RebuildEntityList(i); }
    void RebuildAllEntityLists() override { core->RebuildAllEntityLists(); }
    void BuildHighlightList() override { input->BuildHighlightList(); }
    void UpdateSheetOutline() override {}
    void UpdateGrid() override {}
    void BuildStockAndGripLists() override { core->BuildStockAndGripLists(); }
    void Redraw() override {}  // the paint is not measured
};

// Member order matters: input is built on core, so core comes first, and gl, declared first, is
// destroyed last, after everything that may hold lists in its context.
struct Scene {
    platform::gfx::OffscreenGL gl{kWidth, kHeight};
    CCaoDoc doc;
    velmar::ViewCore core;
    velmar::ViewInput input{core};
    BenchView view;
    int longPolyline = -1;

    Scene()
    {
        GetCaoAppServices().moduleFlag = 0;
        doc.GetProperties().stock[1] = 1000.0;
        doc.GetProperties().stock[3] = 1000.0;
        doc.GetProperties().stock[5] = 50.0;
        doc.m_viewRedrawSuspended = 1;
        // One short of the total, as the long polyline is added last. Entities fill rows of 316 at
        // a pitch of 3.16: i = 317 lands in column 1 of row 1, at (3.16, 3.16). Each is 2.1 wide,
        // so neighbours in a row do not overlap.
        for (int i = 0; i < kEntityCount - 1; ++i) {
            const double x = (i % 316) * 3.16, y = (i / 316) * 3.16;
            double pts[24];
            for (int k = 0; k < 8; ++k) {
                pts[3 * k] = x + k * 0.3;
                pts[3 * k + 1] = y + std::sin(k + i) * 1.2;
                pts[3 * k + 2] = 0.0;
            }
            auto p = std::make_unique<CPolyligne>();
            p->SetPoints(8, pts);
            p->ComputeExtents();
            doc.AddEntity(std::move(p));
        }
        std::vector<double> pts(3 * kLongPolyline);
        // Runs from x = 0 to 999.9 with y between 480 and 520, so it crosses the whole width of
        // the stock.
        for (int k = 0; k < kLongPolyline; ++k) {
            pts[3 * k] = k * 0.1;
            pts[3 * k + 1] = 500.0 + 20.0 * std::sin(k * 0.01);
            pts[3 * k + 2] = 0.0;
        }
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(kLongPolyline, pts.data());
        p->ComputeExtents();
        longPolyline = doc.AddEntity(std::move(p));
        doc.m_viewRedrawSuspended = 0;
        doc.m_magneticGrid = 1;
        // The callback captures this, so the scene must stay at one address; GetScene keeps it in
        // a static. It is set before the core is asked to compile lists.
        core.makeCurrent = [this] { return gl.MakeCurrent(); };
        core.SetDocument(&doc);
        core.InitContextState();
        core.Resize(kWidth, kHeight);
        core.SetupProjection(0, 0, kWidth, kHeight, velmar::kViewXY);
        core.BuildStockOutlineList();
        core.BuildGridList();
        core.RebuildAllEntityLists();
        view.core = &core;
        view.input = &input;
        // Attached last, once its pointers are set and the lists have been built in one go.
        doc.AddView(&view);
        std::printf("view_input: %d entities (polylines of 8 vertices and one of %d), %d x %d view\n",
                    kEntityCount, kLongPolyline, kWidth, kHeight);
    }
};

// Built on the first call and shared by every benchmark here, so each one has to put the
// interaction mode back when it ends. Calling it before the timed loop keeps the building out of
// the figures.
Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_PolylineToolMove(benchmark::State& state)
{
    Scene& s = GetScene();
    s.doc.SetInteractionMode(kModeSelection);
    s.doc.SetInteractionMode(kModePolylineTool);
    // One click at (300, 300) before timing starts, so the measured moves follow a point already
    // given to the tool.
    s.input.OnMouseMove(0, 300, 300);
    s.input.OnLButtonDown(velmar::kMkLButton, 300, 300);
    s.input.OnLButtonUp(0, 300, 300);
    int k = 0;
    for (auto _ : state) {
        // Every second move holds Shift, so both cases weigh equally. For k = 201 the pointer is
        // at (401, 351) with Shift down; the positions repeat after 200 moves.
        s.input.OnMouseMove((k & 1) ? unsigned{velmar::kMkShift} : 0u, 400 + k % 200, 350 + k % 100);
        ++k;
    }
    s.input.OnRButtonDown(velmar::kMkRButton, 0, 0);
    s.input.OnRButtonUp(0, 0, 0);
    s.doc.SetInteractionMode(kModeSelection);
    state.counters["us_per_move"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PolylineToolMove)->Unit(benchmark::kMicrosecond);

void BM_HoverOverSelection(benchmark::State& state)
{
    Scene& s = GetScene();
    s.doc.SetInteractionMode(kModeSelection);
    s.doc.DeselectAll();
    for (int i = 0; i < kSelected; ++i)
        s.doc.SelectEntity(i * 97, false);
    s.doc.RebuildPropertySheet();
    int k = 0;
    for (auto _ : state) {
        // No button is down, so this is a hover. The pointer stays within x 100 to 899 and y 100
        // to 599, inside the view: k = 100 gives (200, 300).
        s.input.OnMouseMove(0, 100 + k % 800, 100 + (k * 7) % 500);
        ++k;
    }
    s.doc.DeselectAll();
}
BENCHMARK(BM_HoverOverSelection)->Unit(benchmark::kMicrosecond);

void BM_HandleDragStep(benchmark::State& state)
{
    Scene& s = GetScene();
    s.doc.SetInteractionMode(kModeSelection);
    s.doc.DeselectAll();
    s.doc.SelectEntity(s.longPolyline, false);
    s.doc.SetInteractionMode(kModePointEdit);
    // Mark every tenth handle, the first one as the reference.
    CEntite* e = s.doc.GetEntity(s.longPolyline);
    // Marks 1,000 of the 10,000 handles and raises the document's count with each mark, so that
    // the two agree when the drag begins.
    for (int h = 0; h < kLongPolyline; h += 10) {
        e->MarkHandle(h);
        ++s.doc.m_interaction.editedHandleCount;
    }
    // The pair holds the entity's index, then the handle's; handle 0 is among those marked above.
    s.doc.m_interaction.referenceHandle[0] = s.longPolyline;
    s.doc.m_interaction.referenceHandle[1] = 0;
    // A press away from the handles with Shift keeps the marks.
    s.input.OnLButtonDown(velmar::kMkLButton | velmar::kMkShift, 50, 50);
    const double before = e->GetHandleSet()->handles[0].x;
    int k = 0;
    for (auto _ : state) {
        // The pointer never goes left of x = 60, ten pixels from the press at 50, so whatever the
        // number of iterations the last move is away from the press point and the check below can
        // expect a changed handle.
        s.input.OnMouseMove(velmar::kMkLButton, 60 + k % 400, 60 + k % 300);
        ++k;
    }
    if (e->GetHandleSet()->handles[0].x == before)
        state.SkipWithError("the drag moved nothing");
    s.input.OnLButtonUp(0, 60, 60);
    s.doc.SetInteractionMode(kModeSelection);
}
BENCHMARK(BM_HandleDragStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
