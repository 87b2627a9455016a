#pragma once
// The recording desktop, and helpers that drive the real main window.
#include "app/controls.h"
#include "app/form2.h"
#include "app/update.h"
#include "fakedesktop.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <memory>

// The recording desktop, installed while it lives: every message box and
// opened address recorded, Yes/No answered as told.
using testsupport::FakeDesktop;

// Both windows as the program creates them.
struct Windows {
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm3> form3;
    Windows()
    {
        form2 = std::make_unique<TForm2>();
        form3 = std::make_unique<TForm3>();
    }
    TForm2* operator->() const { return form2.get(); }
};

// The user picks an item of a list box.
inline void ChooseItem(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Drops local paths at a point of the window the way the desktop does: to
// the first widget under the point that takes drops.
inline bool DropPaths(QWidget* window, const QPoint& at, const QStringList& paths)
{
    QWidget* target = window->childAt(at);
    if (!target)
        target = window;
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    if (!target)
        return false;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    QMimeData data;
    data.setUrls(urls);
    const QPoint local = target->mapFrom(window, at);
    QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

inline QPoint CentreOf(QWidget* window, QWidget* child)
{
    return child->mapTo(window, child->rect().center());
}
