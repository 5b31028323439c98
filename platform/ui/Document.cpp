/*
 * Ties documents, their views and the template that makes them into one life cycle.
 * OpenDocumentFile creates a document, keeps it in docs_ and lets CreateNewFrame bind a view to it
 * and hand that view to a child frame. The template owns its documents, while a document and its
 * views point at each other without owning. Closing runs the other way: the frames are destroyed,
 * each view leaves through RemoveView, and RemoveDocument deletes the document. No code may touch
 * a document after that last call.
 */
#include "platform/ui/Document.h"

#include <QWidget>
#include <algorithm>

#include "platform/base/StringTable.h"
#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Frame.h"
#include "platform/ui/FrameImpl.h"
#include "platform/ui/MessageBox.h"

namespace ui {

namespace {
constexpr unsigned AFX_IDP_ASK_TO_SAVE = 61699;   // framework text, registered in App.cpp

// The part after the last '/': "a/b.zpn" gives "b.zpn"; a path without one comes back whole.
std::string FileTitle(const std::string& path) {
    size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}
}  // namespace

Document::Document() {
    OnCommand(ID_FILE_CLOSE, [this] {
        if (SaveModified()) OnCloseDocument();
    });
    OnCommand(ID_FILE_SAVE, [this] { DoFileSave(); });
    // The empty path makes DoSave ask for a name even when the document already has one.
    OnCommand(ID_FILE_SAVE_AS, [this] { DoSave(std::string(), true); });
}

// Clears the views' back pointers, or a view destroyed later would call RemoveView on a dead
// document.
Document::~Document() {
    for (View* v : views_) v->DetachDocument();
}

bool Document::OnNewDocument() {
    // The title is left alone: OpenDocumentFile has set the untitled one before calling here.
    DeleteContents();
    path_.clear();
    SetModifiedFlag(false);
    return true;
}

bool Document::OnOpenDocument(const std::string&) {
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool Document::OnSaveDocument(const std::string&) {
    SetModifiedFlag(false);
    return true;
}

void Document::DeleteContents() {}

void Document::OnCloseDocument() {
    // Destroying the frames can lead back here through the views; the flag stops a second pass
    // over a document being closed.
    if (closing_) return;
    closing_ = true;
    // Destroy the frames; each takes its view with it.
    std::vector<View*> views = views_;
    for (View* v : views) {
        if (MDIChildWnd* f = v->GetParentFrame()) f->MDIDestroy();
        // MDIDestroy may have deleted v, so its address is looked up in views_ first and v is used
        // only if still registered.
        if (std::find(views_.begin(), views_.end(), v) != views_.end()) RemoveView(v);
    }
    DeleteContents();
    if (template_) template_->RemoveDocument(this);   // deletes this
}

bool Document::SaveModified() {
    if (!IsModified()) return true;
    std::string name = path_.empty() ? title_ : FileTitle(path_);
    switch (AfxMessageBox(FormatString(AFX_IDP_ASK_TO_SAVE, {name}), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    // A Save As cancelled here returns false too, so the caller does not go on to close the
    // document.
    case IDYES: return DoFileSave();
    case IDNO: return true;
    default: return false;
    }
}

bool Document::DoSave(const std::string& path, bool replace) {
    std::string target = path;
    if (target.empty()) {
        FileDialog dlg(false, "", path_.empty() ? title_ : path_);
        if (dlg.DoModal() != IDOK) return false;
        target = dlg.GetPathName();
    }
    // The new path is adopted after a successful save; with replace false the document keeps its
    // old path and title.
    if (!OnSaveDocument(target)) return false;
    if (replace) SetPathName(target);
    return true;
}

bool Document::DoFileSave() { return DoSave(path_, true); }

void Document::SetPathName(const std::string& path, bool addToMRU) {
    path_ = path;
    SetTitle(FileTitle(path));
    if (addToMRU)
        if (WinApp* app = WinApp::Get()) app->AddToRecentFileList(path);
}

void Document::SetTitle(const std::string& title) {
    title_ = title;
    for (View* v : views_)
        if (MDIChildWnd* f = v->GetParentFrame()) f->SetWindowText(title);
}

void Document::AddView(View* view) {
    if (!view || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
    views_.push_back(view);
    // Passes back the frame and widget the view already has, so that just the document changes.
    view->Bind(this, view->GetParentFrame(), view->Widget());
}

// Reached from ~View as well as from OnCloseDocument. Removing the last view may delete this
// document, so callers must not use it afterwards.
void Document::RemoveView(View* view) {
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) return;
    views_.erase(it);
    view->DetachDocument();
    // The last view gone closes the document.
    if (views_.empty() && !closing_ && template_) OnCloseDocument();
}

void Document::UpdateAllViews(View* sender, long hint, void* hintObject) {
    // Iterates over a copy, since an OnUpdate may add or remove views. A null sender reaches every
    // view.
    std::vector<View*> views = views_;
    for (View* v : views)
        if (v != sender) v->OnUpdate(sender, hint, hintObject);
}

// ---------------------------------------------------------------------------------------------

View::View() = default;
View::~View() {
    if (document_) document_->RemoveView(this);
}

QWidget* View::CreateWidget(QWidget* parent) { return new QWidget(parent); }
void View::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void View::OnUpdate(View*, long, void*) {
    if (widget_) widget_->update();
}
void View::OnActivateView(bool, View*, View*) {}

void View::RoutingChain(std::vector<CommandTarget*>& chain) {
    chain.push_back(this);
    if (document_) chain.push_back(document_);
}

void View::Bind(Document* doc, MDIChildWnd* frame, QWidget* widget) {
    document_ = doc;
    frame_ = frame;
    widget_ = widget;
}

// ---------------------------------------------------------------------------------------------

DocTemplate::DocTemplate(unsigned resourceId, DocumentFactory doc, FrameFactory frame, ViewFactory view)
    : id_(resourceId), makeDoc_(std::move(doc)), makeFrame_(std::move(frame)), makeView_(std::move(view)) {}

DocTemplate::~DocTemplate() {
    // Documents go before the frames that the main frame still owns would point to them.
    auto docs = std::move(docs_);
    // Without a template, a document losing its last view does not call back into the template
    // being destroyed.
    for (auto& d : docs) d->SetDocTemplate(nullptr);
    docs.clear();
}

MDIChildWnd* DocTemplate::CreateNewFrame(Document* doc) {
    WinApp* app = WinApp::Get();
    MDIFrameWnd* main = app ? app->GetMainWnd() : nullptr;
    if (!main || !doc) return nullptr;
    std::unique_ptr<MDIChildWnd> child = makeFrame_ ? makeFrame_() : std::make_unique<MDIChildWnd>();
    std::unique_ptr<View> view = makeView_ ? makeView_() : std::make_unique<View>();
    if (!child || !view) return nullptr;
    View* v = view.get();
    // The view gets its document before it is attached to the frame, and OnInitialUpdate comes
    // last, when frame and title are in place.
    doc->AddView(v);
    child->Attach(main, std::move(view));
    child->SetWindowText(doc->GetTitle());
    MDIChildWnd* c = child.get();
    main->AddChild(std::move(child));
    v->OnInitialUpdate();
    return c;
}

Document* DocTemplate::OpenDocumentFile(const std::string& path, bool makeVisible) {
    std::unique_ptr<Document> doc = makeDoc_ ? makeDoc_() : nullptr;
    if (!doc) return nullptr;
    Document* d = doc.get();
    d->SetDocTemplate(this);
    // Registered before it is opened, so that a refusal can destroy it through RemoveDocument. d
    // stays valid when the vector grows, as just the owning pointers move.
    docs_.push_back(std::move(doc));
    bool ok;
    if (path.empty()) {
        d->SetTitle(platform::LoadString(AFX_IDS_UNTITLED));
        ok = d->OnNewDocument();
    } else {
        ok = d->OnOpenDocument(path);
        if (ok) d->SetPathName(path);
    }
    if (!ok) {
        RemoveDocument(d);
        return nullptr;
    }
    if (makeVisible) CreateNewFrame(d);
    return d;
}

std::vector<Document*> DocTemplate::Documents() const {
    std::vector<Document*> v;
    for (auto& d : docs_) v.push_back(d.get());
    return v;
}

void DocTemplate::RemoveDocument(Document* doc) {
    auto it = std::find_if(docs_.begin(), docs_.end(), [doc](auto& p) { return p.get() == doc; });
    if (it == docs_.end()) return;
    // Taken out of the list first and destroyed on return, when docs_ no longer shows it.
    std::unique_ptr<Document> owned = std::move(*it);
    docs_.erase(it);
    owned->SetDocTemplate(nullptr);
    // Views still attached (a document closed without frames) lose their document.
}

bool DocTemplate::SaveAllModified() {
    // Documents() is a snapshot, so a document may leave docs_ during the loop. Those saved before
    // a cancel stay saved.
    for (Document* d : Documents())
        if (!d->SaveModified()) return false;
    return true;
}

void DocTemplate::CloseAllDocuments() {
    for (Document* d : Documents()) d->OnCloseDocument();
}

}  // namespace ui
