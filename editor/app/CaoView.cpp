#include "editor/app/CaoView.h"

#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/app/ToolEditing.h"
#include "editor/app/Rulers.h"
#include "editor/document/CaoDoc.h"
#include "platform/gfx/QtDC.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ViewSupport.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>

#include <array>
#include <cmath>
#include <cstdio>

namespace velmar {

namespace {

CCaoView* g_activeView = nullptr;

// Mouse messages the widget forwards.
enum MouseMessage : int {
    kLButtonDown,
    kLButtonUp,
    kRButtonDown,
    kRButtonUp,
    kMouseMove,
};

// The MK_ flags of a Qt mouse event.
unsigned MouseFlags(const QMouseEvent* e)
{
    unsigned f = 0;
    if (e->buttons() & Qt::LeftButton)
        f |= kMkLButton;
    if (e->buttons() & Qt::RightButton)
        f |= kMkRButton;
    if (e->modifiers() & Qt::ShiftModifier)
        f |= kMkShift;
    if (e->modifiers() & Qt::ControlModifier)
        f |= kMkControl;
    return f;
}

// Shown in place of the drawing when no OpenGL context could be made.
constexpr const char* kNoGlMessage =
    "OpenGL n'a pas pu démarrer : la vue ne peut pas afficher le dessin.";

// OpenGL 1.1 calls need a compatibility profile: asking for 3.0 or later
// without the deprecated functions gives a core profile where nothing draws.
QSurfaceFormat ViewFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions, true);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(0);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

// Whether a context of the view's format can be made at all on this display. The answer
// does not change while the program runs: the probe is made once, not for every new view.
bool CanCreateContext()
{
    // The offscreen platform can make GL contexts when a display happens to be reachable, but
    // it cannot compose a QOpenGLWidget (Qt says so, then crashes flushing it): no GL view there.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    static const bool can = [] {
        QOpenGLContext probe;
        probe.setFormat(ViewFormat());
        return probe.create() && probe.isValid();
    }();
    return can;
}

class GlWidget : public QOpenGLWidget {
public:
    GlWidget(QWidget* parent, CCaoView* view) : QOpenGLWidget(parent), m_view(view)
    {
        setFormat(ViewFormat());
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
    }
    double Ratio() const { return devicePixelRatioF(); }
    // The view object is going away before its widget.
    void Detach() { m_view = nullptr; }

protected:
    void initializeGL() override
    {
        QOpenGLContext* ctx = context();
        if (m_view != nullptr)
            m_view->OnGlInitialized(ctx != nullptr && ctx->isValid());
    }
    void resizeGL(int w, int h) override
    {
        if (m_view != nullptr)
            m_view->OnGlResized(static_cast<int>(std::lround(w * Ratio())),
                                static_cast<int>(std::lround(h * Ratio())));
    }
    void paintGL() override
    {
        if (m_view != nullptr)
            m_view->OnGlPaint();
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QOpenGLWidget::focusInEvent(event);
        if (m_view != nullptr)
            m_view->ShowDocumentState();
    }
    // The mouse goes to the view as the framework's messages.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Forward(kLButtonDown, e);
        else if (e->button() == Qt::RightButton)
            Forward(kRButtonDown, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Forward(kLButtonUp, e);
        else if (e->button() == Qt::RightButton)
            Forward(kRButtonUp, e);
    }
    void mouseMoveEvent(QMouseEvent* e) override { Forward(kMouseMove, e); }

private:
    void Forward(int type, QMouseEvent* e)
    {
        if (m_view == nullptr)
            return;
        const QPointF p = e->position() * Ratio();
        m_view->OnMouseMessage(type, MouseFlags(e), static_cast<int>(std::lround(p.x())),
                               static_cast<int>(std::lround(p.y())));
    }

    CCaoView* m_view;
};

class RulerWidget : public QWidget {
public:
    explicit RulerWidget(QWidget* parent) : QWidget(parent)
    {
        m_ruler.invalidate = [this](bool) { update(); };
    }
    CViewRuler& Ruler() { return m_ruler; }

protected:
    // Every paint is a full one (it draws the current mark), so the widget
    // never depends on what its previous paint left behind.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        platform::gfx::QtDC dc(painter);
        m_ruler.Paint(dc, width(), height());
    }

private:
    CViewRuler m_ruler;
};

class ViewWidget : public QWidget {
public:
    ViewWidget(QWidget* parent, CCaoView* view) : QWidget(parent), m_view(view)
    {
        setMinimumSize(100, 80);
    }
    // A new document window opens at a useful size, not at the minimum.
    QSize sizeHint() const override { return {640, 480}; }
    void Detach() { m_view = nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_view != nullptr)
            m_view->OnWidgetResized(width(), height());
    }

private:
    CCaoView* m_view;
};

}  // namespace

// The widgets belong to the frame's window, which may delete them first.
struct CCaoView::Widgets {
    QPointer<ViewWidget> container;
    QPointer<GlWidget> gl;
    QPointer<QLabel> message;
    // Corner, horizontal and vertical.
    std::array<QPointer<RulerWidget>, 3> rulers{};
};

void PrepareWindowForViews(QWidget* window)
{
    if (window == nullptr || !CanCreateContext())
        return;
    // A window holding an OpenGL widget composes its whole content through OpenGL, and Qt
    // destroys and makes again a window already on screen when its first such widget comes:
    // the window would vanish and come back black before the new drawing's view paints. A
    // hidden OpenGL child from the start gives the window that surface when it is first made.
    // Being never shown, it makes no context of its own.
    auto* composition = new QOpenGLWidget(window);
    composition->setObjectName(QStringLiteral("velmarViewComposition"));
    composition->setFormat(ViewFormat());
    composition->setAttribute(Qt::WA_TransparentForMouseEvents);
    composition->setFocusPolicy(Qt::NoFocus);
    composition->setGeometry(0, 0, 1, 1);
    composition->hide();
}

CCaoView* GetActiveCaoView()
{
    return g_activeView;
}

bool CCaoView::HasKeyboardFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    const QWidget* container = m_w->container;
    return focus != nullptr && container != nullptr && (focus == container || container->isAncestorOf(focus));
}

CCaoView::CCaoView() : m_w(std::make_unique<Widgets>())
{
    g_activeView = this;
    m_core.makeCurrent = [this] { return MakeContextCurrent(); };
    m_core.schedulePaint = [this] {
        if (m_w->gl != nullptr && m_glReady)
            m_w->gl->update();
    };
    m_core.showRulers = [this](bool show) { ShowRulers(show); };
    m_core.rulerRanges = [this](const RulerRanges& r) { SetRulerRanges(r); };
    m_input.editing = &ToolEditing();
    m_input.readout = [this](const double uv[2]) { UpdateCursorReadout(uv); };
    m_input.setCursor = [this](int id) {
        if (m_w->gl != nullptr)
            m_w->gl->setCursor(ui::CursorById(static_cast<unsigned>(id)));
    };
    m_input.contextMenu = [this](int sub, int x, int y) {
        if (m_w->gl == nullptr)
            return;
        const double ratio = m_w->gl->Ratio();
        const QPoint at(static_cast<int>(std::lround(x / ratio)), static_cast<int>(std::lround(y / ratio)));
        ui::TrackPopupMenu(kContextMenuResource, sub, m_w->gl, m_w->gl->mapToGlobal(at), MainFrame());
    };
    RegisterCommands();
    RegisterPrintCommands();
}

CCaoView::~CCaoView()
{
    if (g_activeView == this)
        g_activeView = nullptr;
    // The contexts of one window share their lists: this view's go with it.
    if (m_glReady)
        m_core.DeleteLists();
    // The GL context may outlive the view object for a moment; nothing may call back.
    m_core.makeCurrent = nullptr;
    m_core.schedulePaint = nullptr;
    m_core.showRulers = nullptr;
    m_core.rulerRanges = nullptr;
    m_input.readout = nullptr;
    m_input.setCursor = nullptr;
    m_input.contextMenu = nullptr;
    m_glReady = false;
    if (m_w->gl != nullptr)
        m_w->gl->Detach();
    if (m_w->container != nullptr)
        m_w->container->Detach();
    if (m_registered)
        if (CCaoDocument* document = GetCaoDocument())
            document->Doc().RemoveView(this);
}

CCaoDocument* CCaoView::GetCaoDocument() const
{
    return dynamic_cast<CCaoDocument*>(GetDocument());
}

CMainFrame* CCaoView::MainFrame() const
{
    if (GetParentFrame() == nullptr)
        return nullptr;
    return dynamic_cast<CMainFrame*>(GetParentFrame()->GetMDIFrame());
}

bool CCaoView::MakeContextCurrent()
{
    if (!m_glReady || m_w->gl == nullptr || m_w->gl->context() == nullptr)
        return false;
    if (QOpenGLContext::currentContext() != m_w->gl->context())
        m_w->gl->makeCurrent();
    return QOpenGLContext::currentContext() == m_w->gl->context();
}

QWidget* CCaoView::CreateWidget(QWidget* parent)
{
    auto* container = new ViewWidget(parent, this);
    m_w->container = container;
    m_w->message = new QLabel(QString::fromUtf8(kNoGlMessage), container);
    m_w->message->setAlignment(Qt::AlignCenter);
    m_w->message->setWordWrap(true);
    m_w->message->hide();
    if (CanCreateContext()) {
        m_w->gl = new GlWidget(container, this);
        container->setFocusProxy(m_w->gl);
        // Shown once the view is in its frame (OnInitialUpdate): the toolkit reparents a new
        // frame more than once on its way into the main window, and a visible OpenGL widget
        // would make a context, and lose it, at each step.
        m_w->gl->hide();
    } else {
        OnGlInitialized(false);
    }
    static constexpr int kOrientations[3] = {CViewRuler::kNone, CViewRuler::kHorizontal,
                                             CViewRuler::kVertical};
    for (int k = 0; k < 3; ++k) {
        m_w->rulers[static_cast<size_t>(k)] = new RulerWidget(container);
        m_w->rulers[static_cast<size_t>(k)]->Ruler().SetOrientation(kOrientations[k]);
    }
    ShowRulers(m_core.AreRulersShown() && m_core.GetViewType() <= kViewYZ && !m_glFailed);
    return container;
}

void CCaoView::OnGlInitialized(bool ok)
{
    if (!ok) {
        m_glReady = false;
        m_glFailed = true;
        std::fprintf(stderr, "Velmar3d : pas de contexte OpenGL pour la vue.\n");
        if (m_w->gl != nullptr)
            m_w->gl->hide();
        if (m_w->message != nullptr) {
            m_w->message->show();
            m_w->message->raise();
        }
        ShowRulers(false);
        return;
    }
    // A new context (first show, or a move to another top-level window): every
    // list is made again in it, under names of the new context.
    m_core.ForgetLists();
    m_glReady = true;
    m_core.InitContextState();
    BuildAllLists();
}

void CCaoView::BuildAllLists()
{
    if (!m_glReady || m_core.GetDocument() == nullptr)
        return;
    m_core.BuildStockOutlineList();
    m_core.BuildGridList();
    m_core.RebuildAllEntityLists();
    m_core.BuildSelectionBoxAndGripLists();
}

void CCaoView::OnGlResized(int width, int height)
{
    const double ratio = m_w->gl != nullptr ? m_w->gl->Ratio() : 1.0;
    m_core.SetRulerSize(static_cast<int>(std::lround(kDefaultRulerThickness * ratio)));
    m_core.Resize(width, height);
}

void CCaoView::OnGlPaint()
{
    m_core.Paint();
}

void CCaoView::OnMouseMessage(int type, unsigned flags, int x, int y)
{
    if (!m_glReady || m_core.GetDocument() == nullptr)
        return;
    // The view taking a drawing-tool point becomes the active one.
    if (type == kLButtonUp && m_core.GetDocument()->m_interaction.mode >= kModePointTool)
        g_activeView = this;
    switch (type) {
    case kLButtonDown: m_input.OnLButtonDown(flags, x, y); break;
    case kLButtonUp: m_input.OnLButtonUp(flags, x, y); break;
    case kRButtonDown: m_input.OnRButtonDown(flags, x, y); break;
    case kRButtonUp: m_input.OnRButtonUp(flags, x, y); break;
    default: m_input.OnMouseMove(flags, x, y); break;
    }
}

void CCaoView::OnWidgetResized(int width, int height)
{
    if (m_w->gl != nullptr)
        m_w->gl->setGeometry(0, 0, width, height);
    if (m_w->message != nullptr)
        m_w->message->setGeometry(0, 0, width, height);
    PlaceRulers();
}

void CCaoView::PlaceRulers()
{
    if (m_w->container == nullptr || m_w->rulers[0] == nullptr || m_w->rulers[1] == nullptr ||
        m_w->rulers[2] == nullptr)
        return;
    const int cx = m_w->container->width(), cy = m_w->container->height();
    const int d = kDefaultRulerThickness;
    m_w->rulers[0]->setGeometry(0, 0, d, d);
    m_w->rulers[1]->setGeometry(d, 0, std::max(cx - d, 0), d);
    m_w->rulers[2]->setGeometry(0, d, d, std::max(cy - d, 0));
    for (RulerWidget* r : m_w->rulers) {
        if (r == nullptr)
            continue;
        r->raise();
        r->update();
    }
}

void CCaoView::ShowRulers(bool show)
{
    for (RulerWidget* r : m_w->rulers)
        if (r != nullptr)
            r->setVisible(show && !m_glFailed);
}

const CViewRuler* CCaoView::GetRuler(int which) const
{
    if (which < 0 || which > 2 || m_w->rulers[static_cast<size_t>(which)] == nullptr)
        return nullptr;
    return &m_w->rulers[static_cast<size_t>(which)]->Ruler();
}

void CCaoView::SetRulerRanges(const RulerRanges& r)
{
    if (m_w->rulers[1] == nullptr || m_w->rulers[2] == nullptr)
        return;
    m_w->rulers[1]->Ruler().SetSign(r.hsign);
    m_w->rulers[1]->Ruler().SetRange(r.hmin, r.hmax);
    m_w->rulers[2]->Ruler().SetRange(r.vmin, r.vmax);
}

void CCaoView::OnInitialUpdate()
{
    // The context is made now, before the document is set: the lists are built once, below.
    if (m_w->gl != nullptr && !m_glFailed)
        m_w->gl->show();
    if (CCaoDocument* document = GetCaoDocument()) {
        if (!m_registered) {
            document->Doc().AddView(this);
            m_registered = true;
        }
        m_core.SetDocument(&document->Doc());
    }
    BuildAllLists();
    m_core.SetFitPending(true);
    m_core.SetupProjection(0, 0, m_core.GetClientWidth(), m_core.GetClientHeight(),
                           m_core.GetViewType());
    ui::View::OnInitialUpdate();
}

void CCaoView::OnUpdate(ui::View*, long, void*)
{
    const CCaoDocument* document = GetCaoDocument();
    if (document != nullptr && document->Doc().m_viewRedrawSuspended != 0)
        return;
    Redraw();
}

void CCaoView::Redraw()
{
    if (m_w->gl != nullptr && m_glReady)
        m_w->gl->update();
}

void CCaoView::OnActivateView(bool activate, ui::View* activated, ui::View* deactivated)
{
    ui::View::OnActivateView(activate, activated, deactivated);
    if (!activate)
        return;
    CMainFrame* main = MainFrame();
    CCaoDocument* document = GetCaoDocument();
    if (main != nullptr && document != nullptr)
        main->SetActiveDocument(&document->Doc());
}

void CCaoView::ShowDocumentState()
{
    CMainFrame* main = MainFrame();
    CCaoDocument* document = GetCaoDocument();
    if (main == nullptr || document == nullptr)
        return;
    CCaoDoc& doc = document->Doc();
    const DrawingDefaults& d = doc.m_drawingDefaults;
    main->SetCurrentAttributes(d.colour, d.thickness, d.lineType, doc.GetLayerName(d.layer));
    const double* e = doc.m_selectionExtents;  // xmin, xmax, ymin, ymax, ...
    main->SetSelectionInfo(doc.m_selectedCount, e[1] - e[0], e[3] - e[2]);
    doc.ShowModePrompt();
}

void CCaoView::UpdateCursorReadout(const double point[2])
{
    const CursorReadout r = m_core.CursorReadoutAt(point);
    if (CMainFrame* main = MainFrame()) {
        main->SetCursorPosition(r.first, r.second, r.kind);
        const CCaoDocument* document = GetCaoDocument();
        if (document != nullptr && document->Doc().m_interaction.mode > 9) {
            const InteractionState& st = document->Doc().m_interaction;
            const int c = st.inputPointCount;
            if (c >= 1 && c < kMaxInputPoints)
                main->SetDeltaValues(st.inputPoints[c][0] - st.inputPoints[c - 1][0],
                                     st.inputPoints[c][1] - st.inputPoints[c - 1][1]);
            else
                main->SetDeltaValues(0.0, 0.0);
        }
    }
    if (m_core.AreRulersShown() && m_w->rulers[1] != nullptr && m_w->rulers[2] != nullptr) {
        m_w->rulers[1]->Ruler().SetCursorMark(r.first);
        m_w->rulers[2]->Ruler().SetCursorMark(r.second);
    }
}

void CCaoView::RegisterCommands()
{
    auto check = [this](unsigned id, std::function<bool()> on) {
        CommandTarget::OnUpdate(id, [on = std::move(on)](ui::CmdUI& ui) { ui.SetCheck(on() ? 1 : 0); });
    };
    CommandTarget::OnCommand(kCmdViewTop, [this] { m_core.SetTopView(); });
    CommandTarget::OnCommand(kCmdViewFront, [this] { m_core.SetFrontView(); });
    CommandTarget::OnCommand(kCmdViewLeft, [this] { m_core.SetLeftView(); });
    CommandTarget::OnCommand(kCmdViewPerspective, [this] { m_core.SetPerspectiveView(true); });
    CommandTarget::OnCommand(kCmdViewFour, [this] { m_core.SetFourViews(); });
    CommandTarget::OnCommand(kCmdToggleRulers, [this] { m_core.OnToggleRulers(); });
    check(kCmdViewTop, [this] { return m_core.GetViewType() == kViewXY; });
    check(kCmdViewFront, [this] { return m_core.GetViewType() == kViewXZ; });
    check(kCmdViewLeft, [this] { return m_core.GetViewType() == kViewYZ; });
    check(kCmdViewPerspective, [this] { return m_core.GetViewType() == kViewPerspective; });
    check(kCmdViewFour, [this] { return m_core.GetViewType() == kViewFour; });
    check(kCmdToggleRulers, [this] { return m_core.AreRulersShown(); });

    CommandTarget::OnCommand(kCmdZoomPage, [this] { m_core.OnZoomPage(); });
    CommandTarget::OnCommand(kCmdZoomPrevious, [this] { m_core.OnZoomPrevious(); });
    CommandTarget::OnCommand(kCmdZoomSelection, [this] { m_core.OnZoomSelection(); });
    // F3 and F4 zoom about wherever the mouse is, even outside the view.
    auto cursor = [this](int& px, int& py) {
        px = py = 0;
        if (m_w->gl == nullptr)
            return;
        const QPoint p = m_w->gl->mapFromGlobal(QCursor::pos());
        const double ratio = m_w->gl->Ratio();
        px = static_cast<int>(std::lround(p.x() * ratio));
        py = static_cast<int>(std::lround(p.y() * ratio));
    };
    CommandTarget::OnCommand(kCmdZoomIn, [this, cursor] {
        int px, py;
        cursor(px, py);
        m_core.OnZoomIn(px, py);
    });
    CommandTarget::OnCommand(kCmdZoomOut, [this, cursor] {
        int px, py;
        cursor(px, py);
        m_core.OnZoomOut(px, py);
    });
    CommandTarget::OnCommand(kCmdRealisticView, [this] { m_core.OnRealisticView(); });
    CommandTarget::OnCommand(kCmdMachinedTrace, [this] { m_core.OnToggleMachinedTrace(); });
    check(kCmdRealisticView, [this] { return m_core.IsShaded(); });
    check(kCmdMachinedTrace, [this] { return m_core.IsMachinedTrace(); });
    // Numeric entry and the entry keys.
    CommandTarget::OnCommand(kCmdNumericEntry, [this] { m_input.OnNumericEntry(); });
    CommandTarget::OnUpdate(kCmdNumericEntry,
                            [this](ui::CmdUI& ui) { ui.Enable(m_input.OnUpdateNumericEntry()); });
    CommandTarget::OnCommand(kCmdEnterKey, [this] { m_input.OnEnterKey(); });
    CommandTarget::OnCommand(kCmdRelativeEntry, [this] { m_input.OnRelativeEntry(); });
    CommandTarget::OnCommand(kCmdPolarEntry, [this] { m_input.OnPolarEntry(); });
    // The arrow keys move the selection only while the view has the focus, so
    // that they keep their meaning in the edit fields of the bars.
    for (int key = 0; key < 4; ++key) {
        CommandTarget::OnCommand(static_cast<unsigned>(kCmdNudgeLeft + key), [this, key] {
            if (m_w->gl != nullptr && m_w->gl->hasFocus())
                m_core.OnNudge(key);
        });
    }
}

}  // namespace velmar
