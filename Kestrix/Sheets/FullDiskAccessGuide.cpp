/*
 * Builds the window-modal dialog that walks a person through granting Full Disk Access to either
 * the app or its helper, with texts chosen per Target. The constructor lays out a header, a
 * scrolling body of illustration and numbered steps, and a footer. render repaints the shield,
 * copy button and status pill whenever AppModel changes or a timer fires. For the helper,
 * showEvent starts a poll: pass writes a refresh request on the pool, reloads the manifest and
 * re-arms the wait timer until the grant shows. hideEvent ends the poll.
 */
#include "Kestrix/Sheets/FullDiskAccessGuide.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Sheets/FDADragIllustration.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Insight/FullDiskAccessProbe.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "KestrixKit/Platform/RefreshRequest.h"

namespace kestrix::app {

using Target = FullDiskAccessGuide::Target;

QString FullDiskAccessGuide::title(Target target) {
    return target == Target::app ? QStringLiteral("Give Kestrix access") : QStringLiteral("Give the helper access");
}

QString FullDiskAccessGuide::subtitle(Target target) {
    return target == Target::app
               ? QStringLiteral("macOS won\u2019t ask for this, so it\u2019s added by hand \u2014 once. It takes about a minute.")
               : QStringLiteral("Per-backup sizes come from a file only the helper can read. This grant is separate from the app\u2019s.");
}

QString FullDiskAccessGuide::itemName(Target target) {
    return target == Target::app ? QStringLiteral("Kestrix") : QStringLiteral("kestrix-helper");
}

QString FullDiskAccessGuide::primaryLabel(Target target) {
    return target == Target::app ? QStringLiteral("Open Full Disk Access")
                                 : QStringLiteral("Open Full Disk Access & reveal the helper");
}

// Each step is a glyph name, a title and an optional detail. The two lists differ in wording and
// in the helper's closing Refresh step.
std::vector<FullDiskAccessGuide::Step> FullDiskAccessGuide::steps(Target target) {
    if (target == Target::app) {
        return {{QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open Full Disk Access"),
                 QStringLiteral("The button below opens System Settings \u203a Privacy & Security \u203a Full Disk Access.")},
                {QStringLiteral("hand.draw"), QStringLiteral("Drag Kestrix into the list"),
                 QStringLiteral("Drag the icon above straight onto the list \u2014 or click + and choose it from "
                                "Applications. If it\u2019s already listed, just turn its switch on.")},
                {QStringLiteral("switch.2"), QStringLiteral("Turn its switch on"),
                 QStringLiteral("macOS may ask you to quit and reopen the app \u2014 that\u2019s expected.")},
                {QStringLiteral("checkmark.circle"), QStringLiteral("Come back here"),
                 QStringLiteral("The app unlocks on its own the moment access is granted.")}};
    }
    // Four helper steps; the third has no detail, so buildStep gives it only a title.
    return {{QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open Full Disk Access & reveal the helper"),
             QStringLiteral("The button below opens the settings pane and a Finder window with kestrix-helper selected.")},
            {QStringLiteral("hand.draw"), QStringLiteral("Drag kestrix-helper into the list"),
             QStringLiteral("Drag the icon above \u2014 or the file from the Finder window that opens \u2014 onto the "
                            "list. Its folder is hidden, so the + picker can\u2019t reach it; dragging is the way.")},
            {QStringLiteral("switch.2"), QStringLiteral("Turn its switch on"), std::nullopt},
            {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Come back and press Refresh"),
             QStringLiteral("Per-backup sizes appear within a moment; otherwise they arrive on the helper\u2019s next run.")}};
}

QString FullDiskAccessGuide::illustrationLabel(Target target) {
    // Uses the same wording as FDADragIllustration's accessible name, built from itemName.
    return QStringLiteral("Illustration: drag %1 into the Full Disk Access list and turn its switch on.")
        .arg(itemName(target));
}

FullDiskAccessGuide::FullDiskAccessGuide(Target target, AppModel& model, PlatformServices& platform, QWidget* parent)
    : QDialog(parent), target_(target), model_(model), platform_(platform), job_(model.pool(), this) {
    setObjectName(target == Target::app ? QStringLiteral("appGuide") : QStringLiteral("helperGuide"));
    setWindowTitle(title(target));
    setWindowModality(Qt::WindowModal);
    // Fixed at 580 × 660; placePill measures the footer against this width.
    setFixedSize(580, 660);

    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(std::chrono::seconds(2));
    // When the timer fires, the button returns from "Copied" to "Copy path".
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        didCopyPath_ = false;
        render();
    });
    waitTimer_.setSingleShot(true);
    waitTimer_.setInterval(std::chrono::seconds(3));
    waitTimer_.setTimerType(Qt::PreciseTimer);
    // Each timeout runs one pass. pass re-arms this single-shot timer only after its reload
    // finishes, so passes never overlap.
    connect(&waitTimer_, &QTimer::timeout, this, &FullDiskAccessGuide::pass);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(buildHeader());
    outer->addWidget(divider());
    outer->addWidget(buildBody(), 1);
    outer->addWidget(divider());
    outer->addLayout(buildFooter());

    // Every model change repaints. This is how the app target learns of a grant, since it never
    // starts the wait timer.
    connect(&model_, &AppModel::changed, this, &FullDiskAccessGuide::render);
    render();
}

QLayout* FullDiskAccessGuide::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 18, 20, 16);
    header->setSpacing(14);
    // Left empty here; render sets its pixmap for the granted or waiting state.
    shield_ = new QLabel;
    shield_->setObjectName(QStringLiteral("shield"));
    header->addWidget(shield_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(Text::label(title(target_), Theme::TextStyle::title2, Text::Tone::primary, QFont::DemiBold));
    auto* sub = Text::label(subtitle(target_), Theme::TextStyle::callout, Text::Tone::secondary);
    sub->setWordWrap(true);
    titles->addWidget(sub);
    header->addLayout(titles, 1);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done, 0, Qt::AlignTop);
    return header;
}

// The illustration and the steps, scrolling.
QWidget* FullDiskAccessGuide::buildBody() {
    // The pixel ratio is read once, so the icon pixmaps are made sharp for the current screen.
    const qreal dpr = devicePixelRatioF();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(22);
    QPixmap icon = target_ == Target::app
                       ? Icons::gradientPixmap(QStringLiteral("app.fill"), 44, Theme::accentSoft(), Theme::accent(), dpr)
                       : Icons::pixmap(QStringLiteral("terminal.fill"), 44, Theme::primaryText(palette()), dpr);
    // A window icon set on the application replaces the drawn app glyph.
    if (target_ == Target::app && !QApplication::windowIcon().isNull()) {
        icon = QApplication::windowIcon().pixmap(QSize(44, 44), dpr);
    }
    auto* illustration = new FDADragIllustration(icon, itemName(target_), itemPath());
    column->addWidget(illustration);
    auto* stepsColumn = new QVBoxLayout;
    stepsColumn->setSpacing(16);
    int number = 1;
    // Steps are numbered from 1, in the order steps() returns them.
    for (const auto& step : steps(target_)) stepsColumn->addLayout(buildStep(number++, step));
    column->addLayout(stepsColumn);
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

// One numbered step: its badge, its glyph, its title and what it says.
QLayout* FullDiskAccessGuide::buildStep(int number, const Step& step) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* badge = new QLabel(QString::number(number));
    badge->setFixedSize(24, 24);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
    // A 24 px square with a 12 px radius renders as a circle.
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: 12px; }").arg(Theme::accent().name()));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* glyph = new QLabel;
    glyph->setPixmap(Icons::pixmap(step.glyph, 16, Theme::accent(), devicePixelRatioF()));
    glyph->setFixedSize(20, 24);
    glyph->setAlignment(Qt::AlignCenter);
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* stepTitle = Text::label(step.title, Theme::TextStyle::body, Text::Tone::primary, QFont::DemiBold);
    // A minimum height of 24 lines the title up with the 24 px badge and glyph beside it.
    stepTitle->setMinimumHeight(24);
    texts->addWidget(stepTitle);
    if (step.detail) {
        auto* detail = Text::label(*step.detail, Theme::TextStyle::callout, Text::Tone::secondary);
        detail->setWordWrap(true);
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    return row;
}

// Footer: one row when everything fits the fixed width, else the status pill on a row of its own
// below the buttons (the helper's long label and "Waiting for access…" do not fit together).
QLayout* FullDiskAccessGuide::buildFooter() {
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(footerMargin, 14, footerMargin, 14);
    footer->setSpacing(8);
    buttonsRow_ = new QHBoxLayout;
    buttonsRow_->setSpacing(footerSpacing);
    pillRow_ = new QHBoxLayout;
    pillRow_->addStretch(1);
    footer->addLayout(buttonsRow_);
    footer->addLayout(pillRow_);
    // Button text treats & as a mnemonic marker, so the & in the helper label is doubled to show
    // literally.
    auto* primary = new ProminentButton(QString(primaryLabel(target_)).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                        QStringLiteral("arrow.up.forward.app"));
    primary->setObjectName(QStringLiteral("openSettings"));
    // The long helper label gets the callout size.
    primary->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    primary->setSidePadding(10);
    connect(primary, &QPushButton::clicked, this, &FullDiskAccessGuide::openSettings);
    buttonsRow_->addWidget(primary);
    // Only the app gets a reveal button; for the helper, openSettings reveals the file when the
    // primary button is pressed.
    if (target_ == Target::app) {
        auto* reveal = new QPushButton(Icons::icon(QStringLiteral("finder"), Theme::primaryText(palette())),
                                       QStringLiteral("Reveal app"));
        reveal->setObjectName(QStringLiteral("revealApp"));
        reveal->setFont(Theme::font(Theme::TextStyle::callout));
        connect(reveal, &QPushButton::clicked, this, [this] { platform_.revealFile(platform_.applicationPath()); });
        buttonsRow_->addWidget(reveal);
    }
    copy_ = new QPushButton;
    copy_->setObjectName(QStringLiteral("copyPath"));
    copy_->setFont(Theme::font(Theme::TextStyle::callout));
    connect(copy_, &QPushButton::clicked, this, &FullDiskAccessGuide::copyPath);
    buttonsRow_->addWidget(copy_);
    buttonsRow_->addStretch(1);
    // The pill starts at the end of the buttons row; placePill moves it when it doesn't fit.
    buttonsRow_->addWidget(buildPill());
    return footer;
}

QWidget* FullDiskAccessGuide::buildPill() {
    pill_ = new QWidget;
    pill_->setObjectName(QStringLiteral("statusPill"));
    auto* pillRow = new QHBoxLayout(pill_);
    pillRow->setContentsMargins(6, 4, 7, 4);
    pillRow->setSpacing(4);
    pillIcon_ = new QLabel;
    pillRow->addWidget(pillIcon_);
    // Created with no text; render fills it from statusText.
    pillText_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::primary, QFont::Medium);
    pillText_->setObjectName(QStringLiteral("status"));
    pillRow->addWidget(pillText_);
    return pill_;
}

void FullDiskAccessGuide::present(Target target, AppModel& model, PlatformServices& platform, QWidget* parent,
                                  QPointer<FullDiskAccessGuide>& shown) {
    // At most one guide per QPointer: while one is alive, another present does nothing.
    // WA_DeleteOnClose deletes the guide on close, which nulls the pointer so the next call opens
    // a fresh guide.
    if (shown) return;
    auto* guide = new FullDiskAccessGuide(target, model, platform, parent);
    guide->setAttribute(Qt::WA_DeleteOnClose);
    shown = guide;
    // open() returns at once; with window modality set, the dialog blocks only its parent window.
    guide->open();
}

// Stops the timer so no pass fires while the dialog is torn down.
FullDiskAccessGuide::~FullDiskAccessGuide() { waitTimer_.stop(); }

// Replaces the 3 s wait and 2 s "Copied" intervals set in the constructor.
void FullDiskAccessGuide::setIntervals(std::chrono::milliseconds wait, std::chrono::milliseconds copied) {
    waitTimer_.setInterval(wait);
    copiedTimer_.setInterval(copied);
}

QString FullDiskAccessGuide::itemPath() const {
    // The path that is dragged, revealed and copied: the running application's for the app, the
    // model's helper executable otherwise.
    if (target_ == Target::app) return platform_.applicationPath();
    return QString::fromStdString(model_.helperExecutable());
}

bool FullDiskAccessGuide::isGranted() const {
    // The helper counts as granted once the model's manifest holds anything.
    return target_ == Target::app ? model_.fdaStatus() == FDAStatus::granted : !model_.manifest().empty();
}

QString FullDiskAccessGuide::statusText() const {
    return isGranted() ? QStringLiteral("Access granted") : QStringLiteral("Waiting for access\u2026");
}

void FullDiskAccessGuide::openSettings() {
    if (target_ == Target::app) {
        // For the app, one settings URL is enough and nothing is revealed.
        platform_.openURL(QUrl(QString::fromLatin1(FullDiskAccessProbe::settingsURL)));
        return;
    }
    const std::string helper = model_.helperExecutable();
    // Whether the helper file exists is passed in. The actions give the settings URL and, when
    // there is one, a path to reveal.
    const auto actions = HelperSetup::fullDiskAccessActions(helper, QFileInfo::exists(QString::fromStdString(helper)));
    platform_.openURL(QUrl(QString::fromStdString(actions.settingsURL)));
    if (actions.revealPath) platform_.revealFile(QString::fromStdString(*actions.revealPath));
}

void FullDiskAccessGuide::copyPath() {
    platform_.copyToClipboard(itemPath());
    didCopyPath_ = true;
    // One timer for every press: "Copied" stays two seconds after the last one.
    copiedTimer_.start();
    render();
}

void FullDiskAccessGuide::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the helper is polled, and only while it is not yet granted.
    if (target_ == Target::helper && !isGranted()) waitTimer_.start();
}

void FullDiskAccessGuide::hideEvent(QHideEvent* event) {
    // Hiding stops the poll and cancels a pending write; the reload's callback also checks
    // visibility before re-arming.
    waitTimer_.stop();
    job_.cancel();
    QDialog::hideEvent(event);
}

void FullDiskAccessGuide::pass() {
    // Once granted, the poll ends here without another write.
    if (isGranted()) {
        waitTimer_.stop();
        return;
    }
    // The rewrite is in place (never a new file renamed over it) and may fail: a user outside the
    // refresh group simply waits for the helper's periodic run.
    AppModel* model = &model_;
    // The reload can finish after the dialog is gone; the QPointer turns that case into a no-op.
    QPointer<FullDiskAccessGuide> self(this);
    job_.start([file = model_.refreshFile()](StopToken) {
                   RefreshRequest::write(file, RefreshRequest::timestampText(std::chrono::system_clock::now()));
               },
               [model, self] {
                   model->reloadManifest([self] {
                       // Re-arms only while the dialog is shown and still waiting, so each pass
                       // schedules at most one more.
                       if (self && self->isVisible() && !self->isGranted()) self->waitTimer_.start();
                   });
               },
               [](const QString&) {});
}

void FullDiskAccessGuide::render() {
    // granted is read once, so the shield, pill and timer agree within one render.
    const bool granted = isGranted();
    const qreal dpr = devicePixelRatioF();
    shield_->setPixmap(Icons::pixmap(granted ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("lock.shield"), 34,
                                     granted ? Theme::healthy() : Theme::accent(), dpr));
    copy_->setText(didCopyPath_ ? QStringLiteral("Copied") : QStringLiteral("Copy path"));
    copy_->setIcon(Icons::icon(didCopyPath_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                               Theme::primaryText(palette())));
    pillText_->setText(statusText());
    const QColor tint = granted ? Theme::healthy() : Theme::warning();
    pillIcon_->setPixmap(Icons::pixmap(granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("hourglass"), 13,
                                       Theme::textTint(tint, palette()), dpr));
    QColor fill = tint;
    fill.setAlphaF(0.16f);
    // The tint at 16 % opacity becomes the pill's background, passed to the style sheet as red,
    // green, blue and QColor::alpha.
    pill_->setStyleSheet(QStringLiteral("#statusPill { background: rgba(%1, %2, %3, %4); border-radius: 11px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alpha()));
    // A grant seen by any render ends the poll, even between passes.
    if (granted) waitTimer_.stop();
    placePill();
}

void FullDiskAccessGuide::placePill() {
    // The width the buttons row would need with the pill in it: every widget's size hint plus one
    // spacing each. Stretches have no widget and are skipped.
    int needed = pill_->sizeHint().width();
    for (int i = 0; i < buttonsRow_->count(); ++i) {
        QWidget* item = buttonsRow_->itemAt(i)->widget();
        if (item && item != pill_) needed += item->sizeHint().width() + footerSpacing;
    }
    // Compares against the row's inner width: the dialog's width minus both footer margins.
    const bool fits = needed <= width() - 2 * footerMargin;
    QHBoxLayout* row = fits ? buttonsRow_ : pillRow_;
    // If the pill is already in the right row, nothing moves, so repeated renders cause no
    // relayout.
    if (row->indexOf(pill_) >= 0) return;
    (fits ? pillRow_ : buttonsRow_)->removeWidget(pill_);
    // In pillRow_, the leading stretch pushes the pill right; in buttonsRow_ it lands after the
    // stretch, at the trailing end.
    row->addWidget(pill_);
}

}  // namespace kestrix::app
