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

}  // namespace ui
