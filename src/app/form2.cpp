/*
 * Builds the main window from the app::WindowControls table. Each ControlDef becomes a Qt widget
 * whose object name is its designer name, placed at coordinates scaled from the design DPI; the
 * menu and the signal connections follow. Every user action runs inside Guarded, so an exception
 * becomes an error box and never reaches the Qt event loop. The actual work is forwarded to three
 * helpers: Announcement, QueueRun, which is built on the Announcement, and PresetPanel, which is
 * built on the QueueRun. Files dropped anywhere on the window are handed to the queue.
 */
#include "app/form2.h"

#include "app/appstate.h"
#include "app/controlnames.h"
#include "app/controls.h"
#include "app/layout.h"
#include "app/pages.h"
#include "app/presetpanel.h"
#include "app/texts.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "platform/terminal.h"
#include "shared/designed.h"
#include "shared/state.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include <climits>
#include <exception>

// Set by the constructor; the destructor clears it only if it still points to that same window.
TForm2* Form2 = nullptr;

namespace app {

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Fires only for a left-button release inside the label, so a press dragged off the label
    // before release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace app

namespace {

using app::ControlDef;
using app::Kind;
using app::Look;

// Labels and check boxes sized by their caption carry this property.
constexpr const char* AutoSizeProperty = "zemAutoSize";

// The queue scrolls sideways over a fixed width, however long or short its
// lines are: lines longer than it are cut off at its end.
class QueueList : public QListWidget {
public:
    QueueList(int scrollWidth, QWidget* parent) : QListWidget(parent), scrollWidth_(scrollWidth)
    {
        // Per-pixel scrolling makes the scroll bar's range and page step pixel counts, which
        // updateGeometries relies on.
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    }

protected:
    // Runs after the base class has set the range from the list's content and replaces that range
    // with one based on the fixed width: scrollWidth 800 and a 300-pixel viewport give a range of
    // 0..500, and a viewport wider than scrollWidth gives 0..0, meaning no scrolling.
    void updateGeometries() override
    {
        QListWidget::updateGeometries();
        const int page = viewport()->width();
        horizontalScrollBar()->setPageStep(page);
        horizontalScrollBar()->setRange(0, qMax(0, scrollWidth_ - page));
    }

private:
    int scrollWidth_; // pixels
};

// Pixels at the design DPI, converted to points: designedPixels / DesignDpi inches, times 72
// points per inch.
double PointsOfPixels(int designedPixels) { return designedPixels * 72.0 / app::DesignDpi; }

QPixmap DonatePicture(QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2-pixel inset keeps the 2-pixel outline inside the pixmap.
    const QRectF box = QRectF(pixmap.rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(200, 120, 0), 2));
    p.setBrush(QColor(255, 214, 80));
    p.drawRoundedRect(box, 10, 10);
    // A heart above the word.
    const double cx = box.center().x(), top = box.top() + box.height() * 0.12;
    // The heart starts 12% of the way down and is 32% of the box's height tall. For a box 60 high:
    // top is 7.2 below the box's top, s is 19.2, and the text sits below the heart in a 15-pixel
    // font, never smaller than 8.
    const double s = box.height() * 0.32;
    QPainterPath heart;
    heart.moveTo(cx, top + s * 0.35);
    heart.cubicTo(cx - s * 0.9, top - s * 0.25, cx - s * 0.9, top + s * 0.7, cx, top + s);
    heart.cubicTo(cx + s * 0.9, top + s * 0.7, cx + s * 0.9, top - s * 0.25, cx, top + s * 0.35);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 30, 40));
    p.drawPath(heart);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(8, int(box.height() * 0.26)));
    p.setFont(font);
    p.setPen(QColor(60, 40, 0));
    p.drawText(QRectF(box.left(), top + s, box.width(), box.bottom() - top - s), Qt::AlignCenter,
               QStringLiteral("Donate"));
    return pixmap;
}

void ApplyLook(QWidget* w, Look look)
{
    // Plain is the only look that leaves the widget as it is; every other look makes the font
    // bold.
    if (look == Look::Plain)
        return;
    QFont font = w->font();
    font.setBold(true);
    w->setFont(font);
    QPalette pal = w->palette();
    switch (look) {
    case Look::RedBold:
    // Warning uses the same red as RedBold; looks not named here are bold with the palette
    // unchanged.
    case Look::Warning:
        pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
        break;
    case Look::GreenBold:
        pal.setColor(QPalette::WindowText, QColor(0, 128, 0));
        break;
    case Look::HighlightBold:
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Highlight));
        break;
    default:
        break;
    }
    w->setPalette(pal);
}

} // namespace

TForm2::TForm2()
{
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
    // The ratio of the screen's logical DPI to DesignDpi; every Scaled() coordinate is multiplied
    // by it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        scale_ = screen->logicalDotsPerInchY() / double(app::DesignDpi);
    setWindowTitle(QString::fromLatin1(app::WindowCaption));
    // The window is designed for a narrower font than most desktops use: the
    // font shrinks until "Compression" fits before the preset box, as it was
    // designed, so every caption keeps its room.
    QFont base = QApplication::font();
    // Example: if "Compression" measures 110 against 92 units of room, fontScale_ becomes about
    // 0.836 and the point size shrinks by that factor. pointSizeF() is -1 for a font set in
    // pixels, so such a font is left unchanged.
    const double room = 92 * scale_;
    const double width = QFontMetricsF(base).horizontalAdvance(QStringLiteral("Compression"));
    if (width > room && base.pointSizeF() > 0) {
        fontScale_ = room / width;
        base.setPointSizeF(base.pointSizeF() * fontScale_);
    }
    setFont(base);
    // Each helper takes the previous one by reference, so they must be built in this order;
    // ConnectHandlers comes after BuildControls because it looks up the widgets that BuildControls
    // created.
    announcement_ = std::make_unique<app::Announcement>(*this);
    queue_ = std::make_unique<app::QueueRun>(*this, *announcement_);
    presets_ = std::make_unique<app::PresetPanel>(*this, *queue_);
    BuildControls();
    BuildMenu();
    ConnectHandlers();
    // Registered only after the controls exist, so app::Checked and the other accessors can find
    // them.
    app::SetMainWindow(this);

    // Dropped files go to the window whatever child lies under the mouse:
    // no child takes a drop for itself.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAcceptDrops(false);
    setAcceptDrops(true);

    // Centre on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), sizeHint());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // If FormCreate fails, an error box is shown but the window is still constructed.
    Guarded([this] { FormCreate(); });
}

TForm2::~TForm2()
{
    // Stops watching for signals first, so a late signal cannot call StopAndQuit on a window that
    // is being destroyed; then the worker is stopped before the controls it reads disappear.
    if (watchesStopSignals_)
        platform::WatchStopSignals(this, nullptr);
    queue_->StopAndWait();
    if (app::MainWindow() == this)
        app::SetMainWindow(nullptr);
    if (Form2 == this)
        Form2 = nullptr;
}

// Rounds to the nearest pixel: 21 at a scale of 1.25 gives 26.25, which becomes 26.
int TForm2::Scaled(int designed) const { return qRound(designed * scale_); }

// Turns any exception into an error box titled with the application name. A std::exception shows
// its message, decoded as local 8-bit text; anything else shows "Unknown error".
void TForm2::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        platform::CurrentDesktop().Error(this, QApplication::applicationName(),
                                         QString::fromLocal8Bit(error.what()));
    } catch (...) {
        platform::CurrentDesktop().Error(this, QApplication::applicationName(),
                                         QStringLiteral("Unknown error"));
    }
}

void TForm2::BuildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(Scaled(app::WindowWidth), Scaled(app::WindowHeight));
    setCentralWidget(client);

    QHash<QString, QWidget*> parents;
    // An empty or unknown parent name falls back to the client area. A parent is found only if it
    // was built earlier, so WindowControls must list each container before its children.
    auto parentOf = [&](const char* name) -> QWidget* {
        if (!*name)
            return client;
        return parents.value(QString::fromLatin1(name), client);
    };

    for (const ControlDef& def : app::WindowControls()) {
        const QString name = QString::fromLatin1(def.name);
        const QString caption = QString::fromUtf8(def.caption);
        QWidget* parent = parentOf(def.parent);
        QWidget* w = nullptr;
        switch (def.kind) {
        case Kind::Label:
        case Kind::Link: {
            QLabel* label =
                def.kind == Kind::Link ? new app::ClickLabel(caption, parent) : new QLabel(caption, parent);
            label->setTextFormat(Qt::PlainText);
            if (def.kind == Kind::Link) {
                QFont font = label->font();
                font.setPointSizeF(PointsOfPixels(16) * fontScale_);
                label->setFont(font);
                QPalette pal = label->palette();
                pal.setColor(QPalette::WindowText, pal.color(QPalette::Highlight));
                label->setPalette(pal);
                label->setCursor(Qt::PointingHandCursor);
            }
            w = label;
            break;
        }
        case Kind::Check: {
            auto* box = new QCheckBox(caption, parent);
            box->setChecked(def.value != 0);
            w = box;
            break;
        }
        case Kind::Spin: {
            auto* spin = new QSpinBox(parent);
            // The ±NoLimit markers become the widest int range a QSpinBox accepts.
            spin->setRange(def.min == -app::NoLimit ? INT_MIN : int(def.min),
                           def.max == app::NoLimit ? INT_MAX : int(def.max));
            spin->setSingleStep(int(def.step));
            spin->setValue(int(def.value));
            w = spin;
            break;
        }
        case Kind::Float: {
            auto* spin = new QDoubleSpinBox(parent);
            spin->setDecimals(2);
            spin->setRange(def.min == -app::NoLimit ? -1e15 : def.min,
                           def.max == app::NoLimit ? 1e15 : def.max);
            spin->setSingleStep(def.step);
            spin->setValue(def.value);
            w = spin;
            break;
        }
        case Kind::Combo: {
            auto* combo = new QComboBox(parent);
            // Editable, so the user can type a name, but NoInsert means typed text never adds a
            // new item.
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->addItems(app::ComboItems(def.name));
            combo->setCurrentIndex(int(def.value));
            combo->setMaxVisibleItems(16);
            // Show the start of a long item, not its end.
            combo->lineEdit()->setCursorPosition(0);
            // When the item changes, the view returns to the start of the text, unless the user is
            // typing in the box at that moment.
            QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
                if (!combo->lineEdit()->hasFocus())
                    combo->lineEdit()->setCursorPosition(0);
            });
            w = combo;
            break;
        }
        case Kind::Button:
            w = new QPushButton(caption, parent);
            break;
        case Kind::Group:
            w = new QGroupBox(caption, parent);
            break;
        case Kind::Image: {
            auto* image = new app::ClickLabel(parent);
            image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            image->setCursor(Qt::PointingHandCursor);
            w = image;
            break;
        }
        case Kind::Tabs: {
            auto* tabs = new QTabWidget(parent);
            tabs->setUsesScrollButtons(true);
            tabs->tabBar()->setExpanding(false);
            w = tabs;
            break;
        }
        case Kind::Sheet: {
            auto* tabs = qobject_cast<QTabWidget*>(parent);
            auto* sheet = new QWidget;
            // The tab widget takes ownership of the sheet when it is added as a page with its
            // caption.
            if (tabs)
                tabs->addTab(sheet, caption);
            w = sheet;
            break;
        }
        case Kind::List: {
            auto* list = new QueueList(Scaled(app::QueueScrollWidth), parent);
            QFont font = list->font();
            font.setPointSizeF(PointsOfPixels(16) * fontScale_);
            list->setFont(font);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            list->setTextElideMode(Qt::ElideNone);
            // A fixed item height, 21 design pixels after scaling.
            list->setStyleSheet(QStringLiteral("QListWidget::item { height: %1px; }").arg(Scaled(21)));
            list->addItem(QString::fromUtf8(app::ListLine0));
            w = list;
            break;
        }
        }
        w->setObjectName(name);
        // Recorded so that later definitions can name this widget as their parent.
        parents.insert(name, w);
        if (*def.hint)
            w->setToolTip(QString::fromUtf8(def.hint));
        w->setEnabled(def.enabled);
        ApplyLook(w, def.look);
        // A sheet's geometry is set by its tab widget, so placement and the visible flag are
        // skipped for it.
        if (def.kind == Kind::Sheet)
            continue; // placed by its page control
        if (def.w == 0) {
            // Marked so that SetControlText can resize the widget again when its caption changes.
            w->setProperty(AutoSizeProperty, true);
            w->adjustSize();
            w->move(Scaled(def.x), Scaled(def.y));
        } else {
            int height = Scaled(def.h);
            // Edit fields never get less room than their text needs.
            if (def.kind == Kind::Combo || def.kind == Kind::Spin || def.kind == Kind::Float)
                height = qMax(height, w->sizeHint().height());
            w->setGeometry(Scaled(def.x), Scaled(def.y), Scaled(def.w), height);
        }
        if (!def.visible)
            w->setVisible(false);
    }

    // The tab captions all fit on the page control's width.
    if (auto* tabs = Control<QTabWidget>("PageControl1")) {
        QFont font = tabs->tabBar()->font();
        // A font 92% of the tab bar's size and narrow padding keep every tab caption within the
        // page control's width.
        font.setPointSizeF(font.pointSizeF() * 0.92);
        tabs->tabBar()->setFont(font);
        tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 5px; }"));
        tabs->setCurrentIndex(0);
    }
    // Drawn after placement so the picture fits the label's final size.
    if (auto* image = Control<QLabel>("Image1"))
        image->setPixmap(DonatePicture(image->size()));
}

void TForm2::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // Returns a closure that looks up the page address when clicked, not when the menu is built.
    auto page = [this](const char* setting) { return [this, setting] { OpenPage(app::PageUrl(setting)); }; };

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("MenuItem1"));
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("MenuItem2"));
    connect(about, &QAction::triggered, this, [this, page] { Guarded(page("ProductPageUrl")); });
    QAction* check = help->addAction(QStringLiteral("Check updates"));
    check->setObjectName(QStringLiteral("MenuItem3"));
    connect(check, &QAction::triggered, this, [this] { Guarded([this] { MenuItem3Click(); }); });

    QMenu* others = bar->addMenu(QStringLiteral("Other Dovezuvurs"));
    others->setObjectName(QStringLiteral("MenuItem4"));
    for (const app::OtherProduct& product : app::OtherProducts()) {
        QAction* entry = others->addAction(QString::fromUtf8(product.caption));
        entry->setObjectName(QString::fromLatin1(product.item));
        // The product is copied into the closure, so the setting name stays available after this
        // loop ends.
        connect(entry, &QAction::triggered, this, [this, page, product] { Guarded(page(product.page)); });
    }

    QAction* donate = bar->addAction(QStringLiteral("Donate"));
    donate->setObjectName(QStringLiteral("MenuItem19"));
    connect(donate, &QAction::triggered, this, [this, page] { Guarded(page("DonatePageUrl")); });
}

void TForm2::ConnectHandlers()
{
    // Takes a pointer to a member handler, so every button runs its handler through Guarded in the
    // same way.
    auto onClick = [this](const char* name, void (TForm2::*handler)()) {
        connect(Control<QPushButton>(name), &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    onClick("Button1", &TForm2::Button1Click);
    onClick("Button2", &TForm2::Button2Click);
    onClick("Button3", &TForm2::Button3Click);
    connect(Control<QPushButton>("Button4"), &QPushButton::clicked, this,
            [this] { Guarded([this] { OpenPage(app::PageUrl("ProductPageUrl")); }); });

    // Check-box rules run on every real change, by the user or by code.
    auto onToggle = [this](const char* name, void (TForm2::*handler)()) {
        connect(Control<QCheckBox>(name), &QCheckBox::toggled, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    onToggle("CheckBox14", &TForm2::CheckBox14Change);
    // Connects each box rule to its master check box. toggled fires only when the checked state
    // actually changes, whether the user or code changed it.
    for (const shared::BoxRule& rule : shared::BoxRules()) {
        connect(Control<QCheckBox>(app::ControlOf(rule.master)), &QCheckBox::toggled, this,
                [this, &rule] { Guarded([this, &rule] { presets_->RunRule(rule); }); });
    }

    // The preset handler answers the user's choice only, never a choice made
    // by code. Typing a text that names no item leaves the box with no item.
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        // Fires only when the user types. findText returns -1 when the text names no item, which
        // leaves the box with no current item. The blocker keeps index-change handlers from
        // running, and setEditText puts back the typed text that setCurrentIndex would otherwise
        // replace.
        connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo](const QString& text) {
            const int index = combo->findText(text, Qt::MatchExactly);
            if (index != combo->currentIndex()) {
                QSignalBlocker block(combo);
                combo->setCurrentIndex(index);
                combo->setEditText(text);
            }
        });
    }
    auto* preset = Control<QComboBox>("ComboBox5");
    // activated and textEdited come only from the user, so a setCurrentIndex call made by code
    // never runs the preset handler.
    connect(preset, &QComboBox::activated, this, [this] { Guarded([this] { ComboBox5Change(); }); });
    connect(preset->lineEdit(), &QLineEdit::textEdited, this,
            [this] { Guarded([this] { ComboBox5Change(); }); });

    // Link labels and pictures.
    for (const ControlDef& def : app::WindowControls()) {
        // Link labels and pictures that have no page setting are left without a click handler.
        if ((def.kind != Kind::Link && def.kind != Kind::Image) || !*def.page)
            continue;
        const char* setting = def.page;
        connect(Control<app::ClickLabel>(def.name), &app::ClickLabel::clicked, this,
                [this, setting] { Guarded([this, setting] { OpenPage(app::PageUrl(setting)); }); });
    }
    // Image2 opens the announcement's own link rather than a page from the settings.
    connect(Control<app::ClickLabel>("Image2"), &app::ClickLabel::clicked, this,
            [this] { Guarded([this] { Image2Click(); }); });
}

void TForm2::OpenPage(const QString& url)
{
    // An empty address, such as a page with no setting, opens nothing.
    if (url.isEmpty())
        return;
    platform::CurrentDesktop().OpenUrl(url);
}

void TForm2::SetControlText(const char* name, const QString& text)
{
    // Tries each widget type that has text, in turn; a missing name or a type with no text returns
    // early, with no resize.
    QObject* object = findChild<QObject*>(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(object))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(object))
        group->setTitle(text);
    else if (auto* menu = qobject_cast<QMenu*>(object))
        menu->setTitle(text);
    else if (auto* action = qobject_cast<QAction*>(object))
        action->setText(text);
    else
        return;
    // Only widgets marked as auto-sized grow or shrink to fit their new caption.
    if (auto* w = qobject_cast<QWidget*>(object); w && w->property(AutoSizeProperty).toBool())
        w->adjustSize();
}

QString TForm2::ControlText(const char* name) const
{
    QObject* object = findChild<QObject*>(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(object))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(object))
        return group->title();
    if (auto* menu = qobject_cast<QMenu*>(object))
        return menu->title();
    if (auto* action = qobject_cast<QAction*>(object))
        return action->text();
    // An unknown name, or an object with no text, gives an empty string.
    return {};
}

namespace {

QStringList LocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // Non-local URLs, such as web links, are ignored.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

void TForm2::dragEnterEvent(QDragEnterEvent* event)
{
    // The drag is accepted only if it carries at least one local path; dragMoveEvent repeats the
    // same test for each move.
    if (!LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm2::dragMoveEvent(QDragMoveEvent* event)
{
    if (!LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm2::dropEvent(QDropEvent* event)
{
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // Only local paths reach the queue; a drop with none was already left unaccepted.
    Guarded([&] { FormDropFiles(paths); });
}

void TForm2::closeEvent(QCloseEvent* event)
{
    bool mayClose = false;
    // If the question itself throws, mayClose stays false and the window stays open.
    Guarded([&] { mayClose = FormCloseQuery(); });
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

bool TForm2::FormCloseQuery()
{
    const bool yes =
        platform::CurrentDesktop().YesNo(this, app::LanguageText("CloseCaption", shared::Words().uiLanguage),
                                         app::LanguageText("CloseQuestion", shared::Words().uiLanguage));
    // Once the user agrees, a running worker is stopped and waited for before the window closes.
    if (yes && RunInProgress())
        queue_->StopAndWait();
    // The product page opens whether the answer was yes or no.
    OpenPage(app::PageUrl("ProductPageUrl"));
    return yes;
}

bool TForm2::RunInProgress() const { return queue_->InProgress(); }

void TForm2::FormDropFiles(const QStringList& paths) { queue_->Drop(paths); }
void TForm2::Button3Click() { queue_->Clear(); }
void TForm2::Button1Click() { queue_->Start(); }
void TForm2::ComboBox5Change() { presets_->PresetChosen(); }
void TForm2::Button2Click() { presets_->UseDefaults(); }
void TForm2::CheckBox14Change() { presets_->UnpackOnlyChanged(); }
void TForm2::MenuItem3Click() { announcement_->CheckNow(); }
void TForm2::Image2Click() { announcement_->OpenLink(); }

void TForm2::QuitOnStopSignals(std::function<void(int)> quit)
{
    // The flag tells the destructor to unregister the watch.
    watchesStopSignals_ = true;
    platform::WatchStopSignals(this,
                               [this, quit = std::move(quit)](int signal) { StopAndQuit(signal, quit); });
}

void TForm2::StopAndQuit(int signal, const std::function<void(int)>& quit)
{
    // A second signal while the worker winds down changes nothing.
    if (quitting_)
        return;
    // Set before the wait, so a signal that arrives while the worker is stopping returns at once.
    quitting_ = true;
    if (RunInProgress())
        queue_->StopAndWait();
    // Every event loop ends, a box's too; the window is deleted after the
    // main loop has returned, not under a box.
    quit(128 + signal);
}
