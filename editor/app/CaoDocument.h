#pragma once
// The framework's document around a CCaoDoc: file open and save go to the
// drawing document, and its commands are bound by id with their update
// handlers.
#include "editor/document/CaoDoc.h"
#include "platform/ui/Document.h"

namespace velmar {

class CCaoDocument : public ui::Document {
public:
    CCaoDocument();
    ~CCaoDocument() override;

    CCaoDoc& Doc() { return m_doc; }
    const CCaoDoc& Doc() const { return m_doc; }

    bool OnNewDocument() override;
    bool OnOpenDocument(const std::string& path) override;
    bool OnSaveDocument(const std::string& path) override;
    bool SaveModified() override;
    void SetPathName(const std::string& path, bool addToMRU = true) override;
    // Gives the drawing a new extension without entering the recent files,
    // and marks it modified.
    int ChangePathExtension(const std::string& extension);

private:
    void BindCommands();
    CCaoDoc m_doc;
};

}  // namespace velmar
