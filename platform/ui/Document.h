#pragma once
// Documents, views and the document template that makes them with their child frame.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Commands.h"

class QWidget;

namespace ui {

class DocTemplate;
class MDIChildWnd;
class View;

class Document : public CommandTarget {
public:
    Document();
    ~Document() override;

    virtual bool OnNewDocument();                          // DeleteContents, untitled
    virtual bool OnOpenDocument(const std::string& path);  // default: DeleteContents, true
    virtual bool OnSaveDocument(const std::string& path);  // default: true, not modified
    virtual void DeleteContents();
    virtual void OnCloseDocument();                        // closes the views, then deletes this
    // Asks "Enregistrer les modifications de <titre> ?" when modified; false cancels.
    virtual bool SaveModified();
    // Saves under the path (Save As dialog when empty); false when cancelled or failed.
    bool DoSave(const std::string& path, bool replace = true);
    bool DoFileSave();

    const std::string& GetPathName() const { return path_; }
    virtual void SetPathName(const std::string& path, bool addToMRU = true);
    const std::string& GetTitle() const { return title_; }
    virtual void SetTitle(const std::string& title);
    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }

    void AddView(View* view);
    void RemoveView(View* view);
    const std::vector<View*>& Views() const { return views_; }
    void UpdateAllViews(View* sender, long hint = 0, void* hintObject = nullptr);
    DocTemplate* GetDocTemplate() const { return template_; }
    void SetDocTemplate(DocTemplate* t) { template_ = t; }

private:
    std::string path_, title_;
    bool modified_ = false;
    bool closing_ = false;
    std::vector<View*> views_;
    DocTemplate* template_ = nullptr;
};

class View : public CommandTarget {
public:
    View();
    ~View() override;   // leaves its document
    Document* GetDocument() const { return document_; }
    MDIChildWnd* GetParentFrame() const { return frame_; }
    // The view's widget, made once by CreateWidget.
    QWidget* Widget() const { return widget_; }
    // Override to give the view its own widget (an OpenGL view, a form); the default is an
    // empty widget. The parent takes ownership.
    virtual QWidget* CreateWidget(QWidget* parent);

    virtual void OnInitialUpdate();
    // The document changed. (Update handlers of commands: OnUpdateUI, or OnUpdate(id, ...)
    // through this using-declaration in classes that do not override this one.)
    using CommandTarget::OnUpdate;
    virtual void OnUpdate(View* sender, long hint, void* hintObject);
    virtual void OnActivateView(bool activate, View* activated, View* deactivated);
    void RoutingChain(std::vector<CommandTarget*>& chain) override;

    // Set by the template.
    void Bind(Document* doc, MDIChildWnd* frame, QWidget* widget);
    void DetachDocument() { document_ = nullptr; }

private:
    Document* document_ = nullptr;
    MDIChildWnd* frame_ = nullptr;
    QWidget* widget_ = nullptr;
};

// A multi-document template: makes documents, and for each a child frame with one view.
class DocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<Document>()>;
    using FrameFactory = std::function<std::unique_ptr<MDIChildWnd>()>;
    using ViewFactory = std::function<std::unique_ptr<View>()>;
    DocTemplate(unsigned resourceId, DocumentFactory doc, FrameFactory frame, ViewFactory view);
    ~DocTemplate();
    unsigned ResourceId() const { return id_; }

    // A new document (path empty: a new untitled one) with its frame and view, or null when
    // the document refuses (its OnOpenDocument/OnNewDocument failed).
    Document* OpenDocumentFile(const std::string& path, bool makeVisible = true);
    // Another frame and view on an existing document (Window > New window).
    MDIChildWnd* CreateNewFrame(Document* doc);
    std::vector<Document*> Documents() const;
    // Called by Document::OnCloseDocument: destroys the document.
    void RemoveDocument(Document* doc);
    // Saves (asking the user) every modified document; false when one was cancelled.
    bool SaveAllModified();
    void CloseAllDocuments();

private:
    unsigned id_;
    DocumentFactory makeDoc_;
    FrameFactory makeFrame_;
    ViewFactory makeView_;
    std::vector<std::unique_ptr<Document>> docs_;
    int untitledCount_ = 0;
};

}  // namespace ui
