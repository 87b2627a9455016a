#include "shared/keptnumber.h"

#include "platform/filesystem.h"
#include "platform/programdir.h"

#include <QStringList>

#include <stdexcept>

namespace shared {

qint64 ReadNumberFile(const QString& relativePath)
{
    QStringList lines;
    if (!platform::ReadTextLines(platform::KeptPath(relativePath), &lines))
        throw std::runtime_error(("Unable to read file \"" + relativePath + "\"").toStdString());
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    // Leading blanks and line ends are skipped; the number is the first word.
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    if (start == end)
        return 0; // an empty file holds no number yet
    const QString word = text.mid(start, end - start);
    bool ok = false;
    const qint64 value = word.toLongLong(&ok, 10);
    if (!ok)
        throw std::runtime_error(
            ("Invalid numeric input in file \"" + relativePath + "\": " + word).toStdString());
    return value;
}

} // namespace shared
