/*
 * Reads and replaces the system clipboard, with content keyed by MIME type. Both readers get the
 * current content from Offered(), while both writers build a new QMimeData that the clipboard owns
 * once it is set. Without an application object, reads come back empty and writes do nothing or
 * report Unavailable.
 */
#include "platform/ui/Clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace ui {
namespace {
const QMimeData* Offered()
{
    QClipboard* clipboard = qGuiApp != nullptr ? QGuiApplication::clipboard() : nullptr;
    return clipboard != nullptr ? clipboard->mimeData() : nullptr;
}
}  // namespace

// A type offered with no bytes still counts as present here, though ClipboardData() returns the
// same empty vector for it as for an absent type.
bool ClipboardHasData(const std::string& mimeType)
{
    const QMimeData* data = Offered();
    return data != nullptr && data->hasFormat(QString::fromStdString(mimeType));
}

std::vector<unsigned char> ClipboardData(const std::string& mimeType)
{
    const QMimeData* data = Offered();
    if (data == nullptr)
        return {};
    const QByteArray bytes = data->data(QString::fromStdString(mimeType));
    return {bytes.begin(), bytes.end()};
}

void SetClipboardData(const std::string& mimeType, const std::vector<unsigned char>& bytes)
{
    if (qGuiApp == nullptr)
        return;
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(mimeType),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

ClipboardResult SetClipboardFormats(const std::vector<std::string>& mimeTypes,
                                    const std::vector<unsigned char>& bytes)
{
    QClipboard* clipboard = qGuiApp != nullptr ? QGuiApplication::clipboard() : nullptr;
    if (clipboard == nullptr || mimeTypes.empty())
        return ClipboardResult::Unavailable;
    // One object carries all the types, because each setMimeData() replaces the whole content: a
    // call per type would leave only the last.
    auto* data = new QMimeData;
    const QByteArray array(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    for (const std::string& type : mimeTypes)
        data->setData(QString::fromStdString(type), array);
    clipboard->setMimeData(data);
    // setMimeData() returns nothing, so the content is read back and compared, under the first
    // type only.
    const QMimeData* now = clipboard->mimeData();
    if (now == nullptr || now->data(QString::fromStdString(mimeTypes.front())) != array)
        return ClipboardResult::NotTaken;
    return ClipboardResult::Ok;
}

}  // namespace ui
