#pragma once
// Private state of frames and bars, shared by Frame.cpp and Bars.cpp.
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Resources.h"

namespace ui {

struct FrameWnd::Impl {
    QPointer<QWidget> widget;            // QMainWindow for the main frame, QMdiSubWindow for a child
    QMainWindow* main = nullptr;
    QMdiArea* mdi = nullptr;
    QVBoxLayout* bottom = nullptr;       // status-like bars at the bottom, newest on top
    QMdiSubWindow* sub = nullptr;
    std::vector<ControlBar*> bars;
    unsigned dockSides = 0;
    std::vector<unsigned> accelIds;
    const AcceleratorResource* accels = nullptr;
    std::vector<std::unique_ptr<MDIChildWnd>> children;
    MDIChildWnd* active = nullptr;
    QObject* keyFilter = nullptr;
    bool created = false;
    bool destroying = false;
};

struct ControlBar::Impl {
    QPointer<QWidget> widget;
    // Status bars.
    struct Pane {
        unsigned id = 0;
        unsigned style = 0;
        int width = 0;
        std::string text;
        bool enabled = true;
        class QLabel* label = nullptr;
    };
    std::vector<Pane> panes;
    int minHeight = 0;
    // Tool bars.
    QToolBar* toolbar = nullptr;
    std::vector<unsigned> buttons;
    std::vector<QAction*> actions;
    bool floatingOnly = false;
    void LayoutPanes();
};

}  // namespace ui
